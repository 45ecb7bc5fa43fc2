// The kit's board window with its SAR readout and scope streaming while the
// board fails under it: it refuses for a while (every command, one in a
// few, its packets or its replies lost), is unplugged and comes back after
// several polls, comes back within one poll, is replaced by a board of
// another kind at its port, or answers 5 ms per packet; and a network board
// whose server goes away and comes back. In the whole application (the
// watcher opens and closes windows), in a window without the watcher, and
// on a network board, every fault must leave the window answering, the log
// short, every write on the board and page its writer named, every register
// command right after the select the command tables put before it, and,
// once the board is back, the image showing what the board holds.
#include <gtest/gtest.h>

#include <QMdiArea>
#include <QPointer>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "diagram/bit_widgets.h"
#include "diagram/block_diagram.h"
#include "diagram/data_readouts.h"
#include "diagram/sar_data.h"
#include "host/diagram_form.h"
#include "host/main_form.h"
#include "link/usbi2c.h"
#include "quillbus/quillbus.h"
#include "tests/host/host_support.h"
#include "tests/support/codec_model.h"
#include "tests/support/gui_gap.h"

namespace {

using namespace hosttest;
using namespace std::chrono_literals;

enum class Mode { kApplication, kWindow, kNetwork };
enum class Fault {
  kRefusedStatus,   // every command answered "refused" for a while
  kRefusedAtTimes,  // one command in a few answered "refused" for a while
  kLostWrites,      // every packet sent lost for a while
  kLostReplies,     // every reply lost for a while
  kGoneForPolls,    // unplugged (the server gone), back after several polls
  kBackWithinPoll,  // unplugged and plugged again between two polls
  kReplaced,        // a board of another kind at the same port
  kSlow,            // 5 ms per packet
};

struct Case {
  Mode mode;
  Fault fault;
};

std::string Name(const Case& c) {
  static const std::map<Mode, const char*> modes = {
      {Mode::kApplication, "Application"}, {Mode::kWindow, "WindowWithoutWatcher"}, {Mode::kNetwork, "NetworkBoard"}};
  static const std::map<Fault, const char*> faults = {
      {Fault::kRefusedStatus, "RefusedStatus"},       {Fault::kRefusedAtTimes, "RefusedAtTimes"},
      {Fault::kLostWrites, "LostWrites"},             {Fault::kLostReplies, "LostReplies"},
      {Fault::kGoneForPolls, "GoneForSeveralPolls"},  {Fault::kBackWithinPoll, "BackWithinOnePoll"},
      {Fault::kReplaced, "ReplacedByAnotherKind"},    {Fault::kSlow, "FiveMillisecondsAPacket"}};
  return std::string(modes.at(c.mode)) + "_" + faults.at(c.fault);
}

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << Name(c); }

constexpr const char* kKind = "QMX7XXXEVM";
constexpr const char* kOtherKind = "QMX7200EVM";
const std::string kGoneLine = "QMX7XXXEVM: the board is gone; writes to it are refused until it comes back";
const std::string kBackLine = "QMX7XXXEVM: the board came back and was read again";
const std::string kOtherLine = "QMX7XXXEVM: another board (QMX7200EVM) is at its port; it is not taken as this one";
// The SAR stream's read of its sixteen results (page 3 from register 54).
const std::string kResultRead = "0 > 18 12 05 00 14 03 00 36";

// The window never holds the GUI thread much over a second, whatever the
// board does (a window opened by the watcher keeps it about a second).
constexpr std::chrono::milliseconds kLongestHold = 1500ms;
// A fault and what follows it until the window settles give tens of log
// lines (the board's going, a listing, a window opening, a few writes
// refused); a notification that feeds itself gives thousands.
constexpr size_t kLinesPerFault = 100;
// Once the window has noticed that its board is back, the image shows what
// the board holds within this.
constexpr std::chrono::milliseconds kImageSettles = 1000ms;
// Far longer than any of the window's answers takes; reached only by a fault.
constexpr std::chrono::milliseconds kEventually = 8s;

// Registers whose board value changes without a write, or that read back
// something other than what was written: the page and book selects, the SAR
// results and conversion status, and the pages the conversions fill.
bool SelfChanging(int page, int reg) {
  return reg == 0 || (page == 0 && reg == 127) || (page == 3 && (reg == 14 || (reg >= 54 && reg <= 69))) ||
         (page == 103 && reg == 38) || page >= 251;
}

