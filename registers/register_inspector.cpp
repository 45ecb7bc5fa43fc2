/*
 * Shows one 128-register page of a device's register image in a grid and lets the user change it.
 * Each row holds the address, the description, the value in decimal and hex, and one cell per bit.
 * UpdateGrid is the hub: it reads the image at the current book and page, marks the bits that
 * changed since that page was last shown (book 0 only), and sets only the cells whose text differs
 * from what the row shows. Bit clicks, and values committed with Enter, change the image through
 * the writable masks, pass the register to the access callback, then refresh. Descriptions and
 * callbacks are set first, and nothing is edited before an image arrives.
 */
#include "registers/register_inspector.h"

#include <QAccessible>
#include <QApplication>
#include <QEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

#include "platform/file.h"
#include "platform/gui/dialogs.h"
#include "platform/log.h"
#include "platform/text.h"

namespace {

// Pixel widths of the 14 columns: two address columns, the description, two data columns, bits 7
// to 0, and a last blank column. The fixed 12-pixel bit columns rely on the header's minimum
// section size of 1.
constexpr int kWidths[TRegisterInspector::kColumns] = {25, 30, 370, 30, 30, 12, 12, 12, 12, 12, 12, 12, 12, 12};
// Row 0 of CellText returns these, so they also form the first line of an export.
constexpr const char* kHeaders[TRegisterInspector::kColumns] = {"addr", "addr", "description", "data", "data",
                                                                 "7",    "6",    "5",           "4",    "3",
                                                                 "2",    "1",    "0",           ""};

// A number typed by the user: decimal, or hexadecimal after "0x".
bool ParseNumber(const std::string& text, int& value) {
  // from_chars skips no whitespace and takes no prefix, so the prefix is stepped over here and
  // callers trim first; "0x1F" gives 31, while "12a" fails because the parse must reach the end.
  const char* first = text.data();
  const char* last = first + text.size();
  int base = 10;
  // "0x" alone is too short for this test, so it is parsed as decimal and fails at the 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    first += 2;
    base = 16;
  }
  if (first == last) return false;
  auto [end, error] = std::from_chars(first, last, value, base);
  // An out-of-range number sets an error code and is rejected.
  return error == std::errc() && end == last;
}

// Only the low byte counts: 300 gives "0x2C".
QString Hex2(int v) { return QString::asprintf("0x%02X", v & 0xFF); }

// The texts of a byte's cells, made once (a refresh sets hundreds).
const QString& DecimalText(uint8_t v) {
  // Built on first use; indexing by a uint8_t keeps every lookup inside the 256 entries.
  static const std::array<QString, 256> texts = [] {
    std::array<QString, 256> t;
    for (int i = 0; i < 256; ++i) t[size_t(i)] = QString::number(i);
    return t;
  }();
  return texts[v];
}

const QString& HexText(uint8_t v) {
  static const std::array<QString, 256> texts = [] {
    std::array<QString, 256> t;
    for (int i = 0; i < 256; ++i) t[size_t(i)] = Hex2(i);
    return t;
  }();
  return texts[v];
}

const QString& BitText(bool set) {
  static const QString one = QStringLiteral("1"), zero = QStringLiteral("0");
  return set ? one : zero;
}

}  // namespace

// ---- TUpDown ----------------------------------------------------------------------

TUpDown::TUpDown(QWidget* parent, int minimum, int maximum) : QWidget(parent), minimum_(minimum), maximum_(maximum) {
  // No margins or spacing, so the two 11-pixel arrows stack into the 22-pixel height that
  // FormResize gives the control.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  Up = new QToolButton(this);
  Up->setObjectName("Up");
  Up->setArrowType(Qt::UpArrow);
  Down = new QToolButton(this);
  Down->setObjectName("Down");
  Down->setArrowType(Qt::DownArrow);
  for (QToolButton* b : {Up, Down}) {
    b->setFixedSize(16, 11);
    layout->addWidget(b);
  }
  // Each click moves one step; Step drops the click at either end of the range.
  connect(Up, &QToolButton::clicked, this, [this] { Step(1); });
  connect(Down, &QToolButton::clicked, this, [this] { Step(-1); });
}

