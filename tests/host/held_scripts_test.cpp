// The scripts that widgets and the plug-in run, in the kit's board window on
// the emulated board and without one: a script that ends at once has made
// its transfers when the call returns; one that does not goes on in its
// window, stoppable, while the board window serves its events, or, where a
// widget needs its script done before it goes on (the readouts, the touch
// block), is stopped at its hold.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <string>
#include <tuple>

#include "codec/codec_command.h"
#include "diagram/coefficient_slider.h"
#include "diagram/data_readouts.h"
#include "diagram/script_button.h"
#include "diagram/touch_screen.h"
#include "host/diagram_form.h"
#include "link/usbi2c.h"
#include "registers/i2c_command.h"
#include "tests/host/diagram_pages_fixture.h"
#include "tests/host/host_support.h"
#include "tests/support/script_timing.h"

using namespace hosttest;

namespace {

// Rounds without end of a write of register 0x11 on page 0.
const char* const kEndless = ":L 99999999\nw 30 00 00\nw 30 11 55\n:L\n";

class HeldScripts : public DiagramPagesTest {
 protected:

  TDiagramForm* OpenKit(bool board) {
    form_ = Open("QMX7XXXEVM", "", board);
    return form_;
  }
  template <class Widget>
  Widget* Find(int id = -1) {
    TBlockDiagram* page = form_->CurrentPage();
    for (unsigned i = 0; page && i < page->ObjectCount(); ++i) {
      auto* widget = dynamic_cast<Widget*>(page->Object(i));
      if (widget && (id < 0 || page->Object(i)->GetID() == id)) return widget;
    }
    return nullptr;
  }
  static bool OffersStop(TI2CCommand* window) {
    return window && window->isVisible() && window->Running() && window->Run->text() == "Stop" &&
           window->RunScript->isActive();
  }
  static bool Idle(TI2CCommand* window) {
    return window && !window->Running() && window->Run->text() == "Run" && !window->RunScript->isActive();
  }
  // Rounds of kEndless: written on the board, or, without one, into the image.
  int Rounds() {
    const std::vector<std::string> writes = Writes();
    return int(std::count(writes.begin(), writes.end(), WriteHex(0x11, 0x55)));
  }
  bool RoundInImage() {
    uint8_t* image = form_->GetLink()->GetRegisterImage(0x30, 0, 0, 0x11);
    return image && *image == 0x55;
  }
  // The run goes on between the events the GUI thread serves: a timer, and
  // on a board its rounds.
  void ExpectServedWhileItRuns(TI2CCommand* window, bool board) {
    bool served = false;
    QTimer::singleShot(0, [&] { served = true; });
    Mark();
    ASSERT_TRUE(WaitFor([&] { return served && (!board || Rounds() >= 3); }));
    EXPECT_TRUE(OffersStop(window));
    if (!board) {
      EXPECT_TRUE(RoundInImage());
    }
  }
  // Nothing of a stopped run goes on.
  void ExpectNoMoreRounds() {
    Mark();
    for (int i = 0; i < 5; ++i) PumpEvents();
    EXPECT_EQ(Rounds(), 0);
  }
  void Click(TGUIObject* object) { QTest::mouseClick(form_->BlockDiagramPaintBox, Qt::LeftButton, {}, Centre(object)); }
  // A script request of the plug-in, as its command callback gets it.
  void SendPluginScript(const char* text, TDiagramForm* form = nullptr) {
    TCodecScriptRequest request{text, nullptr};
    TCodecCommand record{kCodecRunScript, &request};
    EXPECT_EQ(TDiagramForm::PluginCommandCallback(form ? form : form_.data(), &record), 0);
  }
  static TI2CCommand* PluginWindow(TDiagramForm* form) {
    for (TI2CCommand* w : form->findChildren<TI2CCommand*>())
      if (w->windowTitle() == TDiagramForm::kPluginScriptCaption) return w;
    return nullptr;
  }
  // Register `reg` of page 0 holds `value`: on the board, or in the image without one.
  void ExpectRegister(int reg, int value, bool board) {
    if (board) {
      EXPECT_EQ(QuillbusGetRegister(0, 0x30, 0, 0, reg), value) << reg;
    }
    EXPECT_EQ(*form_->GetLink()->GetRegisterImage(0x30, 0, 0, unsigned(reg)), value) << reg;
  }