// Where the kit window's writers write on the codec: its opening (page 1),
// the SAR stream (page 3, its control, mode and selection registers) and the
// ADC power switch the test clicks (page 0, register 81).
bool NamedPlace(const testsupport::CodecWrite& w) {
  if (w.device != 0x30 || w.book != 0) return false;
  if (w.page == 1) return w.reg == 0x1F || w.reg == 0x33;
  if (w.page == 3) return w.reg == 2 || w.reg == 3 || w.reg == 19;
  return w.page == 0 && w.reg == 81;
}

class BoardFaults : public HostTest, public ::testing::WithParamInterface<Case> {
 protected:
  Mode GetMode() const { return GetParam().mode; }
  bool Network() const { return GetMode() == Mode::kNetwork; }

  void SetUp() override {
    HostTest::SetUp();
    UseBoardKit();
    // Traced from the first packet: the codec model follows the board from
    // its reset.
    trace_.Mark();
    resets_ = {0};
    if (GetMode() == Mode::kWindow) {
      StartSmallWindows();
      area_.resize(1200, 900);
      area_.show();
      ASSERT_TRUE(list_.load_file(dir_.File("EVM.xml").c_str()));
      form_ = OpenBoardWindow(&area_, list_.document_element().child(kKind), true, kKind);
    } else {
      Start();
      MainForm->resize(1200, 900);
      MainForm->show();
      if (Network()) {
        server_ = std::make_unique<BoardServer>();
        ASSERT_TRUE(server_->Connect(dialogs_, BoardText(kKind)));
      } else {
        AddBoard("board", kKind);
        ASSERT_TRUE(WaitFor([&] { return Windows().size() == 1; }));
        ASSERT_TRUE(WaitForListings(1));
      }
      ASSERT_EQ(Windows().size(), 1u);
      form_ = Windows()[0];
    }
    ASSERT_FALSE(form_.isNull());
    ASSERT_EQ(form_->windowTitle().toStdString(), kKind);
    ASSERT_NO_FATAL_FAILURE(Stream());
    // The board holds something other than its reset values: a replugged
    // board that the image does not follow shows.
    ASSERT_NO_FATAL_FAILURE(ClickSwitch());
    ASSERT_EQ(BoardByte(0, 81) & 0x80, 0x80);
    EXPECT_EQ(ImageAgainstBoard(), std::vector<std::string>{}) << "before any fault";
  }

  void TearDown() override {
    // Whatever the scenario came to, its traffic is checked.
    if (!trace_.Lines().empty()) ExpectTrafficAsNamed();
    QuillbusSetLatency(0);
    HostTest::TearDown();
  }

  static std::string BoardText(const std::string& name) {
    return "name = " + name + "\nfirmware = 0x0103\nrate = 48000\ndevices = 0x30\n";
  }
  std::string BoardFile() const { return Network() ? server_->BoardFile() : boards_ + "/board.board"; }

  template <class Widget>
  Widget* Find() {
    TBlockDiagram* page = form_ ? form_->CurrentPage() : nullptr;
    for (unsigned i = 0; page && i < page->ObjectCount(); ++i)
      if (auto* widget = dynamic_cast<Widget*>(page->Object(i))) return widget;
    return nullptr;
  }
  // The ADC power switch of the kit's second page: page 0, register 81, bit 7.
  TSwitch* AdcSwitch() {
    TBlockDiagram* page = form_ ? form_->CurrentPage() : nullptr;
    for (unsigned i = 0; page && i < page->ObjectCount(); ++i) {
      auto* s = dynamic_cast<TSwitch*>(page->Object(i));
      if (s && !dynamic_cast<TAmpSwitch*>(s) && s->GetPage() == 0 && s->GetFirstRegister() == 81 && s->GetBit() == 7)
        return s;
    }
    return nullptr;
  }

  // The kit's second page, the pointer resting on the scope and the SAR
  // readout: the SAR readout's results are read and its conversions re-armed.
  void Stream() {
    form_->DisplayPlaybackClick();
    auto* scope = Find<TDSVoiceRecordData>();
    auto* sar = Find<TSARData>();
    ASSERT_TRUE(scope && sar);
    const size_t from = trace_.Position();
    Hover(scope);
    Hover(sar);
    ASSERT_TRUE(WaitFor([&] { return Count(from, kResultRead) >= 2; }, kEventually)) << "the SAR readout streams";
  }