// Clamps without calling onChanging, so the owner can sync the arrows to a typed number without
// its handler running again.
void TUpDown::SetPosition(int position) { position_ = std::clamp(position, minimum_, maximum_); }

// onChanging fires only when the clamped position really moves: a click on Up at the maximum does
// nothing.
void TUpDown::Step(int delta) {
  const int next = std::clamp(position_ + delta, minimum_, maximum_);
  if (next == position_) return;
  position_ = next;
  if (onChanging) onChanging(position_);
}

// ---- the grid's drawing and key handling -------------------------------------------------

class TRegisterInspector::Delegate : public QStyledItemDelegate {
 public:
  // Parented to the inspector, so it is deleted with it.
  explicit Delegate(TRegisterInspector* inspector) : QStyledItemDelegate(inspector), inspector_(inspector) {}

  // Columns 0, 1, 3 and 4 are drawn by the style with a shrunk font, and bit columns 5 to 12 by
  // hand in a colour chosen per bit. The description and the blank column are drawn normally.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const int column = index.column();
    if (Narrow(column)) {
      const QStyleOptionViewItem narrow = NarrowOption(option, index);
      const QWidget* view = option.widget;
      (view ? view->style() : QApplication::style())->drawControl(QStyle::CE_ItemViewItem, &narrow, painter, view);
      return;
    }
    if (column < 5 || column > 12) {
      QStyledItemDelegate::paint(painter, option, index);
      return;
    }
    // save and restore keep the pen and font set here from leaking into the next cell drawn.
    painter->save();
    painter->fillRect(option.rect, option.palette.base());
    // Grid rows count from 0, but the inspector numbers registers from row 1 (row 0 is the
    // header).
    if (inspector_) painter->setPen(inspector_->RegisterGridTextColour(column, index.row() + 1));
    painter->setFont(option.font);
    painter->drawText(option.rect.adjusted(kBitIndent, 3, 0, 0), Qt::AlignLeft | Qt::AlignTop, index.data().toString());
    painter->restore();
  }

  // What the cell needs as drawn above: the narrowed font's text in the
  // number columns, the indented digit in the bit columns.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const int column = index.column();
    if (Narrow(column)) {
      const QStyleOptionViewItem narrow = NarrowOption(option, index);
      const QWidget* view = option.widget;
      return (view ? view->style() : QApplication::style())
          ->sizeFromContents(QStyle::CT_ItemViewItem, &narrow, QSize(), view);
    }
    if (column >= 5 && column <= 12) {
      const QFontMetrics metrics(option.font);
      // The width is the indent plus the digit, and the height is one line of the font.
      return QSize(kBitIndent + metrics.horizontalAdvance(index.data().toString()), metrics.height());
    }
    return QStyledItemDelegate::sizeHint(option, index);
  }

  // The editor's keys reach this filter before the edit commits on Enter.
  bool eventFilter(QObject* editor, QEvent* event) override {
    // Every key press overwrites the flag, so only an Enter as the last key lets
    // RegisterGridSetEditText accept the commit that follows. Passing the event on keeps the
    // editor's own handling.
    if (event->type() == QEvent::KeyPress && inspector_) inspector_->RegisterGridKeyPress(static_cast<QKeyEvent*>(event)->key());
    return QStyledItemDelegate::eventFilter(editor, event);
  }

  // The edit goes to the inspector, not into the cell: an entry is written
  // even when its text did not change, and the cell then shows the value.
  void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override {
    // A non-line editor gives empty text, which ParseNumber rejects.
    auto* edit = qobject_cast<QLineEdit*>(editor);
    if (inspector_)
      inspector_->RegisterGridSetEditText(index.column(), index.row() + 1, edit ? edit->text().toStdString() : "");
  }

  // An editor open while the window goes commits on its way out: to nobody.
  void Detach() { inspector_ = nullptr; }

 private:
  static constexpr int kBitIndent = 2;

  // Columns 0, 1, 3 and 4: the address and data numbers.
  static bool Narrow(int column) { return column <= 4 && column != 2; }

  // The number columns are narrow ("0xFF" in 30 pixels): a smaller font
  // rather than an ellipsis.
  QStyleOptionViewItem NarrowOption(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem narrow = option;
    // Fills in the index's text and font, which the loop below measures.
    initStyleOption(&narrow, index);
    narrow.textElideMode = Qt::ElideNone;
    const QWidget* view = option.widget;
    const QStyle* style = view ? view->style() : QApplication::style();
    // The room is the cell width less a focus margin, plus one pixel, on each side.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    const int room = option.rect.width() - 2 * margin - 1;
    // Each step shrinks the font by 8%, at most 12 times, so it can end near 37% of its size
    // (0.92^12 ≈ 0.37). A pixel-sized font reports no point size and loses one pixel per step
    // instead, never below 1.
    for (int step = 0; step < 12 && QFontMetrics(narrow.font).horizontalAdvance(narrow.text) > room; ++step) {
      if (narrow.font.pointSizeF() > 0) narrow.font.setPointSizeF(narrow.font.pointSizeF() * 0.92);
      else narrow.font.setPixelSize(std::max(1, narrow.font.pixelSize() - 1));
    }
    // The style measures and lays out the text with these metrics, so they must match the shrunk
    // font.
    narrow.fontMetrics = QFontMetrics(narrow.font);
    return narrow;
  }

  TRegisterInspector* inspector_;
};

