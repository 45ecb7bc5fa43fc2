// The "Register Inspector" on the offscreen platform: changed bits, bit
// clicks, value entry, page and book clamping, the information panel and
// the export text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <filesystem>

#include "registers/register_inspector.h"
#include "quillbus/quillbus.h"
#include "tests/link/link_fixture.h"
#include "tests/registers/board_harness.h"
#include "tests/registers/ui_support.h"
#include "tests/support/test_support.h"

using Lines = std::vector<std::string>;

namespace {

// The four text colours a bit cell can take. The Colours cases below tie each colour to a pair of
// facts: whether the bit is writable and whether it changed at the last refresh.
const QColor kRed(255, 0, 0), kBlack(0, 0, 0), kDarkRed(136, 0, 0), kGrey(136, 136, 136);

// Bit b of a register is drawn in column 12 - b.
int BitColumn(int bit) { return 12 - bit; }

// An inspector over an image of its own, recording the access calls.
class Inspector : public ::testing::Test {
 protected:
  // The test dialogs are installed before the inspector exists, so any dialog it opens, such as
  // Export's save dialog, is answered from dialogs_.
  void SetUp() override {
    SetDialogs(&dialogs_);
    inspector_ = std::make_unique<TRegisterInspector>(nullptr);
    // The fixture itself is the user pointer that Access casts back. No third callback is given
    // here, unlike the on-board fixture.
    inspector_->SetCallbacks(this, Access, nullptr);
    inspector_->show();
  }
  // Runs in the reverse order of SetUp, so the inspector is destroyed while the test dialogs are
  // still installed.
  void TearDown() override {
    inspector_.reset();
    SetDialogs(nullptr);
  }
  // Records each access as "mode M: address book page register". For example, a bit click on
  // register 7 of device 0x30 gives "mode 0: 48 0 0 7", since 0x30 is 48.
  static void Access(void* user, int address, int book, int page, int reg, int mode) {
    static_cast<Inspector*>(user)->accesses.push_back("mode " + std::to_string(mode) + ": " +
                                                      std::to_string(address) + " " + std::to_string(book) + " " +
                                                      std::to_string(page) + " " + std::to_string(reg));
  }
  // Shows device 0x30 over the whole 0x8000-byte image, which is 256 pages of 128 registers in one
  // book. An `edited` register other than -1 keeps that row's number cells as they were, as the
  // kept-row steps below check.
  void Update(int edited = -1) { inspector_->UpdateGrid(0x30, image_.data(), edited, unsigned(image_.size())); }
  // The cell is scrolled into view first. Without that, visualItemRect could lie outside the
  // viewport and the click would miss.
  void Click(int reg, int column) {
    QTableWidget* grid = inspector_->RegisterGrid;
    grid->scrollToItem(grid->item(reg, column));
    const QRect cell = grid->visualItemRect(grid->item(reg, column));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
  }
  // Types into a data cell of register `reg` and ends with `key`.
  void Type(int reg, int column, const QString& text, Qt::Key key) {
    // Grid items are addressed as (register, column), with no header row. CellText below takes the
    // column first and counts a header as row 0.
    QTableWidget* grid = inspector_->RegisterGrid;
    grid->setCurrentCell(reg, column);
    grid->editItem(grid->item(reg, column));
    auto* editor = qobject_cast<QLineEdit*>(grid->indexWidget(grid->model()->index(reg, column)));
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, text);
    QTest::keyClick(editor, key);
    // The view commits an edit ended with Enter once the editor has seen the key.
    regtest::PumpEvents();
  }

  // Answers and records the dialogs the inspector opens, such as the file name returned by the
  // save dialog.
  regtest::TestDialogs dialogs_;
  // Zero-filled and one book in size, so every value the grid shows starts at 0 until a test sets
  // a byte.
  std::vector<uint8_t> image_ = std::vector<uint8_t>(0x8000, 0);
  std::vector<std::string> accesses;
  std::unique_ptr<TRegisterInspector> inspector_;
};