  // A click on the ADC power switch: the pointer leaves the readouts for
  // it, and comes back to rest on them.
  void ClickSwitch() {
    TSwitch* lever = AdcSwitch();
    ASSERT_NE(lever, nullptr);
    QTest::mouseClick(form_->BlockDiagramPaintBox, Qt::LeftButton, {}, Centre(lever));
    // Off the page first: where the click left it the page would find the
    // pointer again as it moves.
    PointerOffWindows();
    Hover(Find<TDSVoiceRecordData>());
    Hover(Find<TSARData>());
  }

  // A click while the board answers: the write lands on its page, and the
  // switch and the image show it.
  void ClickSwitchLands() {
    const uint8_t was = *Image(0, 81);
    const size_t from = trace_.Position();
    ASSERT_NO_FATAL_FAILURE(ClickSwitch());
    const int expected = was ^ 0x80;
    EXPECT_TRUE(WaitFor([&] { return BoardByte(0, 81) == expected && *Image(0, 81) == expected; }, kEventually))
        << "the board holds " << BoardByte(0, 81) << ", the image " << int(*Image(0, 81)) << ", not " << expected;
    EXPECT_EQ(AdcSwitch()->GetSwitchState(), expected >> 7);
    bool landed = false;
    for (const testsupport::CodecWrite& w : WritesSince(from))
      landed = landed || (w.page == 0 && w.reg == 81 && w.value == expected);
    EXPECT_TRUE(landed) << "the switch's write on page 0";
  }

  // The register writes the codecs took from trace position `from` on, each
  // where it landed: the trace is replayed from the board's last reset.
  std::vector<testsupport::CodecWrite> WritesSince(size_t from) {
    const size_t reset = *std::prev(std::upper_bound(resets_.begin(), resets_.end(), from));
    const std::vector<std::string> lines = OneBoard(trace_.Lines(reset));
    testsupport::CodecModel before, all;
    const auto upTo = lines.begin() + std::ptrdiff_t(std::min(from - reset, lines.size()));
    before.Replay(std::vector<std::string>(lines.begin(), upTo));
    all.Replay(lines);
    const std::vector<testsupport::CodecWrite> writes = all.DataWrites();
    const auto since = writes.begin() + std::ptrdiff_t(before.DataWrites().size());
    return std::vector<testsupport::CodecWrite>(since, writes.end());
  }

  uint8_t* Image(int page, int reg) {
    return form_->GetLink()->GetRegisterImage(0x30, 0, unsigned(page), unsigned(reg));
  }
  // The board's register, through the window's link for a network board
  // (the control interface does not reach it).
  int BoardByte(int page, int reg) {
    if (!Network()) return QuillbusGetRegister(0, 0x30, 0, page, reg);
    uint8_t value = 0;
    return form_->GetLink()->ReadRegisters(&value, 0x30, 0, unsigned(page), unsigned(reg), 1) ? value : -1;
  }

  // Every register of the codec's image that is not what the board holds
  // ("p3 r13: image F0, board 00"), the self-changing ones aside: of every
  // page on a board here; on a network board, whose registers only an
  // exchange reaches, of the pages the window writes.
  std::vector<std::string> ImageAgainstBoard() {
    std::vector<std::string> differ;
    if (form_.isNull()) return {"no window"};
    TUSBI2C* link = form_->GetLink();
    std::vector<int> pages;
    if (Network()) {
      pages = {0, 1, 3};
    } else {
      for (int page = 0; page < int(link->GetImagePages(0x30)); ++page) pages.push_back(page);
    }
    for (int page : pages) {
      uint8_t board[TUSBI2C::kPageBytes] = {};
      if (Network()) {
        if (!link->ReadRegisters(board, 0x30, 0, unsigned(page), 0, TUSBI2C::kPageBytes)) {
          differ.push_back("page " + std::to_string(page) + " cannot be read");
          continue;
        }
      } else {
        for (int reg = 0; reg < int(TUSBI2C::kPageBytes); ++reg)
          board[reg] = uint8_t(QuillbusGetRegister(0, 0x30, 0, page, reg));
      }
      for (int reg = 0; reg < int(TUSBI2C::kPageBytes); ++reg) {
        const uint8_t* image = Image(page, reg);
        if (!image || SelfChanging(page, reg) || *image == board[reg]) continue;
        char text[64];
        std::snprintf(text, sizeof text, "p%d r%d: image %02X, board %02X", page, reg, *image, board[reg]);
        differ.push_back(text);
      }
    }
    return differ;
  }