// ---- TRegisterInspector -------------------------------------------------------------------

TRegisterInspector::TRegisterInspector(QWidget* owner) : QWidget(owner, Qt::Tool | Qt::WindowStaysOnTopHint) {
  setObjectName("RegisterInspector");
  setWindowTitle("Register Inspector");
  // The fixed width matches the grid's 632 pixels in FormResize.
  setFixedWidth(632);
  setMinimumHeight(540);

  Refresh = new QPushButton("Refresh", this);
  Refresh->setObjectName("Refresh");
  Export = new QPushButton("Export", this);
  Export->setObjectName("Export");

  PageGroup = new QGroupBox("Page", this);
  PageGroup->setObjectName("PageGroup");
  EditPage = new QLineEdit("0", PageGroup);
  EditPage->setObjectName("EditPage");
  // Three characters cover "255", the largest page or book.
  EditPage->setMaxLength(3);
  PageUpDown = new TUpDown(PageGroup, 0, 255);
  PageUpDown->setObjectName("PageUpDown");

  BookGroup = new QGroupBox("Book", this);
  BookGroup->setObjectName("BookGroup");
  EditBook = new QLineEdit("0", BookGroup);
  EditBook->setObjectName("EditBook");
  EditBook->setMaxLength(3);
  BookUpDown = new TUpDown(BookGroup, 0, 255);
  BookUpDown->setObjectName("BookUpDown");
  // Shown only once SetBookCount gives a non-zero count.
  BookGroup->hide();

  DeviceAddressCaption = new QLabel("Device Address:", this);
  DeviceAddressCaption->setObjectName("DeviceAddressCaption");
  DeviceAddress = new QLabel("0x30", this);
  DeviceAddress->setObjectName("DeviceAddress");

  // kRows counts the header as row 0, so the table has one row fewer; table row r is grid row r +
  // 1.
  RegisterGrid = new QTableWidget(kRows - 1, kColumns, this);
  RegisterGrid->setObjectName("RegisterGrid");
  RegisterGrid->verticalHeader()->hide();
  // Without a minimum of 1, the 12-pixel bit columns would be widened.
  RegisterGrid->horizontalHeader()->setMinimumSectionSize(1);
  RegisterGrid->verticalHeader()->setMinimumSectionSize(16);
  RegisterGrid->verticalHeader()->setDefaultSectionSize(16);
  RegisterGrid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  RegisterGrid->setSelectionMode(QAbstractItemView::ContiguousSelection);
  RegisterGrid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Any key opens an editor, but only the data columns are editable (FormCreate).
  RegisterGrid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                QAbstractItemView::AnyKeyPressed);
  delegate_ = new Delegate(this);
  RegisterGrid->setItemDelegate(delegate_);
  // The filter sees the grid losing focus, which runs RegisterGridExit.
  RegisterGrid->installEventFilter(this);

  Info = new QPlainTextEdit(this);
  Info->setObjectName("Info");
  Info->setReadOnly(true);

  connect(Refresh, &QPushButton::clicked, this, [this] { RefreshClick(); });
  connect(Export, &QPushButton::clicked, this, [this] { ExportClick(); });
  connect(EditPage, &QLineEdit::textChanged, this, [this] { EditPageChange(); });
  connect(EditBook, &QLineEdit::textChanged, this, [this] { EditBookChange(); });
  connect(RegisterGrid, &QTableWidget::cellPressed, this,
          [this](int row, int column) { RegisterGridSelectCell(column, row + 1); });
  // updating_ is set around the inspector's own setCurrentCell calls, so they do not come back
  // here.
  connect(RegisterGrid, &QTableWidget::currentCellChanged, this, [this](int row, int column, int, int) {
    // Keyboard moves select the row; only a click flips a bit. Only the data
    // cells take the focus.
    if (updating_ || row < 0) return;
    if (column != 3 && column != 4) {
      updating_ = true;
      // Columns above 4 move the focus to the hex column, and columns 0 to 2 move it to the
      // decimal column. NoUpdate leaves the selection as it is.
      RegisterGrid->setCurrentCell(row, column > 4 ? 4 : 3, QItemSelectionModel::NoUpdate);
      updating_ = false;
    }
    // selected_ is the register (from 0) that ShowInfo describes.
    selected_ = row;
    ShowInfo();
  });

  FormCreate();
  resize(632, 540);
  FormResize();
}