// The grid has 14 columns. In order they hold the address in decimal and hex, the description, the
// data in decimal and hex, then bits 7 down to 0.
TEST_F(Inspector, GridColumnsAndWidths) {
  QTableWidget* grid = inspector_->RegisterGrid;
  // kRows counts a header row that the grid does not hold. So register r is grid row r, but
  // CellText row r + 1.
  EXPECT_EQ(grid->rowCount() + 1, TRegisterInspector::kRows);
  EXPECT_EQ(grid->columnCount(), 14);
  // Thirteen widths, for columns 0 to 12; the last column's width is not checked.
  const int widths[] = {25, 30, 370, 30, 30, 12, 12, 12, 12, 12, 12, 12, 12};
  for (int c = 0; c < 13; ++c) EXPECT_EQ(grid->columnWidth(c), widths[c]) << c;
  EXPECT_EQ(grid->rowHeight(0), 16);
  // CellText(column, row): row 0 is the header. Column 5 is bit 7 and column 12 is bit 0, matching
  // BitColumn. Row 128 is register 127, shown as "127" and "0x7F".
  EXPECT_EQ(inspector_->CellText(2, 0), "description");
  EXPECT_EQ(inspector_->CellText(5, 0), "7");
  EXPECT_EQ(inspector_->CellText(12, 0), "0");
  EXPECT_EQ(inspector_->CellText(0, 128), "127");
  EXPECT_EQ(inspector_->CellText(1, 128), "0x7F");
  EXPECT_EQ(inspector_->windowTitle(), "Register Inspector");
  EXPECT_EQ(inspector_->width(), 632);
  // With no books set, the book controls are hidden.
  EXPECT_TRUE(inspector_->BookGroup->isHidden());
  inspector_->resize(632, 700);
  // After the window is resized to a height of 700, the information panel is expected to be 270
  // pixels tall.
  EXPECT_EQ(inspector_->Info->height(), 270);
}

// Only book 0 descriptions are stored. Page 300 and register 200 lie outside the 256 × 128 grid
// and are dropped. Any register without a description reads "Reserved" with every bit writable
// (0xFF).
TEST_F(Inspector, DescriptionsAreKeptForBookZeroRowsOnly) {
  inspector_->SetDescription(0, 2, 5, "Gain", 0x0F);
  inspector_->SetDescription(1, 2, 6, "Other book", 0x00);
  inspector_->SetDescription(0, 0, 200, "No such register", 0x00);
  inspector_->SetDescription(0, 300, 1, "No such page", 0x00);
  EXPECT_EQ(inspector_->Description(2, 5), "Gain");
  EXPECT_EQ(inspector_->WritableMask(2, 5), 0x0F);
  EXPECT_EQ(inspector_->Description(2, 6), "Reserved");
  EXPECT_EQ(inspector_->WritableMask(2, 6), 0xFF);
  // Register 200 of page 0 would land on page 1, register 72 (200 − 128), if it wrapped; it must
  // not.
  EXPECT_EQ(inspector_->Description(1, 72), "Reserved");  // where page 0 register 200 would have gone
  // Setting the page to 2 and refreshing puts register 5's description in CellText row 6.
  inspector_->EditPage->setText("2");
  Update();
  EXPECT_EQ(inspector_->CellText(2, 6), "Gain");
}

// Before any UpdateGrid there is no image to change. A click and a typed value make no access, and
// the Info panel stays empty.
TEST_F(Inspector, NothingHappensBeforeTheFirstImage) {
  Click(5, BitColumn(3));
  Type(5, 3, "12", Qt::Key_Return);
  EXPECT_TRUE(accesses.empty());
  EXPECT_EQ(inspector_->CellText(3, 6), "");  // no value to show, and the typed text was not taken
  EXPECT_TRUE(inspector_->Info->toPlainText().isEmpty());
}

struct ColourCase {
  int bit;
  QColor colour;
};

// Mask 0x05: bits 0 and 2 writable; the value goes from 0x00 to 0x03.
class Colours : public Inspector, public ::testing::WithParamInterface<ColourCase> {};

// The first refresh gives the inspector a value to compare with. The second one sees register 5 go
// from 0x00 to 0x03, so bits 0 and 1 changed.
TEST_P(Colours, FollowWritableAndChanged) {
  inspector_->SetDescription(0, 0, 5, "Five", 0x05);
  Update();
  image_[5] = 0x03;
  Update();
  // RegisterGridTextColour(column, row) uses CellText rows, so row 6 is register 5.
  EXPECT_EQ(inspector_->RegisterGridTextColour(BitColumn(GetParam().bit), 6), GetParam().colour) << GetParam().bit;
}

