// The "Command" window on the offscreen platform: runs, decoding, the log,
// the source generator, files, and a kit script run on an emulated board.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <functional>
#include <numeric>
#include <filesystem>
#include <thread>
#include <tuple>

#include "registers/i2c_command.h"
#include "quillbus/quillbus.h"
#include "tests/link/link_fixture.h"
#include "tests/registers/board_harness.h"
#include "tests/registers/script_recorder.h"
#include "tests/registers/ui_support.h"
#include "tests/support/script_timing.h"
#include "tests/support/test_support.h"

using regtest::Recorder;
using Lines = std::vector<std::string>;

namespace {

// The separator the window puts after each decoded block. It is taken from the class so that the
// expectations follow any change to it.
const std::string kDash = TI2CCommand::kDashLine;

// Two uppercase hex digits for a byte, for example 16 gives "10" and 0xAB gives "AB". Larger
// values give more digits.
std::string Hex(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02X", v);
  return b;
}

// "#% 30 p0 r16 = 01" for every described byte.
void Describe(void*, std::vector<std::string>& lines, int device, int page, int reg, int value) {
  // The decode callback given to the window. Device and value are printed in hex, but page and
  // register in decimal, which is why a write at register 0x10 shows as r16.
  lines.push_back("#% " + Hex(device) + " p" + std::to_string(page) + " r" + std::to_string(reg) + " = " + Hex(value));
}

// The text the Log callback hands over on each GetLog click, as a fresh heap copy. A null here
// makes the callback return null.
const char* logText = nullptr;
char* Log(void*) { return logText ? strdup(logText) : nullptr; }

class CommandWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // Dialogs are routed to the recorder before the window exists, and TearDown destroys the
    // window before unrouting them, so no message the window shows goes to a real dialog.
    SetDialogs(&dialogs_);
    window_ = std::make_unique<TI2CCommand>(nullptr);
    // All six callbacks are given. DecodingButtonsNeedADecodeCallback shows what passing only the
    // transfer callback hides.
    window_->SetCallbacks(&recorder_, Recorder::Transfer, Recorder::Bits, Describe, Recorder::Page, Log);
  }
  void TearDown() override {
    window_.reset();
    SetDialogs(nullptr);
  }
  // Runs with the Run button, tick by tick, until the run ends.
  int RunToEnd() {
    // The test drives the timer's handler by hand instead of the event loop. The 1000-tick cap
    // makes a run that never ends fail the test rather than hang it.
    window_->Run->click();
    int ticks = 0;
    while (window_->Running() && ticks < 1000) {
      window_->RunScriptTimer();
      ++ticks;
    }
    return ticks;
  }

  regtest::TestDialogs dialogs_;
  Recorder recorder_;
  std::unique_ptr<TI2CCommand> window_;
};

TEST_F(CommandWindow, DecodingDescribesEachWriteBlockAndIsRepeatable) {
  window_->SetCommandLines({"w 30 10 01 02 03", "r 30 00 01"});
  window_->CommandDecode->click();
  // The first result is kept so that a second decoding can be shown to replace the earlier decoded
  // lines rather than add to them. Three data bytes at 0x10 give registers 16, 17 and 18, and the
  // read line gets no description.
  const Lines once = window_->CommandLines();
  EXPECT_EQ(once, (Lines{"w 30 10 01 02 03", "#% 30 p0 r16 = 01", "#% 30 p0 r17 = 02", "#% 30 p0 r18 = 03", kDash,
                         "r 30 00 01"}));
  window_->CommandDecode->click();
  EXPECT_EQ(window_->CommandLines(), once);
  // Decoding never reaches the board.
  EXPECT_TRUE(recorder_.transfers.empty());
  // Clearing removes only the "#%" and separator lines, leaving the script as it was typed.
  window_->CommandClearDecoded->click();
  EXPECT_EQ(window_->CommandLines(), (Lines{"w 30 10 01 02 03", "r 30 00 01"}));
}

TEST_F(CommandWindow, WritesOfRegisterZeroSelectTheDecodedPage) {
  window_->SetCommandLines({"w 30 05 AA", "w 30 00 01", "w 30 05 BB"});
  window_->CommandDecode->click();
  const Lines once = window_->CommandLines();
  // "w 30 00 01" writes register 0 and moves the decoding to page 1, so it is described as p1 r0,
  // and the next write to register 5 is described on page 1.
  EXPECT_EQ(once, (Lines{"w 30 05 AA", "#% 30 p0 r5 = AA", kDash, "w 30 00 01", "#% 30 p1 r0 = 01", kDash,
                         "w 30 05 BB", "#% 30 p1 r5 = BB", kDash}));
  // The second decoding starts on page 0 again.
  window_->CommandDecode->click();
  EXPECT_EQ(window_->CommandLines(), once);
}

TEST_F(CommandWindow, DecodingMarksSyntaxErrors) {
  window_->SetCommandLines({"  w 30 10  ", "w 30 11 01"});
  window_->CommandDecode->click();
  // The line with no data is trimmed to "w 30 10" and gets a "#%Syntax Error" line before it but
  // no separator. Decoding then goes on with the next line.
  EXPECT_EQ(window_->CommandLines(),
            (Lines{"#%Syntax Error", "w 30 10", "w 30 11 01", "#% 30 p0 r17 = 01", kDash}));
}

TEST_F(CommandWindow, ReadDecodingFollowsTheReadHeaders) {
  std::string data = "  ";
  for (int i = 0; i < 16; ++i) data += Hex(i) + " ";
  // The first header reads 0x10, that is 16 bytes, from register 0 on page 2. The second header
  // reads 0 bytes and so gets a separator with no descriptions. The blank and comment lines
  // between them are kept.
  window_->SetReadDataLines({"r 30 00 10, Page = 2:", data, "  ", "#comment", "r 30 10 00, Page = 0:"});
  window_->ReadDecode->click();
  Lines expected{"r 30 00 10, Page = 2:", data};
  for (int i = 0; i < 16; ++i) expected.push_back("#% 30 p2 r" + std::to_string(i) + " = " + Hex(i));
  expected.insert(expected.end(), {kDash, "  ", "#comment", "r 30 10 00, Page = 0:", kDash});
  EXPECT_EQ(window_->ReadDataLines(), expected);
  window_->ReadClearDecoded->click();
  EXPECT_EQ(window_->ReadDataLines(), (Lines{"r 30 00 10, Page = 2:", data, "  ", "#comment", "r 30 10 00, Page = 0:"}));
}