  // A script without end is handed over after a short hold.
  testsupport::ScriptHold hold_;
  QPointer<TDiagramForm> form_;
};

class HeldScriptsIn : public HeldScripts, public ::testing::WithParamInterface<bool> {};

TEST_P(HeldScriptsIn, AButtonsScriptWithoutEndGoesOnInItsWindowUntilTheOtherButtonEndsIt) {
  const bool board = GetParam();
  testsupport::WriteFile(dir_.File("Codecs/LineOutOn.cfg"), kEndless);
  ASSERT_NE(OpenKit(board), nullptr);
  auto* headphone = Find<TScriptButton>(1050);
  auto* lineOut = Find<TScriptButton>(1051);
  ASSERT_TRUE(headphone && lineOut);
  Click(lineOut);
  // The click returned, its script going on in its window.
  EXPECT_TRUE(lineOut->IsOn());
  TI2CCommand* window = lineOut->GetOnWindow();
  ASSERT_TRUE(OffersStop(window));
  EXPECT_TRUE(window->ShownForHandOver());
  EXPECT_EQ(LogCount("LineOutOn.cfg: runs on in its window (Stop ends it)"), 1);
  ExpectServedWhileItRuns(window, board);

  // The radio partner switches it off: its off-script, not the rest of the on-script.
  Click(headphone);
  EXPECT_TRUE(headphone->IsOn());
  EXPECT_TRUE(Idle(window));
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(LogCount("LineOutOn.cfg: stopped, the button was switched"), 1);
  ExpectNoMoreRounds();
  if (board) {
    EXPECT_EQ(QuillbusGetRegister(0, 0x30, 0, 1, 31), 0x30);  // headphones on again
  }
  EXPECT_TRUE(dialogs_.messages.empty());
}

TEST_P(HeldScriptsIn, TheSlidersScriptsBuildNoWindowAndOneWithoutEndGivesWayToTheNext) {
  const bool board = GetParam();
  // The kit's own scripts end at once: the page loaded without a command window.
  ASSERT_NE(OpenKit(board), nullptr);
  form_->DisplayPlaybackClick();
  auto* slider = Find<TQMX7350Slider>();
  ASSERT_NE(slider, nullptr);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(slider->ScriptWindow(i), nullptr) << i;
  form_->GetLink()->SetDeviceHandle(nullptr);
  form_->FileExit1Execute();
  PumpEvents();
  ASSERT_TRUE(form_.isNull());
  RemoveBoard("board");

  // A mute script without end: the mode's change at load went on with the
  // unmute script, which ended it.
  testsupport::WriteFile(dir_.File("QMX7XXX/SliderMute.cfg"), kEndless);
  ASSERT_NE(OpenKit(board), nullptr);
  form_->DisplayPlaybackClick();
  slider = Find<TQMX7350Slider>();
  ASSERT_NE(slider, nullptr);
  EXPECT_EQ(LogCount("QMX7XXX\\SliderMute.cfg: runs on in its window (Stop ends it)"), 1);
  EXPECT_EQ(LogCount("QMX7XXX\\SliderMute.cfg: stopped, another script of its slider runs"), 1);
  TI2CCommand* mute = slider->ScriptWindow(0);
  EXPECT_TRUE(Idle(mute));
  EXPECT_FALSE(mute && mute->isVisible());

  // Mute checked: the click returns, the script goes on; unchecked, the unmute script ends it.
  QCheckBox* box = slider->MuteBox();
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() / 2, box->height() / 2));
  ASSERT_TRUE(box->isChecked());
  ASSERT_TRUE(OffersStop(mute));
  ExpectServedWhileItRuns(mute, board);
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() / 2, box->height() / 2));
  EXPECT_FALSE(box->isChecked());
  EXPECT_TRUE(Idle(mute));
  EXPECT_EQ(LogCount("QMX7XXX\\SliderMute.cfg: stopped, another script of its slider runs"), 2);
  ExpectNoMoreRounds();
  EXPECT_TRUE(dialogs_.messages.empty());
}

TEST_P(HeldScriptsIn, APluginScriptWithoutEndGoesOnInItsWindowUntilTheBoardWindowCloses) {
  const bool board = GetParam();
  ASSERT_NE(OpenKit(board), nullptr);
  // One that ends at once has made its writes when the call returns; no window.
  Mark();
  SendPluginScript("w 30 00 00\nw 30 12 66\n");
  ExpectRegister(0x12, 0x66, board);
  EXPECT_EQ(PluginWindow(form_), nullptr);

  SendPluginScript(kEndless);
  TI2CCommand* window = PluginWindow(form_);
  ASSERT_TRUE(OffersStop(window));
  ExpectServedWhileItRuns(window, board);

  // The board window closes (its board gone): the run ends with it.
  form_->GetLink()->SetDeviceHandle(nullptr);
  form_->FileExit1Execute();
  EXPECT_EQ(LogCount(std::string(TDiagramForm::kPluginScriptCaption) + ": stopped, the board window closes"), 1);
  Mark();
  PumpEvents();
  EXPECT_TRUE(form_.isNull());
  EXPECT_EQ(Rounds(), 0);
  EXPECT_TRUE(dialogs_.messages.empty());
}