// Mask 0x05 with change 0x03: bit 0 is writable and changed, so red. Bit 1 is read-only and
// changed, so dark red. Bit 2 is writable and unchanged, so black. Bit 3 is read-only and
// unchanged, so grey.
INSTANTIATE_TEST_SUITE_P(Inspector, Colours,
                         ::testing::Values(ColourCase{0, kRed}, ColourCase{1, kDarkRed}, ColourCase{2, kBlack},
                                           ColourCase{3, kGrey}));

// Mask 0xF0 makes bit 3 read-only, so the click leaves the byte at 0x00 and makes no access.
TEST_F(Inspector, BitClicksFlipWritableBitsOnly) {
  inspector_->SetDescription(0, 0, 7, "ReadOnlyLow", 0xF0);
  Update();
  Click(7, BitColumn(3));
  EXPECT_EQ(image_[7], 0x00);
  EXPECT_TRUE(accesses.empty());

  // The new mask takes effect for the next click without a refresh.
  inspector_->SetDescription(0, 0, 7, "AllWritable", 0xFF);
  Click(7, BitColumn(3));
  EXPECT_EQ(image_[7], 0x08);
  EXPECT_EQ(accesses, Lines{"mode 0: 48 0 0 7"});
  // Bit 3 of register 7 is CellText column 9, row 8.
  EXPECT_EQ(inspector_->CellText(BitColumn(3), 8), "1");
  Click(7, BitColumn(3));
  EXPECT_EQ(image_[7], 0x00);
  EXPECT_EQ(accesses.size(), 2u);
  // The click selects the row's first five cells.
  EXPECT_EQ(inspector_->SelectedRegister(), 7);
  EXPECT_EQ(inspector_->RegisterGrid->selectedItems().size(), 5);
}

// `column` is 3 for decimal entry and 4 for hex. `written` tells whether one access is expected.
struct EntryCase {
  uint8_t mask;
  int column;
  const char* text;
  uint8_t before, after;
  bool written;
};

class ValueEntry : public Inspector, public ::testing::WithParamInterface<EntryCase> {};

// Only bits inside the mask take the typed value; the others keep `before`.
TEST_P(ValueEntry, WritesOnlyTheWritableBits) {
  const EntryCase& c = GetParam();
  inspector_->SetDescription(0, 0, 9, "Nine", c.mask);
  image_[9] = c.before;
  Update();
  Type(9, c.column, c.text, Qt::Key_Return);
  EXPECT_EQ(image_[9], c.after) << c.text;
  EXPECT_EQ(accesses.size(), c.written ? 1u : 0u) << c.text;
}

// Worked cases. With mask 0x0F, entering 255 writes 0x0F. With mask 0xF0 and 0x0F before, entering
// 0x5A takes the high nibble 0x50 and keeps the low 0x0F, giving 0x5F. Values above 255,
// non-numbers and negative values write nothing.
INSTANTIATE_TEST_SUITE_P(Inspector, ValueEntry,
                         ::testing::Values(EntryCase{0x0F, 3, "255", 0x00, 0x0F, true},
                                           EntryCase{0xFF, 4, "0x5A", 0x00, 0x5A, true},
                                           EntryCase{0xF0, 3, "0x5A", 0x0F, 0x5F, true},
                                           // Not a byte, not a number: nothing is written.
                                           EntryCase{0xFF, 3, "300", 0x11, 0x11, false},
                                           EntryCase{0xFF, 3, "x", 0x11, 0x11, false},
                                           EntryCase{0xFF, 4, "-1", 0x11, 0x11, false}));

// Mask 0x0F clips 255 to 0x0F, which shows as 15, 0x0F and a 1 in bit 0. CellText row 10 is
// register 9.
TEST_F(Inspector, AnEntryShowsTheValueWritten) {
  inspector_->SetDescription(0, 0, 9, "Nine", 0x0F);
  Update();
  Type(9, 3, "255", Qt::Key_Return);
  EXPECT_EQ(image_[9], 0x0F);
  EXPECT_EQ(inspector_->CellText(3, 10), "15");
  EXPECT_EQ(inspector_->CellText(4, 10), "0x0F");
  EXPECT_EQ(inspector_->CellText(12, 10), "1");
  // Key_Enter commits just as Key_Return does, and the decimal cell follows the hex entry.
  Type(9, 4, "0x3", Qt::Key_Enter);
  EXPECT_EQ(inspector_->CellText(4, 10), "0x03");
  EXPECT_EQ(inspector_->CellText(3, 10), "3");
  // Leaving the cell without Enter writes nothing and leaves the value shown.
  Type(9, 3, "0", Qt::Key_Tab);
  EXPECT_EQ(image_[9], 0x03);
  EXPECT_EQ(accesses.size(), 2u);
  EXPECT_EQ(inspector_->CellText(3, 10), "3");
}