TEST_F(CommandWindow, ReadDecodingOfWhatARunPrinted) {
  // The recorder answers registers 0 to 17 with 0xA0 to 0xB1 and reports page 4, which the printed
  // header takes.
  for (int i = 0; i < 18; ++i) recorder_.registers[i] = uint8_t(0xA0 + i);
  recorder_.page = 4;
  window_->Command->setText("r 30 00 12");
  window_->Execute->click();
  window_->ReadDecode->click();
  const Lines lines = window_->ReadDataLines();
  // Reading 0x12, that is 18 bytes, prints 16 bytes on one data line and 2 on the next, so the
  // output is header, two data lines, 18 descriptions and one separator, 22 lines in all.
  ASSERT_EQ(lines.size(), 3u + 18u + 1u);
  EXPECT_EQ(lines[0], "r 30 00 12, Page = 4:");
  EXPECT_EQ(lines[2], "  B0 B1 ");
  EXPECT_EQ(lines[3], "#% 30 p4 r0 = A0");
  EXPECT_EQ(lines[21], kDash);
}

TEST_F(CommandWindow, ReadDecodingStopsAtANumberThatDoesNotConvert) {
  const Lines before{"r 30 00 02, Page = 0:", "  zz 01 "};
  window_->SetReadDataLines(before);
  window_->ReadDecode->click();
  EXPECT_EQ(dialogs_.messages, Lines{"'zz' is not a valid integer value"});
  EXPECT_EQ(dialogs_.warnings, dialogs_.messages);
  // One value that does not convert leaves the whole text untouched, with no part of the decoding
  // applied.
  EXPECT_EQ(window_->ReadDataLines(), before);
}

TEST_F(CommandWindow, DecodingButtonsNeedADecodeCallback) {
  // Passing only the transfer callback hides the decoding buttons, GetLog and GenSrc, but not Run.
  window_->SetCallbacks(&recorder_, Recorder::Transfer);
  for (QPushButton* b : {window_->CommandDecode, window_->CommandClearDecoded, window_->ReadDecode,
                         window_->ReadClearDecoded})
    EXPECT_TRUE(b->isHidden()) << b->objectName().toStdString();
  EXPECT_TRUE(window_->GetLog->isHidden());
  EXPECT_TRUE(window_->GenSrc->isHidden());
  EXPECT_FALSE(window_->Run->isHidden());
}

TEST_F(CommandWindow, GetLogAppendsEachLine) {
  window_->SetCommandLines({"w 30 10 01"});
  logText = "first line\nsecond line";
  window_->GetLog->click();
  logText = "third\r\n";
  window_->GetLog->click();
  logText = nullptr;
  window_->GetLog->click();
  // Both "\n" and "\r\n" break lines, a trailing break adds no empty line, and a null log adds
  // nothing.
  EXPECT_EQ(window_->CommandLines(), (Lines{"w 30 10 01", "first line", "second line", "third"}));
}

TEST_F(CommandWindow, GenSrcWritesTheScriptsWritesAsCSource) {
  testsupport::TempDir dir;
  const auto previous = std::filesystem::current_path();
  // GenSrc writes into the working directory, so the test moves into a temporary one and moves
  // back afterwards.
  std::filesystem::current_path(dir.path());
  testsupport::LogCapture log;
  // The poll would wait for ever on a board; here it reads once. The s line
  // is written back with its set bits (the read gives nothing to keep).
  window_->SetCommandLines({"w 30 10 AB CD", "r 30 00 01", "f 30 05 1XXXXXXX -1", "g 1 1", "s 30 05 XXXX0101"});
  window_->GenSrc->click();
  std::filesystem::current_path(previous);

  // The writes to 0x10 and 0x11 appear as registers 016 and 017. The s line adds register 005 with
  // its set bits, giving 0x05. The block after them is fixed text, and its mixed "\r\n" and "\n"
  // endings are compared exactly.
  const std::string expected =
      "const QMX7440_VRA5520_REG_T __packed pFixedCfgRegs[] AT(FIXED_REGS_ADDR) = {\r\n"
      "  {016, 0xAB},\r\n"
      "  {017, 0xCD},\r\n"
      "  {005, 0x05},\r\n"
      "  // VRA5520\n  { 0x01, 0xC0 }, // Enable both amps, stereo headphone mode, not shutdown\n"
      "  { 0x02, 0x1A }  // Unmute and set volume\n};\n\n\r\n"
      "const IXD_CMD_T __packed pFixedCfgRegsCmdList[] = {\r\n"
      "  { QMX7440_I2C_ADDR, sizeof(QMX7440_VRA5520_REG_T), FIXED_REGS_ADDR + 0},\r\n"
      "  { QMX7440_I2C_ADDR, sizeof(QMX7440_VRA5520_REG_T), FIXED_REGS_ADDR + 1},\r\n"
      "  { QMX7440_I2C_ADDR, sizeof(QMX7440_VRA5520_REG_T), FIXED_REGS_ADDR + 2},\r\n"
      "  { VRA5520_I2C_ADDR, sizeof(QMX7440_VRA5520_REG_T), FIXED_REGS_ADDR + 3 },\n"
      "  { VRA5520_I2C_ADDR, sizeof(QMX7440_VRA5520_REG_T), FIXED_REGS_ADDR + 4 },\n"
      "  { VRA5520_I2C_ADDR, sizeof(QMX7440_VRA5520_REG_T), 0x0000               }\n};\n\r\n";
  EXPECT_EQ(testsupport::ReadFile(dir.File("GenSrc.c")), expected);
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_TRUE(dialogs_.messages.empty());
  // Nothing reached the owner: no transfer, no board bits.
  EXPECT_TRUE(recorder_.transfers.empty());
  EXPECT_TRUE(recorder_.bits.empty());
  // The owner's transfer callback is back.
  window_->Command->setText("w 30 10 01");
  window_->Execute->click();
  // After GenSrc, a typed line reaches the recorder again, so GenSrc put back the transfer
  // callback it had replaced.
  EXPECT_EQ(recorder_.transfers, Lines{"W 30 10 [01] last=1"});

  // A file that cannot be written is told.
  std::filesystem::remove(dir.File("GenSrc.c"));
  // A directory in place of GenSrc.c makes opening it for writing fail.
  std::filesystem::create_directory(dir.File("GenSrc.c"));
  std::filesystem::current_path(dir.path());
  window_->GenSrc->click();
  std::filesystem::current_path(previous);
  ASSERT_EQ(dialogs_.warnings.size(), 1u);
  // The warning begins with the file's name, and the same text goes to the log.
  EXPECT_EQ(dialogs_.warnings[0].rfind("Cannot write GenSrc.c: ", 0), 0u) << dialogs_.warnings[0];
  EXPECT_TRUE(log.Contains(dialogs_.warnings[0]));
}