// An editor still open commits while the window is destroyed; detaching makes that commit reach
// nobody.
TRegisterInspector::~TRegisterInspector() { delegate_->Detach(); }

void TRegisterInspector::FormCreate() {
  // Set while the cells are created, so the current-cell handler ignores the moves that cause.
  updating_ = true;
  QStringList headers;
  for (int c = 0; c < kColumns; ++c) {
    RegisterGrid->setColumnWidth(c, kWidths[c]);
    headers << kHeaders[c];
  }
  RegisterGrid->setHorizontalHeaderLabels(headers);
  // "addr" over 25 pixels: the titles in a compact font of their own.
  QFont titles(QStringLiteral("Arial"));
  titles.setPointSizeF(7.5);
  RegisterGrid->horizontalHeader()->setFont(titles);
  for (int r = 0; r < kRows - 1; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      auto* item = new QTableWidgetItem();
      Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
      // Only the decimal and hex value cells take an editor.
      if (c == 3 || c == 4) flags |= Qt::ItemIsEditable;
      item->setFlags(flags);
      RegisterGrid->setItem(r, c, item);
    }
    RegisterGrid->item(r, 0)->setText(QString::number(r));
    RegisterGrid->item(r, 1)->setText(Hex2(r));
  }
  updating_ = false;
  // Per-register tables for book 0, indexed page * 128 + register. Every bit counts as writable
  // and every description is "Reserved" until SetDescription says otherwise.
  previous_.assign(kEntries, 0);
  writable_.assign(kEntries, 0xFF);
  changed_.assign(kEntries, 0);
  descriptions_.assign(kEntries, "Reserved");
  // A fresh row has shown nothing, so its first refresh sets every cell.
  shown_.assign(kRows - 1, TShownRow());
  PageUpDown->onChanging = [this](int position) { PageUpDownChanging(position); };
  BookUpDown->onChanging = [this](int position) { BookUpDownChanging(position); };
}

void TRegisterInspector::SetCallbacks(void* user, TRegisterInspectorAccessCallback access,
                                      TRegisterInspectorDescribeCallback describe) {
  user_ = user;
  access_ = access;
  describe_ = describe;
}

void TRegisterInspector::SetPageCount(int n) {
  // A count of 0 hides the group; 256 is the most, one per possible page.
  pageCount_ = std::clamp(n, 0, 256);
  PageGroup->setVisible(pageCount_ != 0);
}

void TRegisterInspector::SetBookCount(int n) {
  bookCount_ = std::clamp(n, 0, 256);
  BookGroup->setVisible(bookCount_ != 0);
}

void TRegisterInspector::SetDescription(int book, int page, int reg, const std::string& text, int writableMask) {
  // Entries of a register list outside the image's pages and registers have no row.
  if (book != 0 || page < 0 || page > 255 || reg < 0 || reg > 127) return;
  descriptions_[size_t(page * 128 + reg)] = text;
  // Only the low byte is kept: one bit per bit column.
  writable_[size_t(page * 128 + reg)] = uint8_t(writableMask & 0xFF);
}