  void ExpectImageIsBoardSoon(const std::string& when) {
    std::vector<std::string> differ;
    const bool settled = WaitFor([&] { return (differ = ImageAgainstBoard()).empty(); }, kImageSettles);
    EXPECT_TRUE(settled) << when << ": " << differ.size() << " registers differ a second later, e.g. "
                         << Join(differ, 6);
    if (AdcSwitch() && BoardByte(0, 81) >= 0) {
      EXPECT_EQ(AdcSwitch()->GetSwitchState(), (BoardByte(0, 81) >> 7) & 1) << when << ": the switch shows the board";
    }
  }

  // The window noticed that its board came back: it says so, or it holds
  // the board's new plug.
  bool Noticed(void* oldHandle) {
    if (form_.isNull()) return false;
    if (Logged(kBackLine) > 0) return true;
    TUSBI2C* link = form_->GetLink();
    void* const handle = link->GetDeviceHandle();
    return handle && handle != oldHandle && handle == OrvaneUsbHidGetDevHandle(link->GetDeviceIndex());
  }

  // ---- faults --------------------------------------------------------------------

  // Starts (or goes on with) the refusals, or ends them.
  void Refuse(Fault fault, bool on) {
    const int count = on ? 1 << 30 : 0;
    if (fault == Fault::kRefusedStatus) QuillbusFailStatus(0, count);
    // One of the next few commands, a select or a data command, a read or a
    // write, whatever comes then.
    if (fault == Fault::kRefusedAtTimes) {
      if (on) QuillbusFailStatusAfter(0, 1 + refusals_++ % 6, 1);
      else QuillbusFailStatus(0, 0);
    }
    if (fault == Fault::kLostWrites) QuillbusFailWrites(0, count);
    if (fault == Fault::kLostReplies) QuillbusFailReads(0, count);
  }

  // The board goes (in the application its file goes, as a board pulled
  // out between polls); the window learns it.
  void Unplug() {
    if (Network()) server_->Stop();
    else if (GetMode() == Mode::kApplication) std::filesystem::remove(BoardFile());
    else ASSERT_EQ(QuillbusUnplug(0), 0);
    if (GetMode() == Mode::kWindow) {
      EXPECT_TRUE(WaitFor([&] { return Logged(kGoneLine) > 0; }, kEventually)) << "the window says its board is gone";
      EXPECT_TRUE(WaitFor([&] { return form_->StatusText(0) == "EVM Status: Disconnected"; }, kEventually))
          << form_->StatusText(0).toStdString();
    } else {
      // With the watcher the window closes at its next poll.
      EXPECT_TRUE(WaitFor([&] { return Windows().empty(); }, kEventually)) << "the board's window closes";
    }
  }

  // A board of the old window's kind is plugged (the server serves) again.
  void PlugAgain() {
    Reset();
    if (Network()) {
      ASSERT_TRUE(server_->Serve(BoardText(kKind)));
      server_->ConnectDialog(dialogs_);
    } else if (GetMode() == Mode::kApplication) {
      testsupport::WriteFile(BoardFile(), BoardText(kKind));
    } else {
      QuillbusReplug();
    }
  }

  // What the stretch measured so far, from the watchdog's thread.
  void Say(const char* what) {
    const std::vector<std::string> lines = log_.LinesFrom(from_);
    std::fprintf(stderr, "%s, %s: the GUI thread stopped answering; the test %s. %zu log lines so far, most often %s\n",
                 Name(GetParam()).c_str(), what_.c_str(), what, lines.size(), MostOften(lines).c_str());
  }
  // From the watchdog's thread: the board answers again (a local one), or
  // nothing is left behind.
  void Rescue() {
    Say("ends its faults");
    for (auto fail : {QuillbusFailStatus, QuillbusFailWrites, QuillbusFailReads}) fail(0, 0);
    QuillbusSetLatency(0);
    QuillbusReplug();
  }
  void GiveUp() {
    Say("gives up");
    if (server_) server_->StopFromAnyThread();
  }

  // The trace from here on shows a board just out of reset.
  void Reset() { resets_.push_back(trace_.Position()); }

  // ---- measures ------------------------------------------------------------------