TEST_F(CommandWindow, RunDisablesTheControlsAndStopRestoresThem) {
  // Ten comment lines keep the run going past the first click without any tick being served.
  window_->SetCommandLines(Lines(10, "c x"));
  window_->Run->click();
  EXPECT_EQ(window_->Run->text(), "Stop");
  EXPECT_TRUE(window_->RunScript->isActive());
  EXPECT_FALSE(window_->ProgressBar->isHidden());
  for (QWidget* w : std::initializer_list<QWidget*>{window_->Execute, window_->Open, window_->Save,
                                                    window_->CommandBuffer, window_->Record, window_->ClearReadData,
                                                    window_->ClearCommandBuffer, window_->GetLog, window_->GenSrc,
                                                    window_->CommandDecode, window_->CommandClearDecoded,
                                                    window_->ReadDecode, window_->ReadClearDecoded})
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  // A second click on Run stops the run without any tick and restores the controls.
  window_->Run->click();
  EXPECT_EQ(window_->Run->text(), "Run");
  EXPECT_FALSE(window_->RunScript->isActive());
  EXPECT_TRUE(window_->ProgressBar->isHidden());
  EXPECT_TRUE(window_->Execute->isEnabled());
  EXPECT_TRUE(window_->CommandBuffer->isEnabled());
}

TEST_F(CommandWindow, TwoHundredFiftyLinesRunInThreeTicks) {
  // With the tick time fixed by ScriptTickTime, each tick runs 100 lines, so the 250 comment
  // lines, one read-data line each, show as 100, 200 and then 250.
  const testsupport::ScriptTickTime time;
  window_->SetCommandLines(Lines(250, "c n"));
  window_->Run->click();
  std::vector<size_t> seen;
  for (int i = 0; i < 3; ++i) {
    window_->RunScriptTimer();
    seen.push_back(window_->ReadDataLines().size());
  }
  EXPECT_EQ(seen, (std::vector<size_t>{100, 200, 250}));
  EXPECT_EQ(window_->Run->text(), "Run");
  EXPECT_EQ(recorder_.transfers, Lines{"R 30 00 n1 last=1"});
}

TEST_F(CommandWindow, TheProgressBarIsPaintedByTheEventLoopNotInATick) {
  // Counts paint events on the progress bar without filtering any out.
  struct Paints : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      count += event->type() == QEvent::Paint;
      return false;
    }
  } paints;
  // Half of it, a pause longer than the time between two reports, the other half.
  Lines script(500, "w 30 10 01");
  script.push_back("d " + std::to_string(CommandScript::kProgressMs + 50));
  // The script is 500 writes, one delay longer than a progress report interval, and 500 more
  // writes, 1001 lines in all. The delay makes a report fall near the halfway point, hence at
  // least 49.
  script.resize(1001, "w 30 10 01");
  window_->SetCommandLines(script);
  window_->show();
  window_->Run->click();
  // Pending paints from show() are handled before the filter is installed, so they are not
  // counted.
  regtest::PumpEvents();
  window_->ProgressBar->installEventFilter(&paints);
  int inTicks = 0;
  while (window_->Running() && window_->ProgressBar->value() == 0) {
    const int before = paints.count;
    window_->RunScriptTimer();
    inTicks += paints.count - before;
  }
  ASSERT_TRUE(window_->Running());
  EXPECT_GE(window_->ProgressBar->value(), 49);
  // A tick only sets the bar's value; the paint waits for the event loop, which pumping then
  // serves.
  EXPECT_EQ(inTicks, 0);
  regtest::PumpEvents();
  EXPECT_GT(paints.count, 0);
  window_->Run->click();
}

TEST_F(CommandWindow, AFailedLineIsReportedAndSelected) {
  window_->setWindowTitle("Command QMX7XXXEVM");
  window_->SetCommandLines({"w 30 10 01", "c a", "c b", "w 30 11 02", "  > zz"});
  RunToEnd();
  // The message quotes the failing script line as written, with its line number and the window
  // title as the source. Only the first write reached the recorder: the write on the fourth script
  // line did not go out before the fifth line failed.
  EXPECT_EQ(dialogs_.messages,
            Lines{"Error, line = 5,   > zz\n\r\n\rSource File = Command QMX7XXXEVM"});
  EXPECT_EQ(window_->CommandBuffer->textCursor().selectedText().toStdString(), "  > zz");
  EXPECT_EQ(recorder_.transfers, Lines{"W 30 10 [01] last=0"});
  EXPECT_EQ(window_->Run->text(), "Run");
}

TEST_F(CommandWindow, RunsStayStoppable) {
  window_->SetCommandLines({":L -1", "c x", ":L"});
  window_->Run->click();
  // ":L -1" loops without end, so after three ticks the timer is still active, and only Run can
  // end the run.
  for (int i = 0; i < 3; ++i) window_->RunScriptTimer();
  EXPECT_TRUE(window_->RunScript->isActive());
  window_->Run->click();
  EXPECT_FALSE(window_->Running());

  window_->SetCommandLines({"d 100000", "w 30 10 01"});
  window_->Run->click();
  window_->RunScriptTimer();
  EXPECT_TRUE(window_->RunScript->isActive());
  // A long delay is waited out by setting the timer's interval, not by sleeping in the tick.
  // Stopping during the delay keeps the write after it from running.
  EXPECT_GT(window_->RunScript->interval(), 1000);
  window_->Run->click();
  EXPECT_FALSE(window_->Running());
  EXPECT_TRUE(recorder_.transfers.empty());

  // Synchronously nothing could stop it: refused as a failed line.
  window_->SetCommandLines({":L -1", "c x", ":L"});
  // RunSync has no Stop to end an endless loop, so it refuses the loop as a failed first line.
  window_->RunSync();
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_EQ(dialogs_.messages[0].rfind("Error, line = 1, :L -1", 0), 0u);
}

TEST_F(CommandWindow, ADelayOnTheLastLineWaitsBeforeTheEndOfTheRun) {
  window_->SetCommandLines({"w 30 10 01", "d 100000"});
  window_->Run->click();
  window_->RunScriptTimer();
  EXPECT_TRUE(window_->Running());
  // The write already went out; the run stays alive until the delay has passed.
  EXPECT_GT(window_->RunScript->interval(), 1000);
  EXPECT_EQ(recorder_.transfers, Lines{"W 30 10 [01] last=1"});
}