void TRegisterInspector::SetDescriptionCallback(void* user, int book, int page, int reg, const std::string& text,
                                                int writableMask) {
  // user must be the TRegisterInspector whose tables this fills.
  static_cast<TRegisterInspector*>(user)->SetDescription(book, page, reg, text, writableMask);
}

// Whole 128-byte pages only, at most 256: a 1000-byte image gives 7 pages. With no image, any page
// may be typed.
int TRegisterInspector::ImagePages() const {
  if (!image_) return 256;
  return imageSize_ >= 0x8000 ? 256 : int(imageSize_ / 128);
}

// One book per 0x8000 bytes, at least one: 0x18000 bytes give 3 books.
int TRegisterInspector::ImageBooks() const {
  if (!image_) return 256;
  return std::max(1, int(imageSize_ / 0x8000));
}

// Book 1, page 2, register 5 gives 0x8000 + 256 + 5 = 33029. The result is -1 with no image, a
// register outside 0 to 127, or an offset past the image's end.
long TRegisterInspector::Offset(int reg) const {
  const long offset = long(book_) * 0x8000 + long(page_) * 128 + reg;
  return image_ && reg >= 0 && reg < 128 && offset < long(imageSize_) ? offset : -1;
}

void TRegisterInspector::SetCell(int column, int row, const QString& text) {
  const int r = row - 1;
  RegisterGrid->item(r, column)->setText(text);
  // Collects the bounding rectangle of the cells set in one refresh (x is the column, y the table
  // row) for the accessibility event.
  changedCells_ = changedCells_.united(QRect(column, r, 1, 1));
  if (editorCell_ == QPoint(column, r)) editorCellChanged_ = true;
}

std::string TRegisterInspector::CellText(int column, int row) const {
  // Out-of-range cells give empty text; row 0 gives the header.
  if (column < 0 || column >= kColumns || row < 0 || row >= kRows) return "";
  if (row == 0) return kHeaders[column];
  return RegisterGrid->item(row - 1, column)->text().toStdString();
}