// An empty text leaves the editor holding the cell's own text. Enter still makes one access per
// column, yet the byte stays 0x21.
TEST_F(Inspector, EnterOnAnUnchangedCellWritesAgain) {
  image_[9] = 0x21;
  Update();
  for (int column : {3, 4}) {
    Type(9, column, "", Qt::Key_Return);  // the editor holds the cell's own text
    EXPECT_EQ(accesses.back(), "mode 0: 48 0 0 9") << column;
  }
  EXPECT_EQ(accesses.size(), 2u);
  EXPECT_EQ(image_[9], 0x21);
}

// The number columns keep their widths, yet every digit can be read: no
// ellipsis and no text running into the cell's edge.
TEST_F(Inspector, NarrowNumberColumnsShowTheWholeNumber) {
  // Registers 126 and 127 hold 254 and 255. In each checked column the two rows then differ only
  // in their last character.
  QTableWidget* grid = inspector_->RegisterGrid;
  image_[0x7E] = 0xFE;
  image_[0x7F] = 0xFF;
  Update();
  // Scrolled to the bottom and repainted before the grab, so both last rows are inside the
  // captured viewport.
  grid->scrollToBottom();
  regtest::PumpEvents();
  const QImage shot = grid->viewport()->grab().toImage();
  // Columns 0 and 1 hold the address and columns 3 and 4 the data. These are the narrow number
  // columns.
  for (int column : {0, 1, 3, 4}) {
    QImage cells[2];
    for (int i = 0; i < 2; ++i) {
      const QRect rect = grid->visualItemRect(grid->item(0x7E + i, column));
      ASSERT_TRUE(shot.rect().contains(rect)) << column;
      cells[i] = shot.copy(rect);
      // The rightmost dark (text) pixel stays off the cell's last two pixel columns.
      int right = -1;
      for (int y = 0; y < cells[i].height(); ++y)
        for (int x = 0; x < cells[i].width(); ++x)
          if (qGray(cells[i].pixel(x, y)) < 128) right = std::max(right, x);
      // A value above 0 shows that some text was drawn at all.
      EXPECT_GT(right, 0) << column;
      EXPECT_LT(right, cells[i].width() - 2) << "column " << column << ": the text reaches the cell's edge";
    }
    // "0x7E" and "0x7F", 254 and 255 differ only in their last digit.
    EXPECT_NE(cells[0], cells[1]) << "column " << column << " does not show the last digit";
  }
}

// `shown` is the text left in the page edit and `page` is the page the inspector reports.
struct PageCase {
  const char* text;
  const char* shown;
  int page;
};

class PageEdit : public Inspector, public ::testing::WithParamInterface<PageCase> {};

// Refreshing first gives an image of 256 pages, which sets the page limit. Page 7 is set first, so
// input that is refused visibly leaves 7.
TEST_P(PageEdit, Clamps) {
  Update();
  inspector_->EditPage->setText("7");
  inspector_->EditPage->setText(GetParam().text);
  EXPECT_EQ(inspector_->EditPage->text().toStdString(), GetParam().shown);
  EXPECT_EQ(inspector_->Page(), GetParam().page);
}

// Too large or negative input shows 255, the last page. Text that is not a number, or no text,
// keeps the previous page.
INSTANTIATE_TEST_SUITE_P(Inspector, PageEdit,
                         ::testing::Values(PageCase{"300", "255", 255}, PageCase{"-1", "255", 255},
                                           PageCase{"x", "7", 7}, PageCase{"", "7", 7}, PageCase{"12", "12", 12}));