TEST_F(CommandWindow, AHugeSynchronousLoopEndsAndReadDataStaysBounded) {
  testsupport::LogCapture log;
  window_->Script().SetFileName("init.cfg");
  // More lines than ReadData keeps: the newest stay.
  window_->SetCommandLines({":L 5999", "c x", ":L", "c last"});
  window_->RunSync();
  EXPECT_EQ(window_->ReadData->document()->blockCount(), TI2CCommand::kReadDataLines);
  EXPECT_EQ(window_->ReadDataLines().back(), "#last");

  // A 30 ms budget ends the endless loop without a message box. The log names the elapsed time,
  // the line and the file set above.
  window_->Script().SetSyncBudget(std::chrono::milliseconds(30));
  window_->SetCommandLines({":L 99999999", "c x", ":L"});
  window_->RunSync();
  EXPECT_FALSE(window_->Script().Synchronous());
  EXPECT_LE(window_->ReadData->document()->blockCount(), TI2CCommand::kReadDataLines);
  EXPECT_TRUE(dialogs_.messages.empty());
  bool logged = false;
  for (const std::string& line : log.Lines())
    logged |= line.rfind("Script stopped after 0.03 s, line = ", 0) == 0 &&
              line.find("(Source File = init.cfg)") != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST_F(CommandWindow, RunSyncShowsBreaksAndRunsToTheEnd) {
  window_->SetCommandLines({"b", "w 30 10 01", "c done"});
  window_->RunSync();
  // A bare "b" shows "break", and the run then carries on to the end.
  EXPECT_EQ(dialogs_.messages, Lines{"break"});
  EXPECT_EQ(recorder_.transfers, (Lines{"W 30 10 [01] last=1", "R 30 00 n1 last=1"}));
  EXPECT_EQ(window_->ReadDataLines(), Lines{"#done"});
  EXPECT_TRUE(window_->ProgressBar->isHidden());
  EXPECT_FALSE(window_->Script().Synchronous());
}

TEST_F(CommandWindow, RunSyncForEndsAScriptWithinItsHoldAsRunSyncDoes) {
  // The scripts cover comments, continuations, delays, set and poll lines, loops, bits, breaks, a
  // failing line, a trailing delay and a run of several ticks. A held run must leave exactly what
  // RunSync leaves.
  const std::vector<Lines> scripts = {
      {"# Init script of the QMX7XXX diagram pages: start on page 0.", "w 30 00 00"},
      {"w 30 10 01 02", "> 03", "d 2", "s 30 05 XXXX0001", "f 30 05 XXXXXXX1 100", "r 30 10 03", "c done"},
      {":L 2", "w 30 10 01", "r 30 10 01", ":L", "g 4 1", "b hello", "w 30 11 02"},
      {"w 30 10 01", "x 1", "w 30 11 02"},
      {"w 30 10 01", "d 1"},
      Lines(250, "c n"),
  };
  for (const Lines& script : scripts) {
    auto run = [&](bool held) {
      // Recorder, messages and read data are reset before each run so that the two tuples compare
      // only that run's effects.
      recorder_ = Recorder{};
      dialogs_.messages.clear();
      window_->SetCommandLines(script);
      window_->SetReadDataLines({});
      if (held) EXPECT_TRUE(window_->RunSyncFor(std::chrono::seconds(20))) << script[0];
      else window_->RunSync();
      EXPECT_FALSE(window_->Running()) << script[0];
      EXPECT_FALSE(window_->Script().Synchronous()) << script[0];
      EXPECT_TRUE(window_->ProgressBar->isHidden()) << script[0];
      EXPECT_EQ(window_->Run->text(), "Run") << script[0];
      return std::make_tuple(recorder_.transfers, recorder_.bits, window_->ReadDataLines(), dialogs_.messages);
    };
    const auto held = run(true);
    EXPECT_EQ(held, run(false)) << script[0];
  }
}

TEST_F(CommandWindow, RunSyncForHandsARunNotEndedToTheTimerWhereItIs) {
  // A loop without end may run now: Stop can end it. A hold of nothing
  // ends within its first line.
  window_->SetCommandLines({"w 30 10 01", ":L -1", "c x", ":L"});
  // A hold of zero runs the write and stops at the loop. The run is handed to the timer, and no
  // read line exists until the ticks run the loop's comments.
  EXPECT_FALSE(window_->RunSyncFor(std::chrono::milliseconds(0)));
  EXPECT_TRUE(window_->isVisible());
  EXPECT_TRUE(window_->ShownForHandOver());
  EXPECT_EQ(window_->Run->text(), "Stop");
  EXPECT_TRUE(window_->RunScript->isActive());
  EXPECT_FALSE(window_->Execute->isEnabled());
  EXPECT_FALSE(window_->ProgressBar->isHidden());
  EXPECT_TRUE(window_->ReadDataLines().empty());
  for (int i = 0; i < 3; ++i) window_->RunScriptTimer();
  EXPECT_GT(window_->ReadDataLines().size(), 0u);
  // The line before the loop ran once, in the hold.
  EXPECT_EQ(recorder_.transfers, Lines{"W 30 10 [01] last=0"});
  window_->Stop();
  EXPECT_FALSE(window_->Running());
  EXPECT_EQ(window_->Run->text(), "Run");
  EXPECT_TRUE(window_->Execute->isEnabled());
  EXPECT_TRUE(dialogs_.messages.empty());

  // A delay goes on waiting on the timer.
  window_->SetCommandLines({"w 30 10 01", "d 100000", "w 30 11 02"});
  recorder_.transfers.clear();
  // The hold runs the first write and hands the delay to the timer. Two ticks later the run is
  // still waiting, and the write after the delay has not gone out.
  EXPECT_FALSE(window_->RunSyncFor(std::chrono::milliseconds(0)));
  window_->RunScriptTimer();
  EXPECT_GT(window_->RunScript->interval(), 1000);
  window_->RunScriptTimer();
  EXPECT_TRUE(window_->Running());
  EXPECT_EQ(recorder_.transfers, Lines{"W 30 10 [01] last=0"});
  // Shown already, the window was not shown for this run.
  EXPECT_FALSE(window_->ShownForHandOver());
  window_->Run->click();
  EXPECT_FALSE(window_->Running());
}

TEST_F(CommandWindow, RunSyncForCountsNoTimeInMessageBoxes) {
  // The user reads the message for longer than the hold; what follows it
  // fills a second tick and ends well within the rest of the hold.
  Lines script{"b read me"};
  script.resize(150, "c n");
  window_->SetCommandLines(script);
  dialogs_.onMessage = [] { std::this_thread::sleep_for(std::chrono::milliseconds(400)); };
  EXPECT_TRUE(window_->RunSyncFor(std::chrono::milliseconds(200)));
  EXPECT_FALSE(window_->Running());
  // 150 lines minus the break line leave 149 comment lines.
  EXPECT_EQ(window_->ReadDataLines().size(), 149u);
}

class HeldRuns : public CommandWindow {
 protected:
  bool OffersStop() const {
    // All the signs of a run handed to the timer: the window is shown, the run is going, Stop is
    // offered and Execute is disabled.
    return window_->isVisible() && window_->Running() && window_->Run->text() == "Stop" &&
           window_->RunScript->isActive() && !window_->Execute->isEnabled();
  }
  // Pumps events until `done`, with a generous bound.
  bool WaitFor(const std::function<bool()>& done) {
    return testsupport::WaitUntil(
        [&] {
          // Runs on the timer advance only through the event loop, so it is pumped on each check.
          regtest::PumpEvents();
          return done();
        },
        std::chrono::seconds(30));
  }
  // What the held runs ask to sleep, each sleep short so that the hold's
  // own clock decides when it ends; tests set the hold they need.
  testsupport::WatchedSleeps sleeps_;
  testsupport::ScriptHold hold_{CommandScript::DefaultHold()};
};

TEST_F(HeldRuns, ADelayLongerThanWhatIsLeftOfTheHoldSleepsOnlyThat) {
  window_->SetCommandLines({"d 100000", "w 30 10 01"});
  EXPECT_FALSE(window_->RunSyncFor(std::chrono::milliseconds(50)));
  ASSERT_FALSE(sleeps_.Asked().empty());
  // The hold has 50 ms, so no single sleep asked for is longer than that, although the delay asks
  // for far more.
  EXPECT_LE(sleeps_.Most(), 50);
  // The rest of the delay waits on the timer; the line after it has not run.
  EXPECT_TRUE(OffersStop());
  EXPECT_GT(window_->RunScript->interval(), 1000);
  EXPECT_TRUE(recorder_.transfers.empty());
  window_->Stop();
}

TEST_F(HeldRuns, RunsWithinOneBudgetHoldItsTimeInAll) {
  window_->SetCommandLines({"d 100000"});
  TI2CCommand second(nullptr);
  second.SetCallbacks(&recorder_, Recorder::Transfer);
  second.SetCommandLines({"d 100000"});
  // Sleeping what they ask, the runs ask for no more than the budget in all.
  sleeps_.SetLongest(std::chrono::milliseconds(-1));
  {
    // Both runs draw on the same 60 ms, so the second gets only what the first left.
    ScriptHoldBudget budget(std::chrono::milliseconds(60));
    EXPECT_FALSE(window_->RunSyncFor(std::chrono::seconds(1)));
    EXPECT_FALSE(second.RunSyncFor(std::chrono::seconds(1)));
  }
  // The two holds shared the 60 ms: each alone would have slept a second.
  EXPECT_LE(sleeps_.All(), 60);
  EXPECT_TRUE(window_->Running());
  EXPECT_TRUE(second.Running());
  window_->Stop();
  second.Stop();
  // Outside the budget a hold has its own time again.
  sleeps_.Clear();
  window_->SetCommandLines({"d 100000"});
  // Outside any budget, the 40 ms hold sleeps again.
  EXPECT_FALSE(window_->RunSyncFor(std::chrono::milliseconds(40)));
  EXPECT_GT(sleeps_.All(), 0);
  window_->Stop();
}

TEST_F(HeldRuns, HoldsUnderANestedBudgetSpendTheOuterOneToo) {
  TI2CCommand second(nullptr);
  second.SetCallbacks(&recorder_, Recorder::Transfer);
  sleeps_.SetLongest(std::chrono::milliseconds(-1));
  {
    // An opening's budget, and inside it a click's of its own.
    ScriptHoldBudget outer(std::chrono::milliseconds(60));
    {
      // The inner budget of a second cannot give more than the outer 60 ms has left, so the total
      // sleep stays within 60.
      ScriptHoldBudget inner(std::chrono::seconds(1));
      window_->SetCommandLines({"d 100000"});
      EXPECT_FALSE(window_->RunSyncFor(std::chrono::seconds(1)));
    }
    // The inner hold took what the outer budget had.
    second.SetCommandLines({"d 100000"});
    EXPECT_FALSE(second.RunSyncFor(std::chrono::seconds(1)));
  }
  EXPECT_GT(sleeps_.All(), 0);
  EXPECT_LE(sleeps_.All(), 60);
  window_->Stop();
  second.Stop();
}

TEST_F(HeldRuns, ATypedDelayOrPollGoesOnOnTheTimerAndStopEndsIt) {
  // A hold of 20 ms makes the clicks return quickly with the line still going.
  CommandScript::SetDefaultHold(std::chrono::milliseconds(20));
  window_->show();
  const struct {
    const char* line;
    bool delay;
  } cases[] = {{"d 100000", true}, {"f 30 05 1XXXXXXX -1", false}};
  for (const auto& c : cases) {
    recorder_ = Recorder{};
    window_->Command->setText(c.line);
    QTest::mouseClick(window_->Execute, Qt::LeftButton);
    // The click returned with the line going on.
    ASSERT_TRUE(OffersStop()) << c.line;
    EXPECT_LE(sleeps_.Most(), 20) << c.line;
    // A timer is served meanwhile; a poll goes on reading.
    bool served = false;
    // A zero-time timer firing shows that the event loop is served during the line; for the poll,
    // more than two further reads show it is still polling.
    QTimer::singleShot(0, [&] { served = true; });
    const size_t reads = recorder_.transfers.size();
    ASSERT_TRUE(WaitFor([&] { return served && (c.delay || recorder_.transfers.size() > reads + 2); })) << c.line;
    EXPECT_TRUE(OffersStop()) << c.line;
    QTest::mouseClick(window_->Run, Qt::LeftButton);
    EXPECT_FALSE(window_->Running()) << c.line;
    EXPECT_EQ(window_->Run->text(), "Run") << c.line;
    EXPECT_TRUE(window_->Execute->isEnabled()) << c.line;
    const std::vector<std::string> after = recorder_.transfers;
    regtest::PumpEvents();
    // Pumping after Stop adds no transfer, so nothing of the stopped line is left on the timer.
    EXPECT_EQ(recorder_.transfers, after) << c.line;
  }
  EXPECT_TRUE(dialogs_.messages.empty());

  // A poll that the board answers later ends by itself, and the next typed
  // line runs at once.
  recorder_ = Recorder{};
  window_->Command->setText("f 30 05 1XXXXXXX -1");
  window_->Execute->click();
  ASSERT_TRUE(window_->Running());
  // Setting bit 7 makes register 5 match 1XXXXXXX, so the poll ends by itself after its next read.
  recorder_.registers[5] = 0x80;
  ASSERT_TRUE(WaitFor([&] { return !window_->Running(); }));
  EXPECT_EQ(recorder_.transfers.back(), "R 30 05 n1 last=0");
  window_->Command->setText("w 30 10 01");
  window_->Execute->click();
  EXPECT_FALSE(window_->Running());
  EXPECT_EQ(recorder_.transfers.back(), "W 30 10 [01] last=1");
  // A short delay ends within the hold, as it always did.
  window_->Command->setText("d 5");
  window_->Execute->click();
  EXPECT_FALSE(window_->Running());
}

TEST_F(HeldRuns, GenSrcWaitsForNoDelayAndWritesNothingOfARunWithoutEnd) {
  CommandScript::SetDefaultHold(std::chrono::milliseconds(50));
  testsupport::TempDir dir;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  testsupport::LogCapture log;
  window_->SetCommandLines({"w 30 10 01", "d 100000", "w 30 11 02"});
  // GenSrc asks for no sleep for the long delay, yet the source has both writes.
  window_->GenSrc->click();
  const std::string source = testsupport::ReadFile("GenSrc.c");
  std::filesystem::remove("GenSrc.c");
  // A loop that would take minutes stops at the hold, not at the run's own
  // longer bound, and half its writes make no source.
  window_->Script().SetSyncBudget(std::chrono::seconds(3));
  // A 3 s budget is set, but the loop stops at the 50 ms hold, and no GenSrc.c is left.
  window_->SetCommandLines({"w 30 10 01", ":L 99999999", "i I", ":L"});
  window_->GenSrc->click();
  const bool written = std::filesystem::exists("GenSrc.c");
  std::filesystem::current_path(previous);
  EXPECT_TRUE(sleeps_.Asked().empty());
  EXPECT_NE(source.find("  {016, 0x01},\r\n  {017, 0x02},"), std::string::npos);
  EXPECT_FALSE(written);
  bool atTheHold = false;
  for (const std::string& line : log.Lines()) atTheHold |= line.rfind("Script stopped after 0.05 s, line = ", 0) == 0;
  EXPECT_TRUE(atTheHold);
  const std::string told = "GenSrc.c is not written: the script did not end in time";
  EXPECT_TRUE(log.Contains(told));
  EXPECT_EQ(dialogs_.warnings, Lines{told});
  EXPECT_TRUE(recorder_.transfers.empty());
  // GenSrc leaves the script's own budget as it was set.
  EXPECT_EQ(window_->Script().SyncBudget(), std::chrono::seconds(3));
}

TEST_F(CommandWindow, ReadDataFollowsItsNewestLineFromItsStart) {
  window_->resize(600, 455);
  const std::string wide(200, 'w');
  for (const bool shown : {false, true}) {
    SCOPED_TRACE(shown ? "shown" : "hidden");
    window_->setVisible(shown);
    window_->SetReadDataLines({});
    // 201 lines wider than the view are printed, both with the window hidden and with it shown.
    window_->SetCommandLines({":L 199", "c " + wide, ":L", "c last " + wide});
    window_->RunSync();
    window_->show();
    regtest::PumpEvents();
    QScrollBar* down = window_->ReadData->verticalScrollBar();
    QScrollBar* across = window_->ReadData->horizontalScrollBar();
    EXPECT_GT(down->maximum(), 0);
    // After the run, the view is at the bottom and at the left edge.
    EXPECT_EQ(down->value(), down->maximum());
    EXPECT_GT(across->maximum(), 0);
    EXPECT_EQ(across->value(), across->minimum());
    // The newest line is in view.
    const QTextBlock last = window_->ReadData->document()->lastBlock();
    EXPECT_EQ(last.text().toStdString(), "#last " + wide);
    // A point near the bottom of the viewport lies on the last block or the one before it.
    EXPECT_TRUE(window_->ReadData->cursorForPosition(QPoint(5, window_->ReadData->viewport()->height() - 5))
                    .block()
                    .blockNumber() >= last.blockNumber() - 1);
    // Scrolled back by the user, the view stays where it was.
    down->setValue(0);
    window_->SetCommandLines({"c more"});
    window_->RunSync();
    // A view the user scrolled away from the end is not moved by further output.
    EXPECT_EQ(down->value(), 0);
    window_->hide();
  }
}

TEST_F(CommandWindow, AStopFromAMessageBoxOfTheRunEndsItAfterThatLine) {
  testsupport::LogCapture log;
  window_->setWindowTitle("Init Script: x.cfg");
  window_->SetStopOnClose(true);
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "held" : "on the timer");
    recorder_ = Recorder{};
    dialogs_.messages.clear();
    window_->SetReadDataLines({});
    window_->SetCommandLines({"w 30 10 01", "b stop now", "w 30 11 02", ":L 1000", "c x", ":L"});
    window_->show();
    // The message box's callback closes the window, as a user would during the run.
    dialogs_.onMessage = [this] { window_->close(); };
    if (held) {
      EXPECT_TRUE(window_->RunSyncFor(std::chrono::seconds(20)));
    } else {
      window_->Run->click();
      window_->RunScriptTimer();
    }
    // Nothing after the message's line: its block before it went out, the rest not.
    EXPECT_FALSE(window_->Running());
    EXPECT_EQ(window_->Run->text(), "Run");
    EXPECT_EQ(dialogs_.messages, Lines{"stop now"});
    EXPECT_TRUE(window_->ReadDataLines().empty());
    // The first write went out before the break line; the second write and the loop after it did
    // not run.
    EXPECT_EQ(recorder_.transfers, Lines{"W 30 10 [01] last=0"});
    EXPECT_TRUE(log.Contains("Init Script: x.cfg: the run stopped, its window was closed"));
    log.Clear();
  }

  // A window that does not stop on close keeps its run.
  window_->SetStopOnClose(false);
  window_->SetCommandLines({":L -1", "c x", ":L"});
  dialogs_.onMessage = nullptr;
  window_->show();
  window_->Run->click();
  window_->close();
  // With stop on close turned off, closing leaves the run going, and the last click stops it.
  EXPECT_TRUE(window_->Running());
  window_->Run->click();
}