TEST_F(HeldScripts, ALongScriptThatGoesOnInItsWindowShowsItsLinesAsTheyAreNeeded) {
  // A delay past the hold, then a mebibyte of empty lines.
  testsupport::WriteFile(dir_.File("Codecs/HeadphoneOn.cfg"), "d 3000\n" + std::string(size_t(1) << 20, '\n'));
  ASSERT_NE(OpenKit(true), nullptr);
  auto* headphone = Find<TScriptButton>(1050);
  ASSERT_NE(headphone, nullptr);
  TI2CCommand* window = headphone->GetOnWindow();
  ASSERT_TRUE(OffersStop(window));
  EXPECT_EQ(window->CommandBuffer->document()->blockCount(), TI2CCommand::kShownLines);
  EXPECT_EQ(window->CommandScriptLines().size(), (size_t(1) << 20) + 1);
  window->Stop();
}

TEST_F(HeldScripts, ClosingOneOfTwoBoardWindowsLeavesTheOthersScriptsRunning) {
  // One window on the board, one without; a plug-in script without end in each.
  ASSERT_NE(OpenKit(true), nullptr);
  QPointer<TDiagramForm> other = Open("QMX7XXXEVM", "", false);
  ASSERT_NE(other, nullptr);
  SendPluginScript(kEndless, form_);
  SendPluginScript(kEndless, other);
  TI2CCommand* kept = PluginWindow(form_);
  ASSERT_TRUE(OffersStop(kept));
  ASSERT_TRUE(OffersStop(PluginWindow(other)));
  other->FileExit1Execute();
  PumpEvents();
  ASSERT_TRUE(other.isNull());
  EXPECT_EQ(LogCount(std::string(TDiagramForm::kPluginScriptCaption) + ": stopped, the board window closes"), 1);
  // The board's window's run goes on.
  EXPECT_TRUE(OffersStop(kept));
  ExpectServedWhileItRuns(kept, true);
  kept->Stop();
  ExpectNoMoreRounds();
}

TEST_P(HeldScriptsIn, AScriptComingWhileAHeldOneShowsAMessageIsRefusedAndTheHeldOneGoesOn) {
  const bool board = GetParam();
  // Scripts that end, however loaded the machine: the program's own hold.
  CommandScript::SetDefaultHold(std::chrono::milliseconds(CommandScript::kHoldMs));
  ASSERT_NE(OpenKit(board), nullptr);
  // The message box's event loop serves the plug-in's next request.
  int served = 0;
  dialogs_.onMessage = [&](const std::string&) {
    if (served++ == 0) SendPluginScript("w 30 00 00\nw 30 12 55\nw 30 14 55\n");
  };
  Mark();
  SendPluginScript("w 30 00 00\nw 30 12 00\nb wait\nw 30 12 66\nw 30 13 66\n");
  EXPECT_EQ(dialogs_.messages, std::vector<std::string>{"wait"});
  ExpectRegister(0x12, 0x66, board);
  ExpectRegister(0x13, 0x66, board);
  EXPECT_NE(*form_->GetLink()->GetRegisterImage(0x30, 0, 0, 0x14), 0x55);
  if (board) {
    const std::vector<std::string> writes = Writes();
    EXPECT_EQ(std::count(writes.begin(), writes.end(), WriteHex(0x12, 0x55)), 0);
  }
  const std::string caption = TDiagramForm::kPluginScriptCaption;
  EXPECT_EQ(LogCount(caption + ": a new script is refused while a line of the one that runs waits"), 1);
  EXPECT_EQ(LogCount(caption + ": runs on in its window (Stop ends it)"), 0);
  // Refused, not queued: the next request runs as any.
  SendPluginScript("w 30 00 00\nw 30 14 44\n");
  ExpectRegister(0x14, 0x44, board);
}