TEST_F(Inspector, PageEditByKeysAndUpDown) {
  Update();
  inspector_->EditPage->selectAll();
  // Typed keys are clamped as they arrive, just like setText.
  QTest::keyClicks(inspector_->EditPage, "300");
  EXPECT_EQ(inspector_->EditPage->text(), "255");
  inspector_->EditPage->setText("3");
  QTest::mouseClick(inspector_->PageUpDown->Up, Qt::LeftButton);
  EXPECT_EQ(inspector_->Page(), 4);
  EXPECT_EQ(inspector_->EditPage->text(), "4");
  // Page 4, register 2. The grid shows the new byte only after a page change re-reads it, hence
  // Down then Up, with no UpdateGrid.
  image_[4 * 128 + 2] = 0x42;
  QTest::mouseClick(inspector_->PageUpDown->Down, Qt::LeftButton);
  QTest::mouseClick(inspector_->PageUpDown->Up, Qt::LeftButton);
  // CellText row 3 is register 2.
  EXPECT_EQ(inspector_->CellText(4, 3), "0x42");
}

TEST_F(Inspector, AnUnpagedDeviceShowsPageZeroOnly) {
  std::vector<uint8_t> small(128, 0);
  small[3] = 0x33;
  // A 128-byte image holds one page, so the page is held at 0 and Up does nothing.
  inspector_->UpdateGrid(0x70, small.data(), -1, 128);
  inspector_->EditPage->setText("5");
  EXPECT_EQ(inspector_->EditPage->text(), "0");
  EXPECT_EQ(inspector_->Page(), 0);
  QTest::mouseClick(inspector_->PageUpDown->Up, Qt::LeftButton);
  EXPECT_EQ(inspector_->Page(), 0);
  EXPECT_EQ(inspector_->CellText(4, 4), "0x33");
  // The device address is shown in hex.
  EXPECT_EQ(inspector_->DeviceAddress->text(), "0x70");
}

TEST_F(Inspector, BooksAreLimitedToTheImageAndTrackNoChanges) {
  // Four books of 0x8000 bytes each; book b starts at b × 0x8000.
  std::vector<uint8_t> books(4 * 0x8000, 0);
  inspector_->SetBookCount(4);
  EXPECT_FALSE(inspector_->BookGroup->isHidden());
  inspector_->UpdateGrid(0x30, books.data(), -1, unsigned(books.size()));
  books[2 * 0x8000 + 5] = 0x05;
  // Changing the book re-reads the image without a refresh. Rows of books other than 0 are named
  // by book and register, not by description.
  inspector_->EditBook->setText("2");
  EXPECT_EQ(inspector_->CellText(2, 6), "Book: 2, Register: 5");
  EXPECT_EQ(inspector_->CellText(4, 6), "0x05");
  // Black, even though register 5 went from 0x00 to 0x05: on this book no change is marked.
  EXPECT_EQ(inspector_->RegisterGridTextColour(BitColumn(0), 6), kBlack);
  // Book 9 is clamped to 3, the last of four.
  inspector_->EditBook->setText("9");
  EXPECT_EQ(inspector_->EditBook->text(), "3");
  EXPECT_EQ(inspector_->Book(), 3);
  Click(5, BitColumn(1));
  // Bit 1 set in book 3: its offset is 3 × 0x8000 + 5, and the access carries the book.
  EXPECT_EQ(books[3 * 0x8000 + 5], 0x02);
  EXPECT_EQ(accesses, Lines{"mode 0: 48 3 0 5"});

  // With no books the controls hide again. A one-book image then limits the book to 0.
  inspector_->SetBookCount(0);
  EXPECT_TRUE(inspector_->BookGroup->isHidden());
  inspector_->EditBook->setText("0");
  Update();  // an image of one book
  inspector_->EditBook->setText("2");
  EXPECT_EQ(inspector_->EditBook->text(), "0");
}