TEST_F(CommandWindow, ExecuteRunsTheTypedLine) {
  window_->Command->setText("w 30 10 01 02");
  window_->Execute->click();
  EXPECT_EQ(recorder_.transfers, Lines{"W 30 10 [01 02] last=1"});
  window_->Command->setText("g 4 1");
  QTest::mouseClick(window_->Execute, Qt::LeftButton);
  // "g 4 1" reaches the bits callback as "4 on".
  EXPECT_EQ(recorder_.bits, Lines{"4 on"});
  window_->Command->setText("w 30 10");
  window_->Execute->click();
  EXPECT_EQ(dialogs_.messages, Lines{"Error, line = 1, w 30 10\n\r\n\rSource File = Command"});
  EXPECT_EQ(dialogs_.warnings, dialogs_.messages);
  // A huge line is quoted in part only.
  dialogs_.messages.clear();
  window_->Command->setText(QString::fromStdString("w 30 10" + std::string(100000, 'x')));
  window_->Execute->click();
  // The quote keeps 80 characters, "w 30 10" and 73 of the x's, followed by an ellipsis.
  EXPECT_EQ(dialogs_.messages,
            Lines{"Error, line = 1, w 30 10" + std::string(73, 'x') + "\u2026\n\r\n\rSource File = Command"});
}

