// Fault injection, the packet trace, and exchanges under latency from several threads.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <thread>

#include "support.h"

namespace qbtest {
namespace {

// Copies the file's bytes unchanged into a string, newlines included, so a trace can be compared
// with one literal.
std::string TraceText(const std::string& path) {
  Bytes bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// One row of the parameter table: `inject` takes a board index and returns what the fault call
// returns, 0 when accepted and -1 for an index with no board.
struct FaultCase {
  const char* name;
  std::function<int(int)> inject;
  bool writes;
  bool reads;
  uint8_t status;      // of the reply, when read
  bool stillListed;    // after the next refresh
  // Whether the 0x66 write reached register 0x20; checked only when the board is still listed.
  bool registerWritten;
};

// Lets gtest print a case by its name rather than dumping the struct's bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FaultTest : public QuillbusTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, AffectsTheNextExchangeOnly) {
  AddBoard("evm.board");
  ASSERT_EQ(Refresh(), 1);
  // A plain exchange succeeds first, with status 0 in reply byte 3, so any later failure comes
  // from the injected fault.
  ASSERT_EQ(Exchange(0, Select(0x30))[3], 0);
  ASSERT_EQ(GetParam().inject(0), 0);
  // Only one board was listed, so index 3 names no board and the call is refused.
  EXPECT_EQ(GetParam().inject(3), -1);  // no such board

  // The write and read are made by hand, not through Exchange, so that each half's result can be
  // checked against the case on its own.
  Bytes command = I2cWrite(0x20, {0x66});
  Bytes reply(command.size());
  EXPECT_EQ(OrvaneUsbHidWrite(0, command.data(), static_cast<uint16_t>(command.size())), GetParam().writes);
  EXPECT_EQ(OrvaneUsbHidRead(0, reply.data(), static_cast<uint16_t>(reply.size())), GetParam().reads);
  if (GetParam().reads) {
    EXPECT_EQ(reply[3], GetParam().status);
  }
  // A lost reply stays lost.
  EXPECT_FALSE(OrvaneUsbHidRead(0, reply.data(), static_cast<uint16_t>(reply.size())));

  // The unplug cases drop the board at the next refresh, so the count is 0 and the register checks
  // that follow are skipped.
  ASSERT_EQ(Refresh(), GetParam().stillListed ? 1 : 0);
  if (!GetParam().stillListed) return;
  // FailRead still writes the register even though its reply is lost, while FailWrite and
  // FailStatus leave it at 0.
  const uint8_t value = GetParam().registerWritten ? 0x66 : 0x00;
  EXPECT_EQ(QuillbusGetRegister(0, 0x30, 0, 0, 0x20), value);
  // A second exchange goes through normally, which shows the fault lasted for one exchange only.
  EXPECT_EQ(Exchange(0, I2cRead(0x20, 1)), Reply(I2cRead(0x20, 1), 0, 8, {value}));
}

// In this table, QuillbusUnplugAfter with 1 lets the write through and fails the read, while with
// 2 both succeed; in both cases the board is gone at the next refresh.
INSTANTIATE_TEST_SUITE_P(
    Faults, FaultTest,
    ::testing::Values(
        // name, inject, writes, reads, status, still listed, register written
        FaultCase{"FailWrite", [](int i) { return QuillbusFailWrites(i, 1); }, false, false, 0, true, false},
        FaultCase{"FailRead", [](int i) { return QuillbusFailReads(i, 1); }, true, false, 0, true, true},
        FaultCase{"FailStatus", [](int i) { return QuillbusFailStatus(i, 1); }, true, true, 0x05, true, false},
        FaultCase{"UnplugAfterWrite", [](int i) { return QuillbusUnplugAfter(i, 1); }, true, false, 0, false, false},
        FaultCase{"UnplugAfterReply", [](int i) { return QuillbusUnplugAfter(i, 2); }, true, true, 0, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

using TraceTest = QuillbusTest;

TEST_F(TraceTest, OneLinePerPacketActuallyWrittenOrRead) {
  AddBoard("a.board");
  AddBoard("b.board");
  ASSERT_EQ(Refresh(), 2);
  const std::string trace = dir_.path() + "/trace.txt";
  QuillbusSetTrace(trace.c_str());
  // The injected write failure comes right after tracing starts, and it leaves no line: the
  // expected text begins with the next, successful exchange.
  ASSERT_EQ(QuillbusFailWrites(0, 1), 0);
  Bytes select = Select(0x30);
  EXPECT_FALSE(OrvaneUsbHidWrite(0, select.data(), 8));
  ASSERT_FALSE(Exchange(0, Select(0x30)).empty());
  ASSERT_FALSE(Exchange(1, Select(0x44)).empty());
  ASSERT_FALSE(Exchange(0, I2cRead(0x7F, 1)).empty());
  // Each line starts with the board index, and the written packet's line comes before its reply's.
  // Three exchanges make six lines.
  EXPECT_EQ(TraceText(trace),
            "0 > 08 12 05 00 04 00 01 30\n"
            "0 < 08 12 05 00 04 00 01 30\n"
            "1 > 08 12 05 00 04 00 01 44\n"
            "1 < 08 12 05 01 04 00 01 44\n"
            "0 > 09 12 05 00 05 03 00 7F 00\n"
            "0 < 09 12 05 00 05 03 00 7F 00\n");
  // With tracing off, the exchange below adds nothing. The file keeps its six lines and is not
  // removed or truncated.
  QuillbusSetTrace(nullptr);
  ASSERT_FALSE(Exchange(0, Select(0x30)).empty());
  const std::string text = TraceText(trace);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6);
}

TEST_F(TraceTest, TraceFileFromEnvironment) {
  AddBoard("evm.board");
  const std::string trace = dir_.path() + "/env-trace.txt";
  ::setenv("QUILLBUS_TRACE", trace.c_str(), 1);
  QuillbusReset();  // settings come back from the environment
  ::unsetenv("QUILLBUS_TRACE");
  // The trace file named in the environment was taken at the reset and stays in use after the
  // variable is unset. The exchange on board 0 is therefore recorded there.
  ASSERT_EQ(Refresh(), 1);
  ASSERT_FALSE(Exchange(0, Select(0x30)).empty());
  EXPECT_EQ(TraceText(trace), "0 > 08 12 05 00 04 00 01 30\n0 < 08 12 05 00 04 00 01 30\n");
}

// A trace named in the environment is opened as the program's own files
// are: a FIFO is refused at once, the reason in the log, and the board
// goes on without a trace.
TEST_F(TraceTest, ATraceFileThatIsAFifoIsRefusedAtOnce) {
  AddBoard("evm.board");
  const std::string fifo = dir_.path() + "/trace.fifo";
  // Checks that the helper really made a FIFO before relying on it.
  ASSERT_EQ(testsupport::MakeHostileFile(testsupport::Hostile::kFifo, fifo), "a FIFO");
  // Both ways of naming a trace are tried in turn, and each must refuse the FIFO in the same way.
  const std::vector<std::pair<const char*, std::function<void()>>> ways{
      {"environment", [&] {
         ::setenv("QUILLBUS_TRACE", fifo.c_str(), 1);
         QuillbusReset();
         ::unsetenv("QUILLBUS_TRACE");
       }},
      {"QuillbusSetTrace", [&] { QuillbusSetTrace(fifo.c_str()); }}};
  const std::string refused = "cannot open trace file " + fifo + ": not a regular file\n";
  // The log keeps growing across both ways. Counting every occurrence of the exact refusal line
  // and comparing with the count before each way shows that each way logged it exactly once.
  auto refusals = [&] {
    const std::string log = Log();
    int count = 0;
    for (size_t at = log.find(refused); at != std::string::npos; at = log.find(refused, at + 1)) ++count;
    return count;
  };
  for (const auto& [way, open] : ways) {
    SCOPED_TRACE(way);
    const int before = refusals();
    // WaitsOn is expected to be false for both ways, matching the refusal at once that the log
    // then confirms.
    EXPECT_FALSE(testsupport::WaitsOn(fifo, open));
    EXPECT_EQ(refusals(), before + 1) << Log();
    // Without a trace, the board is still listed and its exchanges still work.
    ASSERT_EQ(Refresh(), 1);
    EXPECT_FALSE(Exchange(0, Select(0x30)).empty());
  }
}

TEST_F(TraceTest, BoardsExchangeConcurrentlyUnderLatency) {
  constexpr int kBoards = 3;
  for (int i = 0; i < kBoards; ++i) AddBoard("b" + std::to_string(i) + ".board");
  ASSERT_EQ(Refresh(), kBoards);
  QuillbusSetLatency(200);
  // Each thread writes only its own element, so no lock is needed. The threads are joined before
  // the vector is read.
  std::vector<int> failures(kBoards, 0);
  std::vector<std::thread> threads;
  for (int board = 0; board < kBoards; ++board) {
    // `board` is captured by value because the loop variable changes while the threads run.
    threads.emplace_back([&, board] {
      // Returns an empty reply when either half fails, so any failure counts once.
      auto exchange = [&](Bytes command) {
        Bytes reply(command.size());
        if (!OrvaneUsbHidWrite(board, command.data(), static_cast<uint16_t>(command.size())) ||
            !OrvaneUsbHidRead(board, reply.data(), static_cast<uint16_t>(reply.size())))
          return Bytes{};
        return reply;
      };
      if (exchange(Select(0x30)).empty()) ++failures[board];
      for (int i = 0; i < 40; ++i) {
        // The values are distinct per board: board 0 writes 0 to 39, board 1 writes 50 to 89 and
        // board 2 writes 100 to 139. A reply carrying another board's write therefore mismatches.
        const auto value = static_cast<uint8_t>(board * 50 + i);
        if (exchange(I2cWrite(0x30, {value})).empty()) ++failures[board];
        Bytes reply = exchange(I2cRead(0x30, 1));
        // A one-byte read reply is 9 bytes long, with the value at index 8.
        if (reply.size() != 9 || reply[8] != value) ++failures[board];
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, std::vector<int>(kBoards, 0));
}

}  // namespace
}  // namespace qbtest