// A refresh sets only the cells whose text changes: every cell must still
// show the image after any refresh, whatever the grid showed before it (a
// value changed and changed back, another page, book or device, a row
// kept for its entry, a click), and an open editor follows its cell.
TEST_F(Inspector, EveryRefreshLeavesEveryCellShowingTheImage) {
  std::vector<uint8_t> books(2 * 0x8000, 0), other(0x8000, 0);
  // The pattern i × 7 + i / 128 makes neighbouring registers, pages and books hold different
  // bytes, so a cell showing the wrong place would be caught.
  for (size_t i = 0; i < books.size(); ++i) books[i] = uint8_t(i * 7 + i / 128);
  for (size_t i = 0; i < other.size(); ++i) other[i] = uint8_t(i * 13 + 1);
  inspector_->SetDescription(0, 0, 3, "Three", 0xFF);
  inspector_->SetDescription(0, 2, 3, "Page two's three", 0xFF);
  inspector_->SetBookCount(2);
  // Switching this pointer and `address` lets the same refresh show another device's image.
  std::vector<uint8_t>* shown = &books;
  int address = 0x30;
  auto refresh = [&](int edited = -1) {
    inspector_->UpdateGrid(address, shown->data(), edited, unsigned(shown->size()));
  };
  // Checks all 128 registers on the current book and page: description, decimal, hex and every
  // bit. The number cells of `keptRow` are skipped, since a refresh for an entry leaves them as
  // they were.
  auto expectImage = [&](const std::string& step, int keptRow = -1) {
    const int book = inspector_->Book(), page = inspector_->Page();
    for (int r = 0; r < 128; ++r) {
      const uint8_t v = (*shown)[size_t(book * 0x8000 + page * 128 + r)];
      const std::string description = book == 0 ? inspector_->Description(page, r)
                                                 : "Book: " + std::to_string(book) + ", Register: " + std::to_string(r);
      ASSERT_EQ(inspector_->CellText(2, r + 1), description) << step << ", register " << r;
      if (r != keptRow) {
        ASSERT_EQ(inspector_->CellText(3, r + 1), std::to_string(v)) << step << ", register " << r;
        ASSERT_EQ(inspector_->CellText(4, r + 1), QString::asprintf("0x%02X", v).toStdString())
            << step << ", register " << r;
      }
      for (int b = 0; b < 8; ++b)
        ASSERT_EQ(inspector_->CellText(BitColumn(b), r + 1), (v >> b) & 1 ? "1" : "0")
            << step << ", register " << r << " bit " << b;
    }
  };
  refresh();
  expectImage("first refresh");
  const uint8_t first = books[10];
  // Flipping bits 0 and 7 and then restoring the byte tests that a value changed and changed back
  // is still redrawn.
  books[10] = uint8_t(first ^ 0x81);
  refresh();
  expectImage("a value changed");
  books[10] = first;
  refresh();
  expectImage("changed back");
  // A refresh that keeps a row for its entry, then one that does not.
  const std::string before = inspector_->CellText(3, 21);
  books[20] ^= 0xFF;
  refresh(20);
  expectImage("a row kept", 20);
  EXPECT_EQ(inspector_->CellText(3, 21), before);
  refresh();
  expectImage("the kept row");
  // A page change with no refresh must still show page 2. That includes register 3's own
  // description, "Page two's three".
  inspector_->EditPage->setText("2");
  expectImage("page 2");
  books[2 * 128 + 10] ^= 0x0F;
  refresh();
  expectImage("page 2 changed");
  inspector_->EditPage->setText("0");
  expectImage("page 0 again");
  inspector_->EditBook->setText("1");
  expectImage("book 1");
  inspector_->EditBook->setText("0");
  expectImage("book 0 again");
  shown = &other;
  address = 0x31;
  refresh();
  expectImage("another device");
  shown = &books;
  address = 0x30;
  refresh();
  expectImage("the first device again");
  // The click flips bit 6 of register 3 in `books` itself, and expectImage reads the flipped byte
  // back.
  Click(3, BitColumn(6));
  expectImage("a bit clicked");
  inspector_->SetDescription(0, 0, 3, "Three, renamed", 0xFF);
  refresh();
  expectImage("a description changed");

  // An editor open on a cell shows a value that a refresh changes, and
  // keeps what is typed into it while the value stays.
  QTableWidget* grid = inspector_->RegisterGrid;
  // Opens the decimal editor of register `reg` and types over it with 12. It returns null if no
  // line edit was found.
  auto openEditor = [&](int reg) {
    grid->setCurrentCell(reg, 3);
    grid->editItem(grid->item(reg, 3));
    auto* editor = qobject_cast<QLineEdit*>(grid->indexWidget(grid->model()->index(reg, 3)));
    if (editor) editor->setText("12");
    return editor;
  };
  QLineEdit* editor = openEditor(40);
  ASSERT_NE(editor, nullptr);
  // The register's value did not change, so the typed 12 stays.
  refresh();
  EXPECT_EQ(editor->text(), "12");
  // Register 40 of book 0, page 0: a new value replaces the editor's text.
  books[40] = 99;
  refresh();
  EXPECT_EQ(editor->text(), "99");
  expectImage("with an editor open");
}