TEST_F(CommandWindow, OpenAndSave) {
  testsupport::TempDir dir;
  window_->SetCommandLines({"w 30 10 01", "c x"});
  dialogs_.saveFile = dir.File("saved.cfg");
  window_->Save->click();
  // Saved lines end with "\r\n".
  EXPECT_EQ(testsupport::ReadFile(dialogs_.saveFile), "w 30 10 01\r\nc x\r\n");
  EXPECT_EQ(window_->Script().FileName(), dialogs_.saveFile);
  EXPECT_EQ(dialogs_.filters.back(), "Command script files (*.txt, *.cfg)|*.TXT;*.CFG");

  testsupport::WriteFile(dir.File("other.txt"), "r 30 00 01\nc y\n");
  dialogs_.openFile = dir.File("other.txt");
  window_->Open->click();
  EXPECT_EQ(window_->CommandLines(), (Lines{"r 30 00 01", "c y"}));
  EXPECT_EQ(window_->windowTitle().toStdString(), dialogs_.openFile);
  // Opening changes the title to the opened path but keeps the stored name of the saved file.
  EXPECT_EQ(window_->Script().FileName(), dialogs_.saveFile);

  dialogs_.openFile = dir.File("missing.txt");
  window_->Open->click();
  // A missing file leaves the buffer and title as they were.
  EXPECT_EQ(window_->CommandLines(), (Lines{"r 30 00 01", "c y"}));
  EXPECT_EQ(window_->windowTitle().toStdString(), dir.File("other.txt"));

  // Save proposes the stored name.
  window_->Save->click();
  // The first save proposed "untitled.cfg"; this one proposes the name stored by it.
  EXPECT_EQ(dialogs_.proposed, (Lines{"untitled.cfg", dialogs_.saveFile}));

  // A FIFO chosen by mistake holds nothing: the log and a message box say why.
  testsupport::LogCapture log;
  const std::string fifo = dir.File("fifo.cfg");
  dialogs_.saveFile = fifo;
  dialogs_.messages.clear();
  EXPECT_TRUE(testsupport::WritesNothingIntoAFifo(fifo, [&] { window_->Save->click(); }));
  const std::string told = "Cannot write the script file " + fifo + ": not a regular file";
  EXPECT_TRUE(log.Contains(told));
  // The FIFO gets nothing written, and the log and the warning carry the same reason.
  EXPECT_EQ(dialogs_.warnings, Lines{told});
}