  // A stretch of the scenario whose GUI holds and log lines are bounded.
  void Begin(const std::string& what) {
    what_ = what;
    from_ = log_.Size();
    gap_.Restart();
  }
  void End() {
    const std::vector<std::string> lines = log_.LinesFrom(from_);
    const auto held = gap_.Longest();
    std::cout << "[ measured ] " << Name(GetParam()) << ", " << what_ << ": GUI held " << held.count()
              << " ms at most, " << lines.size() << " log lines\n";
    EXPECT_LT(held, kLongestHold) << what_ << ": the GUI thread was held " << held.count() << " ms";
    EXPECT_LE(lines.size(), kLinesPerFault) << what_ << ": " << lines.size() << " log lines, most often "
                                            << MostOften(lines);
  }

  static std::string MostOften(const std::vector<std::string>& lines) {
    std::map<std::string, int> counts;
    for (const std::string& line : lines) ++counts[line.substr(0, 100)];
    std::vector<std::pair<int, std::string>> sorted;
    for (const auto& [line, n] : counts) sorted.emplace_back(n, line);
    std::sort(sorted.rbegin(), sorted.rend());
    std::string out;
    for (size_t i = 0; i < sorted.size() && i < 4; ++i)
      out += "\n  " + std::to_string(sorted[i].first) + " x \"" + sorted[i].second + "\"";
    return out;
  }
  static std::string Join(const std::vector<std::string>& items, size_t most) {
    std::string out;
    for (size_t i = 0; i < items.size() && i < most; ++i) out += (i ? "; " : "") + items[i];
    return out;
  }

  int Logged(const std::string& line) {
    const std::vector<std::string> lines = log_.LinesFrom(0);
    return int(std::count(lines.begin(), lines.end(), line));
  }

  // One board at a time is traced here, whatever its place in the list (a
  // network board reconnected may stand second until the next listing).
  static std::vector<std::string> OneBoard(std::vector<std::string> lines) {
    for (std::string& line : lines) {
      const size_t blank = line.find(' ');
      if (blank != std::string::npos) line = "0" + line.substr(blank);
    }
    return lines;
  }

  int Count(size_t from, const std::string& prefix) {
    int n = 0;
    for (const std::string& line : OneBoard(trace_.Lines(from))) n += line.rfind(prefix, 0) == 0;
    return n;
  }

  // Every command of the trace after the select the command tables put
  // before it, and every register write on a place a writer named: replayed
  // from each reset of the board on.
  void ExpectTrafficAsNamed() {
    const std::vector<std::string> lines = OneBoard(trace_.Lines());
    const std::vector<std::string> unselected = testsupport::UnselectedCommands(lines);
    EXPECT_TRUE(unselected.empty()) << unselected.size() << " commands without their select, e.g. "
                                    << Join(unselected, 3);
    std::vector<std::string> stray;
    for (size_t i = 0; i < resets_.size(); ++i) {
      const size_t from = resets_[i], to = i + 1 < resets_.size() ? resets_[i + 1] : lines.size();
      testsupport::CodecModel model;
      model.Replay(std::vector<std::string>(lines.begin() + std::ptrdiff_t(std::min(from, lines.size())),
                                            lines.begin() + std::ptrdiff_t(std::min(to, lines.size()))));
      for (const testsupport::CodecWrite& w : model.DataWrites())
        // After a replacement the board is another window's.
        if (!NamedPlace(w) && (replaced_ == 0 || from < replaced_)) stray.push_back(testsupport::ToString(w));
    }
    EXPECT_TRUE(stray.empty()) << stray.size() << " writes on places no writer named, e.g. " << Join(stray, 6);
  }

  // The old window's traffic on the board that replaced its own. In a window
  // alone, every register command after the replacement. With the watcher a
  // window of the new kind opens on it and reads and writes it as its own:
  // the old window's are then the writes that window never makes (a
  // register beyond the QMX7200's sixteen, a page select) and its SAR
  // stream's reads.
  std::vector<std::string> OldWindowsCommandsOnTheNewBoard() {
    std::vector<std::string> out;
    for (const std::string& line : OneBoard(trace_.Lines(replaced_))) {
      if (line.rfind("0 > ", 0) != 0) continue;
      unsigned length = 0, head = 0, cls = 0, op = 0, reg = 0, value = 0;
      if (std::sscanf(line.c_str() + 4, "%x %x %x %*x %*x %x %*x %x %x", &length, &head, &cls, &op, &reg, &value) < 6)
        continue;
      const bool write = head == 0x12 && ((cls == 0x05 && op == 0x02) || (cls == 0x06 && op == 0x00));
      const bool read = head == 0x12 && ((cls == 0x05 && op == 0x03) || (cls == 0x06 && op == 0x01));
      if (!write && !read) continue;
      const bool oldKinds = (write && (reg >= 0x10 || (cls == 0x05 && reg == 0 && value != 0))) ||
                            line.rfind(kResultRead, 0) == 0;
      if (GetMode() == Mode::kWindow || oldKinds) out.push_back(line.substr(4));
    }
    return out;
  }