TEST_F(Inspector, ExportWritesTheFixedColumns) {
  testsupport::TempDir dir;
  // Register 5 is described as Volume, and register 100 (0x64) holds 0xC8, which is 200 and bits
  // 11001000.
  inspector_->SetDescription(0, 0, 5, "Volume", 0xFF);
  image_[5] = 0x05;
  image_[100] = 0xC8;
  Update();
  dialogs_.saveFile = dir.File("grid.txt");
  inspector_->Export->click();
  // Exporting first makes one mode-1 access, for register 0 of page 0 on device 0x30.
  EXPECT_EQ(accesses, Lines{"mode 1: 48 0 0 0"});
  EXPECT_EQ(dialogs_.filters, Lines{"Text Files|*.txt"});
  EXPECT_EQ(dialogs_.suffixes, Lines{"txt"});
  const std::string text = testsupport::ReadFile(dir.File("grid.txt"));
  std::vector<std::string> lines;
  // Each line ends with the four characters "\n\r\r\n". A text without that ending at the last
  // line fails the ASSERT.
  for (size_t from = 0; from < text.size();) {
    const size_t end = text.find("\n\r\r\n", from);
    ASSERT_NE(end, std::string::npos);
    lines.push_back(text.substr(from, end - from));
    from = end + 4;
  }
  // One header line and one line for each of the 128 registers. lines[6] is register 5 and
  // lines[101] is register 100.
  ASSERT_EQ(lines.size(), 129u);
  EXPECT_EQ(lines[0], "addr, addr, data, data, 7, 6, 5, 4, 3, 2, 1, 0, description");
  EXPECT_EQ(lines[6], "5,    0x05, 5,    0x05, 0, 0, 0, 0, 0, 1, 0, 1, Volume");
  EXPECT_EQ(lines[101], "100,  0x64, 200,  0xC8, 1, 1, 0, 0, 1, 0, 0, 0, Reserved");

  // With no name chosen no file is written, yet the access list still grows to two.
  dialogs_.saveFile.clear();
  inspector_->Export->click();
  EXPECT_EQ(accesses.size(), 2u);
}

// A FIFO chosen as the export file holds nothing: a box and the log say why.
TEST_F(Inspector, ExportIntoAFifoIsRefusedAtOnce) {
  testsupport::TempDir dir;
  testsupport::LogCapture log;
  const std::string fifo = dir.File("grid.txt");
  dialogs_.saveFile = fifo;
  EXPECT_TRUE(testsupport::WritesNothingIntoAFifo(fifo, [&] { inspector_->Export->click(); }));
  EXPECT_TRUE(log.Contains("Cannot write " + fifo + ": not a regular file"));
  // The log line and the warning box differ: the box quotes the name and ends with a full stop.
  EXPECT_EQ(dialogs_.warnings, Lines{"Cannot write \"" + fifo + "\": not a regular file."});
}

// The dialog asked about the very name it gives back (its suffix added
// before it asked): the export goes there and nowhere else, through a link
// the user picked to the file it names.
TEST_F(Inspector, ExportWritesTheFileTheDialogAskedAbout) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.File("victim.txt"), "kept\n");
  testsupport::WriteFile(dir.File("target.txt"), "old\n");
  // The link's target is relative, so it resolves inside the temporary directory.
  ASSERT_EQ(::symlink("target.txt", dir.File("link.txt").c_str()), 0);
  const struct {
    const char* chosen;
    const char* written;
  } cases[] = {{"victim", "victim"}, {"link.txt", "target.txt"}};
  for (const auto& c : cases) {
    dialogs_.saveFile = dir.File(c.chosen);
    inspector_->Export->click();
    EXPECT_EQ(testsupport::ReadFile(dir.File(c.written)).rfind("addr, addr, data", 0), 0u) << c.chosen;
  }
  EXPECT_EQ(testsupport::ReadFile(dir.File("victim.txt")), "kept\n");
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.txt")));
  EXPECT_TRUE(dialogs_.warnings.empty());
}