void TRegisterInspector::UpdateGrid(int address, uint8_t* image, int edited, unsigned imageSize) {
  // Under 128 bytes there is not one whole page to show.
  if (!image || imageSize < 128) return;
  // Only before the first image: previous_ starts equal to the image, so nothing shows as changed
  // at first.
  if (!image_ && book_ == 0) {
    // The first refresh shows nothing as changed; only the pages the image has exist.
    const size_t bytes = std::min<size_t>(imageSize, kEntries);
    std::copy(image, image + bytes, previous_.begin());
  }
  image_ = image;
  imageSize_ = imageSize;
  address_ = address;
  DeviceAddress->setText(Hex2(address));

  // A smaller image than the view asks for: show what it has.
  if (page_ >= ImagePages() || book_ >= ImageBooks()) {
    page_ = std::min(page_, ImagePages() - 1);
    book_ = std::min(book_, ImageBooks() - 1);
    const QSignalBlocker blockPage(EditPage), blockBook(EditBook);
    EditPage->setText(QString::number(page_));
    EditBook->setText(QString::number(book_));
    PageUpDown->SetPosition(page_);
    BookUpDown->SetPosition(book_);
  }

  // Set while cells change, so the current-cell handler stays out.
  updating_ = true;
  changedCells_ = QRect();
  // An editor is open only on the current cell (moving on closes it).
  const QModelIndex current = RegisterGrid->currentIndex();
  // A valid index with an index widget marks the open editor, whose cell is recorded so its change
  // can be signalled later.
  editorCell_ = current.isValid() && RegisterGrid->indexWidget(current) ? QPoint(current.column(), current.row())
                                                                        : QPoint(-1, -1);
  editorCellChanged_ = false;
  {
    // Only the cells whose text changes are set, with the model quiet: each
    // cell's own change signal would cost more than setting it. What the
    // signals did is done once below.
    const QSignalBlocker quiet(RegisterGrid->model());
    for (int r = 0; r < 128; ++r) {
      const int row = r + 1;
      const uint8_t v = image_[Offset(r)];
      TShownRow& shown = shown_[size_t(r)];
      // changed_ holds the bits that differ from the last refresh of this page: 0x0F then 0x1E
      // gives 0x11. Other books keep no change history.
      if (book_ == 0) {
        const size_t i = size_t(page_ * 128 + r);
        changed_[i] = uint8_t(v ^ previous_[i]);
        previous_[i] = v;
        if (shown.description != descriptions_[i]) {
          shown.description = descriptions_[i];
          SetCell(2, row, QString::fromStdString(shown.description));
        }
      } else {
        const std::string text = "Book: " + std::to_string(book_) + ", Register: " + std::to_string(r);
        if (shown.description != text) {
          shown.description = text;
          SetCell(2, row, QString::fromStdString(text));
        }
      }
      // The row `edited` keeps its value cells, and shown.value stays stale so a later refresh
      // still sets them. The calls shown pass -1.
      if (r != edited && shown.value != v) {
        shown.value = v;
        SetCell(3, row, DecimalText(v));
        SetCell(4, row, HexText(v));
      }
      if (shown.bits != v) {
        // Each bit cell that differs from what it shows (none shown yet: all).
        const int differ = shown.bits < 0 ? 0xFF : (shown.bits ^ v);
        shown.bits = v;
        for (int b = 0; b < 8; ++b)
          if ((differ >> (7 - b)) & 1) SetCell(5 + b, row, BitText((v >> (7 - b)) & 1));
      }
    }
  }
  // An open editor follows its cell's change, as the view makes it.
  if (editorCellChanged_) {
    const QModelIndex index = RegisterGrid->model()->index(editorCell_.y(), editorCell_.x());
    // The model was quiet while the cells changed, so an open editor learns of its cell's change
    // only from this signal.
    emit RegisterGrid->model()->dataChanged(index, index);
  }
  // One event for the changed cells' bounding rectangle, sent only when an accessibility client
  // listens.
  if (changedCells_.isValid() && QAccessible::isActive()) {
    QAccessibleTableModelChangeEvent event(RegisterGrid, QAccessibleTableModelChangeEvent::DataChanged);
    event.setFirstRow(changedCells_.top());
    event.setLastRow(changedCells_.bottom());
    event.setFirstColumn(changedCells_.left());
    event.setLastColumn(changedCells_.right());
    QAccessible::updateAccessibility(&event);
  }
  updating_ = false;
  // Every cell is drawn again: a bit's colour follows its change even when
  // its text stays.
  RegisterGrid->viewport()->update();
  ShowInfo();
}

void TRegisterInspector::ShowInfo() {
  // Descriptions exist only for book 0; otherwise Info keeps its last text.
  if (!image_ || book_ != 0) return;
  std::vector<std::string> lines;
  const long offset = Offset(selected_);
  // No callback, or no byte for the selected register, leaves the lines empty and clears Info.
  if (describe_ && offset >= 0) describe_(user_, lines, address_, page_, selected_, image_[offset]);
  QStringList text;
  for (const std::string& line : lines) text << QString::fromStdString(line);
  Info->setPlainText(text.join('\n'));
}

QColor TRegisterInspector::RegisterGridTextColour(int column, int row) const {
  if (column < 5 || column > 12 || row < 1 || row > 128) return QColor(0, 0, 0);
  // Column 5 maps to bit 0x80 and column 12 to 0x01.
  const uint8_t bit = uint8_t(1u << (12 - column));
  const size_t i = size_t(page_ * 128 + row - 1);
  const bool writable = writable_[i] & bit;
  const bool changed = (changed_[i] & bit) && book_ == 0;
  // Writable bits are red when changed and black otherwise; read-only bits are dark red when
  // changed and grey otherwise. Changes count only in book 0.
  if (writable) return changed ? QColor(255, 0, 0) : QColor(0, 0, 0);
  return changed ? QColor(136, 0, 0) : QColor(136, 136, 136);
}