// GenSrc writes a name of its own: a link there (planted in the working
// folder) is not written through. A script saved by a name the user picked
// goes through a link there to the file it names.
TEST_F(CommandWindow, OnlyAChosenNameIsWrittenThroughALink) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.File("precious"), "precious\n");
  // GenSrc.c is a link to the file "precious", while chosen.cfg is a link to a file that does not
  // yet exist.
  std::filesystem::create_symlink("precious", dir.File("GenSrc.c"));
  std::filesystem::create_symlink("script.cfg", dir.File("chosen.cfg"));
  testsupport::LogCapture log;
  window_->SetCommandLines({"w 30 10 AB"});
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  window_->GenSrc->click();
  std::filesystem::current_path(previous);
  EXPECT_EQ(testsupport::ReadFile(dir.File("precious")), "precious\n");
  EXPECT_TRUE(log.Contains("Cannot write GenSrc.c: a symbolic link, which is not written through"));

  dialogs_.saveFile = dir.File("chosen.cfg");
  window_->Save->click();
  // Saving under the chosen name creates the link's target and leaves the link in place.
  EXPECT_EQ(testsupport::ReadFile(dir.File("script.cfg")), "w 30 10 AB\r\n");
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("chosen.cfg")));
}

TEST_F(CommandWindow, ALongScriptComesIntoTheBufferAsTheViewNearsItsLines) {
  // Its run below in ticks of 100 lines, however loaded the machine.
  const testsupport::ScriptTickTime time;
  const int shown = TI2CCommand::kShownLines;
  Lines script;
  for (int i = 0; i < 3 * shown + 10; ++i) script.push_back("c " + std::to_string(i));
  window_->SetCommandLines(script);
  QTextDocument* memo = window_->CommandBuffer->document();
  // Only kShownLines blocks are in the buffer, yet CommandLines returns the whole script, and
  // showing the window loads no more.
  EXPECT_EQ(memo->blockCount(), shown);
  EXPECT_EQ(window_->CommandLines(), script);
  window_->show();
  regtest::PumpEvents();
  EXPECT_EQ(memo->blockCount(), shown);

  // An edit, then the view at its end: the next lines come, the view and
  // the edit stay, and an undo takes none of the lines that came.
  QTextCursor(memo).insertText("c first\n");
  QScrollBar* down = window_->CommandBuffer->verticalScrollBar();
  down->setValue(down->maximum());
  // Scrolling to the end after the one-line edit brings in the next kShownLines lines, giving 2 ×
  // shown + 1 blocks, so the view is no longer at the bottom.
  EXPECT_EQ(memo->blockCount(), 2 * shown + 1);
  EXPECT_LT(down->value(), down->maximum());
  window_->CommandBuffer->undo();
  // The cursor taken to the end brings the next lines once, and stays where it was taken.
  window_->CommandBuffer->moveCursor(QTextCursor::End);
  regtest::PumpEvents();
  EXPECT_EQ(memo->blockCount(), 3 * shown + 1);
  // Moving to the end brings one more batch, and the cursor stays on the block it was moved to,
  // block 2 × shown.
  EXPECT_EQ(window_->CommandBuffer->textCursor().blockNumber(), 2 * shown);
  window_->AppendCommandLine("c appended");
  Lines expected{"c first"};
  expected.insert(expected.end(), script.begin(), script.end());
  expected.push_back("c appended");
  EXPECT_EQ(window_->CommandLines(), expected);

  // A run runs every line; a failed one far down is brought in and selected.
  script[size_t(3 * shown + 5)] = "x bad";
  window_->SetCommandLines(script);
  RunToEnd();
  EXPECT_EQ(window_->ReadDataLines().size(), size_t(3 * shown + 5));
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_EQ(dialogs_.messages[0].rfind("Error, line = " + std::to_string(3 * shown + 6) + ", x bad", 0), 0u);
  EXPECT_EQ(window_->CommandBuffer->textCursor().selectedText().toStdString(), "x bad");
  EXPECT_EQ(window_->CommandLines(), script);

  window_->ClearCommandBuffer->click();
  EXPECT_TRUE(window_->CommandLines().empty());
}