// An emulated board behind the inspector, as a board window binds it.
class InspectorOnBoard : public LinkFixture {
 protected:
  // One device at 0x30 on an emulated link. The harness forwards the inspector's access and
  // description callbacks to that link, and calls Refresh when the board asks for it.
  void SetUp() override {
    LinkFixture::SetUp();
    link_->AddDevice(0x30, 0, 256);
    harness_.link = link_.get();
    inspector_ = std::make_unique<TRegisterInspector>(nullptr);
    harness_.refreshInspector = [this](int address) { Refresh(address); };
    inspector_->SetCallbacks(&harness_, regtest::BoardHarness::InspectorAccess,
                             regtest::BoardHarness::InspectorDescribe);
  }
  void TearDown() override {
    inspector_.reset();
    LinkFixture::TearDown();
  }
  // Shows book 0, page 0 of the device's register image, at the size the link reports.
  void Refresh(int address) {
    inspector_->UpdateGrid(address, link_->GetRegisterImage(unsigned(address), 0, 0, 0), -1,
                           link_->GetImageSize(unsigned(address)));
  }
  // Whether any pixel of the cell's text is pure red.
  bool DrawnRed(int reg, int column) {
    QTableWidget* grid = inspector_->RegisterGrid;
    // The window is shown and events are pumped, so the cell is painted before it is grabbed.
    inspector_->show();
    regtest::PumpEvents();
    const QRect cell = grid->visualItemRect(grid->item(reg, column));
    const QImage shot = grid->viewport()->grab(cell).toImage();
    for (int y = 0; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x) {
        const QColor c = shot.pixelColor(x, y);
        // Strongly red, not exactly kRed, since drawn text is smoothed at its edges.
        if (c.red() > 200 && c.green() < 60 && c.blue() < 60) return true;
      }
    return false;
  }

  regtest::BoardHarness harness_;
  std::unique_ptr<TRegisterInspector> inspector_;
};

TEST_F(InspectorOnBoard, AChangeBehindItsBackIsRedOnceThenBlack) {
  Refresh(0x30);
  EXPECT_EQ(inspector_->Changed(0, 5), 0);
  // The board changes behind the inspector's back. Only the Refresh button makes it read the
  // register again.
  QuillbusSetRegister(0, 0x30, 0, 0, 5, 0x05);
  inspector_->Refresh->click();
  EXPECT_EQ(inspector_->CellText(4, 6), "0x05");
  // Changed holds the bits that differ from the previous read: 0x00 to 0x05 gives bits 0 and 2.
  EXPECT_EQ(inspector_->Changed(0, 5), 0x05);
  EXPECT_EQ(inspector_->RegisterGridTextColour(BitColumn(0), 6), kRed);
  EXPECT_EQ(inspector_->RegisterGridTextColour(BitColumn(2), 6), kRed);
  EXPECT_EQ(inspector_->RegisterGridTextColour(BitColumn(1), 6), kBlack);
  EXPECT_TRUE(DrawnRed(5, BitColumn(0)));
  EXPECT_FALSE(DrawnRed(5, BitColumn(1)));

  // A refresh with no new change turns the bits black again, so red lasts a single refresh.
  inspector_->Refresh->click();
  EXPECT_EQ(inspector_->RegisterGridTextColour(BitColumn(0), 6), kBlack);
  EXPECT_EQ(inspector_->RegisterGridTextColour(BitColumn(2), 6), kBlack);
  EXPECT_FALSE(DrawnRed(5, BitColumn(0)));
}

TEST_F(InspectorOnBoard, BitClicksReachTheBoardAndTheInfoPanelDescribes) {
  // The register map supplies the field description that the Info panel prints.
  ASSERT_TRUE(link_->LoadRegisterMap(std::string(PALISAR_SOURCE_DIR) + "/boards/QMX7XXX/QMX7XXX.xml", 0x30));
  Refresh(0x30);
  // Column 12, CellText row 2: bit 0 of register 1. Selecting it flips that bit on the board, from
  // 0 to 1.
  inspector_->RegisterGridSelectCell(BitColumn(0), 2);
  EXPECT_EQ(QuillbusGetRegister(0, 0x30, 0, 0, 1), 0x01);
  // The asterisk marks the option that matches the field's value, now 1.
  EXPECT_EQ(inspector_->Info->toPlainText().toStdString(),
            "Page: 0, Register: 1, SoftwareReset:\n  Reset: D0-D0\n    b0: Normal\n   *b1: Reset");
}

}  // namespace