TEST_P(HeldScriptsIn, ClosingTheBoardWindowFromAMessageOfAHeldScriptStopsItAtThatLine) {
  const bool board = GetParam();
  // Held to their message, however loaded the machine: the program's own hold.
  CommandScript::SetDefaultHold(std::chrono::milliseconds(CommandScript::kHoldMs));
  const struct {
    const char* what;
    std::string caption;
  } cases[] = {{"plug-in", TDiagramForm::kPluginScriptCaption}, {"button", "LineOutOn.cfg"}};
  testsupport::WriteFile(dir_.File("Codecs/LineOutOn.cfg"), "w 30 00 00\nw 30 12 66\nb closing\nw 30 13 77\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(OpenKit(board), nullptr);
    dialogs_.messages.clear();
    dialogs_.onMessage = [&](const std::string&) {
      form_->GetLink()->SetDeviceHandle(nullptr);
      form_->FileExit1Execute();
    };
    Mark();
    if (c.what == std::string("plug-in")) {
      SendPluginScript("w 30 00 00\nw 30 12 66\nb closing\nw 30 13 77\n");
    } else {
      // Its window built: the run is held there.
      auto* lineOut = Find<TScriptButton>(1051);
      ASSERT_NE(lineOut, nullptr);
      ASSERT_NE(lineOut->GetOnWindow(), nullptr);
      Click(lineOut);
    }
    // The window goes at the next turn of the event loop; its image is still there.
    ASSERT_FALSE(form_.isNull());
    EXPECT_EQ(*form_->GetLink()->GetRegisterImage(0x30, 0, 0, 0x12), 0x66);
    EXPECT_NE(*form_->GetLink()->GetRegisterImage(0x30, 0, 0, 0x13), 0x77);
    EXPECT_EQ(dialogs_.messages, std::vector<std::string>{"closing"});
    dialogs_.onMessage = nullptr;
    EXPECT_EQ(LogCount(c.caption + ": stopped, the board window closes"), 1);
    PumpEvents();
    EXPECT_TRUE(form_.isNull());
    if (board) {
      const std::vector<std::string> writes = Writes();
      EXPECT_EQ(std::count(writes.begin(), writes.end(), WriteHex(0x12, 0x66)), 1);
      EXPECT_EQ(std::count(writes.begin(), writes.end(), WriteHex(0x13, 0x77)), 0);
      RemoveBoard("board");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BoardAndNone, HeldScriptsIn, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "OnABoard" : "WithoutABoard"); });

// A readout's or the touch block's set-up script without end: the stream
// starts after the hold, the script stopped there.
class SetUpScripts : public HeldScripts, public ::testing::WithParamInterface<std::tuple<const char*, bool>> {};

TEST_P(SetUpScripts, OneWithoutEndIsStoppedAtTheHoldAndTheStreamStarts) {
  const std::string function = std::get<0>(GetParam());
  const bool board = std::get<1>(GetParam());
  const std::string file = function == "DSVoiceRecordData" ? "QMX7120-P_DSVoiceData.txt"
                           : function == "IN1IN2Data"      ? "QMX7120-P_IN1IN2.txt"
                                                           : "QMX7120-P_NBM1.txt";
  testsupport::WriteFile(dir_.File("Codecs/" + file), kEndless);
  ASSERT_NE(OpenKit(board), nullptr);
  form_->DisplayPlaybackClick();
  TGUIObject* widget = nullptr;
  TBlockDiagram* page = form_->CurrentPage();
  for (unsigned i = 0; i < page->ObjectCount(); ++i)
    if (page->Object(i)->GetFunctionName() == function) widget = page->Object(i);
  ASSERT_NE(widget, nullptr);
  auto streaming = [&] {
    if (auto* readout = dynamic_cast<TDataReadout*>(widget)) return readout->IsStreaming();
    return static_cast<TTouchScreen*>(widget)->IsStreaming();
  };
  Mark();
  RestOn(form_, widget, {});
  ASSERT_TRUE(WaitFor(streaming));
  const std::string log = LogText();
  const size_t stopped = log.find(file + ": stopped at line ");
  ASSERT_NE(stopped, std::string::npos) << log;
  EXPECT_NE(log.find(": it did not end at once", stopped), std::string::npos);
  if (board) EXPECT_GT(Rounds(), 0);
  else EXPECT_TRUE(RoundInImage());
  // It left no window and goes on nowhere.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* command = qobject_cast<TI2CCommand*>(w)) {
      EXPECT_FALSE(command->Running()) << file;
    }
  ExpectNoMoreRounds();
  EXPECT_TRUE(dialogs_.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(EachWidget, SetUpScripts,
                         ::testing::Combine(::testing::Values("DSVoiceRecordData", "IN1IN2Data", "touchscreen"),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) ? "OnABoard" : "WithoutABoard");
                         });

}  // namespace
