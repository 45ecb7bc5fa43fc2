// A write the board refuses for good, or takes only in part: the user is
// told, and the register image keeps what the board holds, so the widgets
// show the codec as it is. On an emulated board, a board served over the
// network and in a window without a board.
#include <gtest/gtest.h>

#include <QMdiArea>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <mutex>
#include <algorithm>
#include <memory>
#include <ostream>
#include <pugixml.hpp>
#include <string>

#include "diagram/bit_widgets.h"
#include "diagram/block_diagram.h"
#include "host/diagram_form.h"
#include "host/main_form.h"
#include "host/select_evm_form.h"
#include "link/usbi2c.h"
#include "platform/sync.h"
#include "quillbus/quillbus.h"
#include "registers/i2c_command.h"
#include "registers/register_inspector.h"
#include "tests/host/host_support.h"

namespace {

using namespace hosttest;

enum class Mode { kBoard, kNetworkBoard, kNoBoard };

std::ostream& operator<<(std::ostream& out, Mode mode) {
  return out << (mode == Mode::kBoard ? "Board" : mode == Mode::kNetworkBoard ? "NetworkBoard" : "NoBoard");
}

class RefusedWrites : public HostTest, public ::testing::WithParamInterface<Mode> {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    UseBoardKit();
    area_.resize(1200, 900);
    area_.show();
  }

  bool HasBoard() const { return GetParam() != Mode::kNoBoard; }

  TDiagramForm* Open() {
    if (GetParam() == Mode::kNetworkBoard) {
      Start();
      MainForm->resize(1200, 900);
      MainForm->show();
      server_ = std::make_unique<BoardServer>();
      if (!server_->Connect(dialogs_, "name = QMX7XXXEVM\n")) return nullptr;
      PumpEvents();
      form_ = Windows().size() == 1u ? Windows()[0] : nullptr;
    } else {
      StartSmallWindows();
      EXPECT_TRUE(list_.load_file(dir_.File("EVM.xml").c_str()));
      form_ = OpenBoardWindow(&area_, list_.document_element().child("QMX7XXXEVM"), HasBoard(), "QMX7XXXEVM");
    }
    return form_;
  }

  uint8_t& Image(int page, int reg) { return *form_->GetLink()->GetRegisterImage(0x30, 0, unsigned(page), unsigned(reg)); }
  // The board's register, read through the window's link (the control
  // interface does not reach a network board's registers).
  int OnBoard(int page, int reg) {
    uint8_t value = 0;
    if (!form_->GetLink()->ReadRegisters(&value, 0x30, 0, unsigned(page), unsigned(reg), 1)) return -1;
    return value;
  }
  void Type(const std::string& line) {
    form_->I2CCommand1Click();
    TI2CCommand* command = form_->CommandWindow();
    command->Command->setText(QString::fromStdString(line));
    QTest::mouseClick(command->Execute, Qt::LeftButton);
  }
  // The lever of register 63, bit 7 of the codec's page 0, on the first page.
  TSwitch* Lever() {
    TBlockDiagram* page = form_->CurrentPage();
    for (unsigned i = 0; page && i < page->ObjectCount(); ++i) {
      auto* s = dynamic_cast<TSwitch*>(page->Object(i));
      if (s && !dynamic_cast<TAmpSwitch*>(s) && s->GetFirstRegister() == 63 && s->GetBit() == 7 && s->GetPage() == 0)
        return s;
    }
    return nullptr;
  }

  QMdiArea area_;
  pugi::xml_document list_;
  std::unique_ptr<BoardServer> server_;
  TDiagramForm* form_ = nullptr;
};

// The board refuses every reply while a lever is clicked: nothing lands, the
// log names the register, and the lever moves back to what the board holds.
TEST_P(RefusedWrites, AWidgetsWriteRefusedForGoodIsToldAndTheWidgetShowsTheBoard) {
  ASSERT_NE(Open(), nullptr);
  TSwitch* lever = Lever();
  ASSERT_NE(lever, nullptr);
  const uint8_t state = lever->GetSwitchState();
  const uint8_t before = Image(0, 63);
  if (HasBoard()) {
    ASSERT_EQ(OnBoard(0, 63), before);
    QuillbusFailStatus(0, 1000);
  }
  QTest::mouseClick(form_->BlockDiagramPaintBox, Qt::LeftButton, {}, Centre(lever));
  QuillbusFailStatus(0, 0);
  const std::string told =
      "Transfer failed: write of device 30, book 0, page 0, register 3F, 1 byte; the board keeps its value";
  if (!HasBoard()) {
    // Without a board the image is all there is: it takes the click.
    EXPECT_EQ(Image(0, 63), before ^ 0x80);
    EXPECT_NE(lever->GetSwitchState(), state);
    EXPECT_EQ(LogCount(told), 0);
    return;
  }
  EXPECT_EQ(LogCount(told), 1);
  // Scripts the pages ran as they loaded came before the board was taken: a
  // window with its board never says it has none.
  EXPECT_EQ(LogCount("QMX7XXXEVM: no board; register transfers change the register image only"), 0);
  EXPECT_EQ(OnBoard(0, 63), before);
  EXPECT_EQ(Image(0, 63), before);
  EXPECT_TRUE(WaitFor([&] { return lever->GetSwitchState() == state; }));
  // So does every other view of the register: the inspector's bit 7.
  EXPECT_TRUE(WaitFor([&] { return form_->Inspector()->CellText(5, 64) == (before & 0x80 ? "1" : "0"); }));
  // The board answers again: the next click lands and the lever follows it.
  QTest::mouseClick(form_->BlockDiagramPaintBox, Qt::LeftButton, {}, Centre(lever));
  EXPECT_EQ(OnBoard(0, 63), before ^ 0x80);
  EXPECT_EQ(Image(0, 63), before ^ 0x80);
  EXPECT_NE(lever->GetSwitchState(), state);
  EXPECT_EQ(LogCount(told), 1);
}