TEST_F(CommandWindow, LoadScriptKeepsTheCaption) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.File("s.cfg"), "w 30 10 01\r\n");
  EXPECT_TRUE(window_->LoadScript(dir.File("s.cfg")));
  EXPECT_EQ(window_->CommandLines(), Lines{"w 30 10 01"});
  EXPECT_EQ(window_->windowTitle(), "Command");
  testsupport::LogCapture log;
  EXPECT_FALSE(window_->LoadScript(dir.File("none.cfg")));
  // A failed load empties the buffer, and the log quotes the system's reason.
  EXPECT_TRUE(window_->CommandLines().empty());
  EXPECT_TRUE(log.Contains("Cannot open the script file \"" + dir.File("none.cfg") + "\": No such file or directory"));
  // /dev/zero is not a regular file, so it is refused before any read.
  EXPECT_FALSE(window_->LoadScript("/dev/zero"));  // endless: refused, not read
  EXPECT_TRUE(log.Contains("Cannot open the script file \"/dev/zero\": not a regular file"));
}

TEST_F(CommandWindow, ResizeSplitsTheWindowBetweenTheGroups) {
  window_->show();
  window_->resize(1000, 600);
  regtest::PumpEvents();
  // The exact geometry pins the two groups side by side at equal width, so any change in margins
  // or splitting shows here.
  EXPECT_EQ(window_->CommandBufferGroup->geometry(), QRect(6, 6, 485, 530));
  EXPECT_EQ(window_->ReadDataGroup->geometry(), QRect(497, 6, 485, 530));
  EXPECT_EQ(window_->ProgressBar->width(), 235);
}

// A kit script through a command window bound to an emulated board.
class CommandWindowOnBoard : public LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    SetDialogs(&dialogs_);
    // The emulated board answers at 0x30 on the link that the harness uses.
    link_->AddDevice(0x30, 0, 256);
    harness_.link = link_.get();
    window_ = std::make_unique<TI2CCommand>(nullptr);
    window_->SetCallbacks(&harness_, regtest::BoardHarness::BlockTransfer, regtest::BoardHarness::ScriptGPIO,
                          regtest::BoardHarness::ScriptDecode, regtest::BoardHarness::ScriptPageQuery,
                          regtest::BoardHarness::ScriptLog);
  }
  void TearDown() override {
    window_.reset();
    SetDialogs(nullptr);
    LinkFixture::TearDown();
  }
  // Reads a register straight from the emulator, bypassing the window.
  int Reg(int page, int reg) { return QuillbusGetRegister(0, 0x30, 0, page, reg); }

  regtest::TestDialogs dialogs_;
  regtest::BoardHarness harness_;
  std::unique_ptr<TI2CCommand> window_;
};

TEST_F(CommandWindowOnBoard, KitScriptSetsTheCodec) {
  // These presets make the script's effect visible: 0x40 ends at 0, and 0x1E ends at 0x85, its
  // earlier 0x05 kept beside bit 7.
  QuillbusSetRegister(0, 0x30, 0, 0, 0x40, 0xFF);
  QuillbusSetRegister(0, 0x30, 0, 0, 0x1E, 0x05);
  ASSERT_TRUE(window_->LoadScript(std::string(PALISAR_SOURCE_DIR) + "/boards/QMX7XXX/Playback.cfg"));
  window_->Run->click();
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    regtest::PumpEvents();
    return !window_->Running();
  }));
  EXPECT_TRUE(dialogs_.messages.empty());
  const std::vector<int> expected{0x03, 0x91, 0x08, 0x07, 0x80};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Reg(0, 4 + i), expected[size_t(i)]) << i;
  EXPECT_EQ(Reg(0, 0x0B), 0x82);
  EXPECT_EQ(Reg(0, 0x0C), 0x88);
  EXPECT_EQ(Reg(0, 0x0D), 0x00);
  EXPECT_EQ(Reg(0, 0x0E), 0x80);
  EXPECT_EQ(Reg(0, 0x1E), 0x85);
  EXPECT_EQ(Reg(0, 0x40), 0x00);
  EXPECT_EQ(Reg(0, 0x01), 0x00);
  EXPECT_EQ(QuillbusGetSelectedPage(0, 0x30), 0);

  const Lines read = window_->ReadDataLines();
  const Lines expectedRead{"#Clocks, interface and DAC set",
                           "r 30 04 05, Page = 0:",
                           "  03 91 08 07 80 ",
                           "  r 30 40 03, Page = 0:",
                           "    00 00 00 ",
                           "  #Loop [line #26 to #28], Iteration #1 of #1",
                           "  r 30 40 03, Page = 0:",
                           "    00 00 00 "};
  // Nested lines are indented two spaces per level, and the loop prints a line naming its
  // iteration.
  EXPECT_EQ(read, expectedRead);

  // With the kit's register map the reads are described.
  ASSERT_TRUE(link_->LoadRegisterMap(std::string(PALISAR_SOURCE_DIR) + "/boards/QMX7XXX/QMX7XXX.xml", 0x30));
  window_->ReadDecode->click();
  const Lines decoded = window_->ReadDataLines();
  EXPECT_NE(std::find(decoded.begin(), decoded.end(), "#%  PllPowerAndDividers, Data = 0x91"), decoded.end());
  EXPECT_NE(std::find(decoded.begin(), decoded.end(), "#%  PllPower: Powered up"), decoded.end());
}

TEST_F(CommandWindowOnBoard, RefusedTransfersReachTheLog) {
  testsupport::LogCapture log;
  window_->Command->setText("w 30 7F 01 02");
  window_->Execute->click();
  // A refused typed transfer is logged with its line.
  EXPECT_TRUE(log.Contains("Transfer failed: w 30 7F 01 02"));
  window_->SetCommandLines({"c a", "r 30 7E 04"});
  window_->SetReadDataLines({});
  window_->RunSync();
  // In a script, the log also gives the failing line's number.
  EXPECT_TRUE(log.Contains("Transfer failed, line = 2: r 30 7E 04"));
  // The refused read shows its failure, not the bytes the write left in the buffer.
  EXPECT_EQ(window_->ReadDataLines(), (Lines{"#a", "r 30 7E 04, Page = 0:", "  #Read failed"}));
}

}  // namespace