  // Replaces the board at the window's port by one of another kind: its
  // board file names it, and its EEPROM (beside the file) is fresh.
  void Replace() {
    std::filesystem::remove(BoardFile() + ".eeprom");
    testsupport::WriteFile(BoardFile(), BoardText(kOtherKind));
  }

  // A flood of log lines is counted, not printed.
  testsupport::LogCapture log_{5000};
  QMdiArea area_;
  pugi::xml_document list_;
  std::unique_ptr<BoardServer> server_;
  QPointer<TDiagramForm> form_;
  QPointer<TDiagramForm> closing_;
  BoardTrace trace_{dir_.File("trace.txt")};
  std::vector<size_t> resets_;
  size_t replaced_ = 0;
  int refusals_ = 0;
  std::string what_;  // the stretch measured, and its first log line
  size_t from_ = 0;
  testsupport::GuiGap gap_;
  // A window that stopped answering for good gets its board back, so that
  // the test can tell what it measured.
  testsupport::GuiWatchdog watchdog_{gap_, 10s, [this] { Rescue(); }, 40s, [this] { GiveUp(); }};
};

TEST_P(BoardFaults, TheWindowAnswersAndShowsTheBoard) {
  const Fault fault = GetParam().fault;
  switch (fault) {
    case Fault::kRefusedStatus:
    case Fault::kRefusedAtTimes:
    case Fault::kLostWrites:
    case Fault::kLostReplies: {
      Begin("refusing");
      // A while of refusals: several passes of the stream, and a click.
      const auto end = std::chrono::steady_clock::now() + 300ms;
      do {
        Refuse(fault, true);
        WaitFor([] { return false; }, 15ms);
      } while (std::chrono::steady_clock::now() < end);
      ASSERT_NO_FATAL_FAILURE(ClickSwitch());
      Refuse(fault, false);
      const size_t answered = trace_.Position();
      EXPECT_TRUE(WaitFor([&] { return Count(answered, kResultRead) >= 2; }, kEventually)) << "the stream goes on";
      ExpectImageIsBoardSoon("the board answers again");
      End();
      break;
    }
    case Fault::kGoneForPolls: {
      Begin("gone");
      ASSERT_NO_FATAL_FAILURE(Unplug());
      if (GetMode() == Mode::kWindow) {
        // A click while the board is gone is refused at once.
        ASSERT_NO_FATAL_FAILURE(ClickSwitch());
      }
      // Several polls of the watcher, several searches of the window's link.
      WaitFor([] { return false; }, 1600ms);
      if (GetMode() == Mode::kWindow) {
        EXPECT_EQ(form_->StatusText(0).toStdString(), "EVM Status: Disconnected");
        EXPECT_EQ(Logged(kGoneLine), 1);
      } else {
        EXPECT_LE(Logged(kGoneLine), 1);
      }
      End();
      Begin("back after several polls");
      void* const old = GetMode() == Mode::kWindow ? form_->GetLink()->GetDeviceHandle() : nullptr;
      ASSERT_NO_FATAL_FAILURE(PlugAgain());
      if (GetMode() == Mode::kWindow) {
        ASSERT_TRUE(WaitFor([&] { return Noticed(old); }, kEventually)) << "the window takes its board back";
        ExpectImageIsBoardSoon("its board back");
        EXPECT_EQ(Logged(kBackLine), 1);
      } else {
        ASSERT_TRUE(WaitFor([&] { return Windows().size() == 1; }, kEventually)) << "a window opens for the board";
        form_ = Windows()[0];
        ExpectImageIsBoardSoon("a window for the board");
        ASSERT_NO_FATAL_FAILURE(Stream());
      }
      End();
      break;
    }
    case Fault::kBackWithinPoll: {
      Begin("back within a poll");
      void* const old = form_->GetLink()->GetDeviceHandle();
      const int listings = Logged("Change Done");
      {
        // Nothing reaches the boards, nor lists them, in between.
        std::lock_guard<platform::TCriticalSection> hold(TUSBI2C::GlobalLock());
        ASSERT_EQ(QuillbusUnplug(0), 0);
        Reset();
        QuillbusReplug();
      }
      ASSERT_TRUE(WaitFor([&] { return Noticed(old); }, kEventually)) << "the window takes its board back";
      ExpectImageIsBoardSoon("its board back");
      if (GetMode() == Mode::kApplication) {
        // The watcher lists the board again and it keeps its window.
        EXPECT_TRUE(WaitFor([&] { return Logged("Change Done") > listings; }, kEventually));
        EXPECT_EQ(Windows(), std::vector<TDiagramForm*>{form_.data()});
      }
      EXPECT_EQ(Logged(kBackLine), 1);
      EXPECT_EQ(form_->StatusText(0).toStdString(), "EVM Status: Connected");
      End();
      break;
    }
    case Fault::kReplaced: {
      Begin("replaced");
      closing_ = form_;
      {
        std::lock_guard<platform::TCriticalSection> hold(TUSBI2C::GlobalLock());
        Reset();
        replaced_ = resets_.back();
        if (Network()) {
          // The server goes and serves the other board at once, and the user
          // connects to it, before anybody has listed the boards.
          server_->Stop();
          Replace();
          ASSERT_TRUE(server_->Serve(BoardText(kOtherKind)));
          server_->ConnectDialog(dialogs_);
        } else {
          ASSERT_EQ(QuillbusUnplug(0), 0);
          Replace();
        }
      }
      if (GetMode() == Mode::kWindow) {
        EXPECT_TRUE(WaitFor([&] { return Logged(kOtherLine) > 0; }, kEventually)) << "the window says so";
        EXPECT_TRUE(WaitFor([&] { return form_->StatusText(0) == "EVM Status: Disconnected"; }, kEventually))
            << form_->StatusText(0).toStdString();
        // The readouts go on asking for a while.
        WaitFor([] { return false; }, 1000ms);
        EXPECT_EQ(Logged(kOtherLine), 1);
      } else {
        // The old window closes; the new board opens a window of its own.
        auto newWindow = [&] {
          const auto windows = Windows();
          return windows.size() == 1 && windows[0]->windowTitle().toStdString() == kOtherKind;
        };
        WaitFor([&] { return closing_.isNull() && newWindow(); }, kEventually);
        EXPECT_TRUE(closing_.isNull() || closing_->IsClosing()) << "the old window closes";
        EXPECT_TRUE(newWindow()) << "a window opens for the new board";
        EXPECT_LE(Logged(kOtherLine), 1);
      }
      End();
      const std::vector<std::string> old = OldWindowsCommandsOnTheNewBoard();
      EXPECT_TRUE(old.empty()) << old.size() << " commands of the old window reached the new board, e.g. "
                               << Join(old, 4);
      // The new board is no longer the old window's: nothing below applies to it.
      form_ = nullptr;
      break;
    }
    case Fault::kSlow: {
      Begin("5 ms a packet");
      QuillbusSetLatency(5000);
      const size_t from = trace_.Position();
      EXPECT_TRUE(WaitFor([&] { return Count(from, kResultRead) >= 5; }, kEventually)) << "the stream goes on";
      ASSERT_NO_FATAL_FAILURE(ClickSwitchLands());
      ExpectImageIsBoardSoon("slow");
      End();
      QuillbusSetLatency(0);
      break;
    }
  }
  if (!form_.isNull()) {
    // The board answers again: the next click lands on its page.
    ASSERT_NO_FATAL_FAILURE(ClickSwitchLands());
    ExpectImageIsBoardSoon("after a click");
  }
}

// Every fault in every mode; a network board that went is only ever
// connected again by the user, never plugged again between two polls.
std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (Mode mode : {Mode::kApplication, Mode::kWindow, Mode::kNetwork})
    for (Fault fault : {Fault::kRefusedStatus, Fault::kRefusedAtTimes, Fault::kLostWrites, Fault::kLostReplies,
                        Fault::kGoneForPolls, Fault::kBackWithinPoll, Fault::kReplaced, Fault::kSlow})
      if (mode != Mode::kNetwork || fault != Fault::kBackWithinPoll) cases.push_back({mode, fault});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryMode, BoardFaults, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return Name(info.param); });

}  // namespace