// A typed line of 60 bytes goes out as 48 and 12: refused for good after the
// first 48 landed, the image holds those 48 and keeps the 12 as they were.
TEST_P(RefusedWrites, ABlockRefusedHalfwayLeavesTheImageAsTheBoardIs) {
  ASSERT_NE(Open(), nullptr);
  Type("w 30 00 00");
  std::string line = "w 30 10";
  char byte[4];
  for (int i = 0; i < 60; ++i) {
    std::snprintf(byte, sizeof byte, " %02X", 0xA0 + i);
    line += byte;
  }
  std::vector<int> old(60);
  for (int i = 0; i < 60; ++i) old[size_t(i)] = HasBoard() ? OnBoard(0, 0x10 + i) : Image(0, 0x10 + i);
  // The device select and the first 48 bytes are answered, then nothing is.
  if (HasBoard()) QuillbusFailStatusAfter(0, 2, 1000);
  Type(line);
  QuillbusFailStatus(0, 0);
  for (int i = 0; i < 60; ++i) {
    const int expected = !HasBoard() || i < 48 ? 0xA0 + i : old[size_t(i)];
    EXPECT_EQ(Image(0, 0x10 + i), expected) << i;
    if (HasBoard()) {
      EXPECT_EQ(OnBoard(0, 0x10 + i), expected) << i;
    }
  }
  if (HasBoard()) {
    EXPECT_EQ(form_->CommandWindow()->ReadDataLines().back().rfind("#Transfer failed: w 30 10 A0 A1", 0), 0u);
  }
}

// A register window's block of the image itself, refused: the image shows
// the board again (it held the block's values before the write).
TEST_P(RefusedWrites, ARegisterWindowsBlockOfTheImageRefusedShowsTheBoard) {
  ASSERT_NE(Open(), nullptr);
  uint8_t* bytes = &Image(0, 0x20);
  std::vector<int> held(4);
  for (int i = 0; i < 4; ++i) held[size_t(i)] = bytes[i];
  for (int i = 0; i < 4; ++i) bytes[i] = uint8_t(0xC0 + i);
  if (HasBoard()) QuillbusFailStatus(0, 1000);
  TDiagramForm::BlockTransfer(form_, 0x30, 0x20, bytes, 4, false, false);
  QuillbusFailStatus(0, 0);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(bytes[i], HasBoard() ? held[size_t(i)] : 0xC0 + i) << i;
    if (HasBoard()) {
      EXPECT_EQ(OnBoard(0, 0x20 + i), held[size_t(i)]) << i;
    }
  }
}

// With "Use SPI on EVM" the codec is reached through address 0: a write the
// board refuses shows what the codec holds now (written through SPI a moment
// before), not what the image held when the window opened.
TEST_P(RefusedWrites, ThroughSpiARefusedWriteShowsWhatTheCodecHoldsNow) {
  if (!HasBoard()) GTEST_SKIP() << "nothing is refused without a board";
  ASSERT_NE(Open(), nullptr);
  QTest::mouseClick(form_->SPI, Qt::LeftButton, {}, QPoint(6, form_->SPI->height() / 2));
  ASSERT_TRUE(form_->SPI->isChecked());
  Image(0, 0x21) = 0x3C;
  TDiagramForm::ObjectWrite(form_, 0x30, 0, 0x21, 1);
  ASSERT_EQ(OnBoard(0, 0x21), 0x3C);
  Image(0, 0x21) = 0x77;
  QuillbusFailStatus(0, 1000);
  TDiagramForm::ObjectWrite(form_, 0x30, 0, 0x21, 1);
  QuillbusFailStatus(0, 0);
  EXPECT_EQ(Image(0, 0x21), 0x3C);
  EXPECT_EQ(OnBoard(0, 0x21), 0x3C);
}