void TRegisterInspector::RegisterGridSelectCell(int column, int row) {
  if (row < 1 || row > 128) return;
  const int r = row - 1;
  {
    // The row's first five cells are the selection; only the data cells take the focus.
    updating_ = true;
    RegisterGrid->clearSelection();
    RegisterGrid->setCurrentCell(r, column == 4 ? 4 : 3, QItemSelectionModel::NoUpdate);
    RegisterGrid->setRangeSelected(QTableWidgetSelectionRange(r, 0, r, 4), true);
    updating_ = false;
  }
  if (column >= 5 && column <= 12 && image_) {
    const uint8_t bit = uint8_t(1u << (12 - column));
    const long offset = Offset(r);
    if ((writable_[size_t(page_ * 128 + r)] & bit) && offset >= 0) {
      // The shown text decides the flip: "1" clears the bit and anything else sets it. Read-only
      // bits and registers outside the image are left alone.
      if (CellText(column, row) == "1") image_[offset] &= uint8_t(~bit);
      else image_[offset] |= bit;
      // The access callback gets the device address, book, page and register whose byte was just
      // changed.
      if (access_) access_(user_, address_, book_, page_, r, 0);
    }
  }
  // Every click, not only a bit flip, refreshes the grid.
  UpdateGrid(address_, image_, -1, imageSize_);
  selected_ = r;
  ShowInfo();
}

// Any other key clears the flag, so Enter must be the last key before the commit.
void TRegisterInspector::RegisterGridKeyPress(int key) { enterPressed_ = key == Qt::Key_Return || key == Qt::Key_Enter; }

void TRegisterInspector::RegisterGridSetEditText(int column, int row, const std::string& text) {
  // Without Enter the edit is dropped; the cell never took the typed text.
  if (!enterPressed_ || (column != 3 && column != 4) || row < 1 || row > 128 || !image_) return;
  // Cleared so the next commit needs its own Enter.
  enterPressed_ = false;
  const int r = row - 1;
  const long offset = Offset(r);
  int value;
  // A byte only: a larger number would be cut to a value nobody typed.
  if (offset < 0 || !ParseNumber(QString::fromStdString(text).trimmed().toStdString(), value) || value < 0 || value > 255) {
    UpdateGrid(address_, image_, -1, imageSize_);
    return;
  }
  const uint8_t mask = writable_[size_t(page_ * 128 + r)];
  // Read-only bits keep the image's value: mask 0xF0 with image 0x35 and typed 0xAB gives 0x05 |
  // 0xA0 = 0xA5.
  image_[offset] = uint8_t((image_[offset] & ~mask) | (value & mask));
  if (access_) access_(user_, address_, book_, page_, r, 0);
  // The row shows what was written (the writable bits of the typed value), not the text.
  UpdateGrid(address_, image_, -1, imageSize_);
}

void TRegisterInspector::RegisterGridExit() { UpdateGrid(address_, image_, -1, imageSize_); }

bool TRegisterInspector::eventFilter(QObject* watched, QEvent* event) {
  // Leaving the grid refreshes it, putting back any cell an uncommitted edit left behind.
  if (watched == RegisterGrid && event->type() == QEvent::FocusOut) RegisterGridExit();
  return QWidget::eventFilter(watched, event);
}

void TRegisterInspector::RefreshClick() {
  // The same callback as a write, with register 0 and a final 1.
  if (access_) access_(user_, address_, book_, page_, 0, 1);
}

bool TRegisterInspector::TakeNumber(QLineEdit* edit, int& target, int limit, TUpDown* upDown) {
  int value;
  // Blocked so the corrections below do not fire textChanged and re-enter this method.
  const QSignalBlocker block(edit);
  // Text that is not a number (including an empty box) is replaced by the current value, and
  // nothing changes.
  if (!ParseNumber(edit->text().toStdString(), value)) {
    edit->setText(QString::number(target));
    return false;
  }
  // Negative numbers also become 255; the limit may then lower it: "300" with 4 pages gives 255,
  // then 3.
  if (value >= 256 || value < 0) {
    value = 255;
    edit->setText("255");
  }
  // Nothing past the device's image: an unpaged device has page 0 only.
  if (value > limit) {
    value = limit;
    edit->setText(QString::number(value));
  }
  target = value;
  // Keeps the arrows on the same number as the box.
  upDown->SetPosition(value);
  return true;
}

void TRegisterInspector::EditPageChange() {
  if (TakeNumber(EditPage, page_, ImagePages() - 1, PageUpDown)) UpdateGrid(address_, image_, -1, imageSize_);
}

void TRegisterInspector::EditBookChange() {
  if (TakeNumber(EditBook, book_, ImageBooks() - 1, BookUpDown)) UpdateGrid(address_, image_, -1, imageSize_);
}

void TRegisterInspector::PageUpDownChanging(int position) {
  // The arrows range over 0 to 255, so the image's size limits the page here and the clamped value
  // is pushed back to them.
  page_ = std::clamp(position, 0, ImagePages() - 1);
  PageUpDown->SetPosition(page_);
  // Blocked so the text change does not also run EditPageChange.
  const QSignalBlocker block(EditPage);
  EditPage->setText(QString::number(page_));
  UpdateGrid(address_, image_, -1, imageSize_);
}

void TRegisterInspector::BookUpDownChanging(int position) {
  book_ = std::clamp(position, 0, ImageBooks() - 1);
  BookUpDown->SetPosition(book_);
  const QSignalBlocker block(EditBook);
  EditBook->setText(QString::number(book_));
  UpdateGrid(address_, image_, -1, imageSize_);
}

std::vector<std::string> TRegisterInspector::ExportLines() const {
  // Output order: decimal and hex address, decimal and hex value, bits 7 to 0, then the
  // description; the blank column 13 is left out.
  static constexpr int kOrder[13] = {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 2};
  // Column stops that pad after each comma. Register 10 holding 0x2C starts "10,   0x0A, 44,
  // 0x2C,"; text longer than its stop shifts the rest.
  static constexpr size_t kStops[12] = {6, 12, 18, 24, 27, 30, 33, 36, 39, 42, 45, 48};
  std::vector<std::string> lines;
  for (int row = 0; row < kRows; ++row) {
    std::string line;
    for (int i = 0; i < 13; ++i) {
      line += CellText(kOrder[i], row);
      if (i < 12) {
        line += ",";
        if (line.size() < kStops[i]) line.append(kStops[i] - line.size(), ' ');
      }
    }
    lines.push_back(line + "\n\r");
  }
  return lines;
}

void TRegisterInspector::ExportClick() {
  // Asks the access callback to refresh, as the Refresh button does, before the grid's text is
  // taken.
  RefreshClick();
  // The dialog adds ".txt" to a name typed without one before it asks
  // about replacing it: the file it names is the file asked about.
  const std::string name = Dialogs().SaveFile(this, "Export", "Text Files|*.txt", "", "txt");
  // An empty name means the dialog was cancelled.
  if (name.empty()) return;
  // Each line is followed by the platform's line break, CR LF.
  std::string text;
  for (const std::string& line : ExportLines()) text += line + "\r\n";
  std::string error;
  // Only into a regular file: a FIFO chosen by mistake must not hold the window.
  if (!platform::WriteFile(name, text, error, platform::Links::kFollow)) {
    // The log gets the name shortened by platform::Cut, and the message box gets it quoted.
    platform::LogLine("Cannot write " + platform::Cut(name) + ": " + error);
    Dialogs().Warning(this, "Export", "Cannot write " + platform::Quote(name) + ": " + error + ".");
  }
}

void TRegisterInspector::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FormResize();
}

void TRegisterInspector::FormResize() {
  // Fixed pixel positions; only Info's height follows the window.
  Refresh->setGeometry(8, 12, 75, 25);
  Export->setGeometry(88, 12, 75, 25);
  PageGroup->setGeometry(172, 0, 84, 46);
  EditPage->setGeometry(8, 18, 40, 22);
  PageUpDown->setGeometry(50, 18, 16, 22);
  BookGroup->setGeometry(262, 0, 84, 46);
  EditBook->setGeometry(8, 18, 40, 22);
  BookUpDown->setGeometry(50, 18, 16, 22);
  DeviceAddressCaption->setGeometry(360, 16, 100, 20);
  DeviceAddress->setGeometry(462, 16, 60, 20);
  RegisterGrid->setGeometry(0, 50, 632, 334);
  // Info gets what lies below the grid, less 42 pixels and never negative: 110 pixels at the
  // minimum height of 540.
  Info->setGeometry(0, 388, 632, std::max(0, height() - 430));
}