// Set ID that the board refuses is told in a box (and in the log); without a
// board the menu's Set ID says there is none.
TEST_P(RefusedWrites, ASetIdThatCannotBeWrittenIsTold) {
  ASSERT_NE(Open(), nullptr);
  if (SelectEVMForm->EVMList->count() == 0) SelectEVMForm->AddEVM("QMX7XXXEVM", {});
  dialogs_.modal = PickBoard("QMX7XXXEVM");
  if (HasBoard()) QuillbusFailStatus(0, 1000);
  form_->SetIDClick(form_->SetID);
  QuillbusFailStatus(0, 0);
  ASSERT_EQ(dialogs_.warnings.size(), 1u);
  const std::string why = HasBoard() ? "the board refused the EEPROM write" : "there is no board in this window";
  EXPECT_EQ(dialogs_.warnings[0], "The board ID \"QMX7XXXEVM\" could not be written to the board (" + why +
                                      "); it will not be recognised the next time it is attached.");
  // Written, it says nothing.
  dialogs_.warnings.clear();
  form_->SetIDClick(form_->SetID);
  EXPECT_EQ(dialogs_.warnings.size(), HasBoard() ? 0u : 1u);
}

// A board that comes back (unplugged and plugged again) is read again before
// anything is written to it; the log says so once and the widgets show what
// it holds. Here without the watcher (the program's watcher is another test's).
TEST_P(RefusedWrites, ABoardThatComesBackIsReadAgainAndShown) {
  if (GetParam() != Mode::kBoard) GTEST_SKIP() << "a local board plugged again";
  ASSERT_NE(Open(), nullptr);
  TSwitch* lever = Lever();
  ASSERT_NE(lever, nullptr);
  // The lever's bit set on the board before it goes.
  if ((Image(0, 63) & 0x80) == 0) QTest::mouseClick(form_->BlockDiagramPaintBox, Qt::LeftButton, {}, Centre(lever));
  ASSERT_EQ(OnBoard(0, 63) & 0x80, 0x80);
  const uint8_t shown = lever->GetSwitchState();
  {
    std::lock_guard<platform::TCriticalSection> hold(TUSBI2C::GlobalLock());
    ASSERT_EQ(QuillbusUnplug(0), 0);
    QuillbusReplug();
  }
  // Noticed by the link's own thread between its passes.
  const std::string back = "QMX7XXXEVM: the board came back and was read again";
  ASSERT_TRUE(WaitFor([&] { return LogCount(back) == 1; }));
  ASSERT_TRUE(WaitFor([&] { return lever->GetSwitchState() != shown; }));
  EXPECT_EQ(Image(0, 63), 0);
  for (unsigned page = 0; page <= 4; ++page)
    for (unsigned reg = 1; reg < 127; ++reg)
      ASSERT_EQ(Image(int(page), int(reg)), QuillbusGetRegister(0, 0x30, 0, int(page), int(reg))) << page << " " << reg;
  EXPECT_EQ(LogCount("QMX7XXXEVM: the board is gone; writes to it are refused until it comes back"), 0)
      << "plugged again at once: never seen gone";
  EXPECT_EQ(form_->StatusText(0), "EVM Status: Connected");
}

// A register window's block read the board refuses is told, and the window
// gets the last known values.
TEST_P(RefusedWrites, ARegisterWindowsRefusedReadIsTold) {
  if (!HasBoard()) GTEST_SKIP() << "nothing is refused without a board";
  ASSERT_NE(Open(), nullptr);
  uint8_t bytes[3] = {0xEE, 0xEE, 0xEE};
  QuillbusFailStatus(0, 1000);
  TDiagramForm::BlockTransfer(form_, 0x30, 0x22, bytes, 3, true, false);
  QuillbusFailStatus(0, 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(bytes[i], Image(0, 0x22 + i)) << i;
  EXPECT_EQ(LogCount("Transfer failed: block read of device 30, book 0, page 0, register 22, 3 bytes"), 1);
}

// Typed lines while the board is gone: each is shown failed in the command
// window, and the log says once that the board is gone, not line by line.
TEST_P(RefusedWrites, LinesToABoardThatIsGoneAreShownNotLoggedOneByOne) {
  if (GetParam() != Mode::kBoard) GTEST_SKIP() << "a local board unplugged";
  ASSERT_NE(Open(), nullptr);
  QuillbusUnplug(0);
  for (const char* line : {"w 30 21 11", "w 30 22 22", "r 30 21 02"}) Type(line);
  const std::vector<std::string> shown = form_->CommandWindow()->ReadDataLines();
  EXPECT_EQ(std::count_if(shown.begin(), shown.end(),
                          [](const std::string& l) { return l.rfind("#Transfer failed: w 30 2", 0) == 0; }),
            2);
  EXPECT_NE(std::find(shown.begin(), shown.end(), "  #Read failed, last known values:"), shown.end());
  EXPECT_EQ(LogCount("QMX7XXXEVM: the board is gone; writes to it are refused until it comes back"), 1);
  EXPECT_EQ(LogText().find("Transfer failed"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Modes, RefusedWrites, ::testing::Values(Mode::kBoard, Mode::kNetworkBoard, Mode::kNoBoard),
                         ::testing::PrintToStringParamName());

}  // namespace
