// Boards served by quillbus-board over TCP on the loopback interface.
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "support.h"

extern char** environ;

namespace qbtest {
namespace {

std::string ProgramDirectory() {
  char path[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string text(path, static_cast<size_t>(n));
  return text.substr(0, text.rfind('/'));
}

// A quillbus-board child process on a port of its choosing.
class BoardServer {
 public:
  explicit BoardServer(const std::string& boardFile) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string program = ProgramDirectory() + "/quillbus-board";
    std::vector<std::string> args{program, "--port", "0", boardFile};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // Read "listening on 127.0.0.1:<port>", waiting at most 20 s in all.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pid_ > 0 && line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[128];
      ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      line.append(buffer, static_cast<size_t>(n));
    }
    ::close(out[0]);
    const std::string prefix = "listening on 127.0.0.1:";
    if (line.rfind(prefix, 0) == 0) port_ = std::atoi(line.c_str() + prefix.size());
  }
  ~BoardServer() { Stop(); }

  int Port() const { return port_; }
  // Sends SIGTERM and returns the exit status (-1 when it had to be killed).
  int Stop() {
    if (pid_ <= 0) return status_;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status_ = -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    return status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  int status_ = -1;
};

int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}


// Ends the waits of a misbehaving peer at once when the test is done with it.
class StopSignal {
 public:
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
  }
  // Waits `time`; true when stopped meanwhile (or before).
  bool WaitFor(std::chrono::milliseconds time) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, time, [this] { return stopped_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopped_ = false;
};

bool SendBytes(int fd, const Bytes& bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Sends `head` at once, then `bytes` one every `gap`, until stopped or the peer goes.
void Trickle(int fd, const Bytes& head, const Bytes& bytes, std::chrono::milliseconds gap, StopSignal& stop) {
  if (!SendBytes(fd, head)) return;
  for (uint8_t byte : bytes)
    if (stop.WaitFor(gap) || !SendBytes(fd, {byte})) return;
}

bool ReadFrame(int fd, uint8_t& head, Bytes& payload) {
  uint8_t header[3];
  if (::recv(fd, header, 3, MSG_WAITALL) != 3) return false;
  head = header[0];
  payload.resize(static_cast<size_t>(header[1] | header[2] << 8));
  return payload.empty() ||
         ::recv(fd, payload.data(), payload.size(), MSG_WAITALL) == static_cast<ssize_t>(payload.size());
}

int Listener(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    return -1;
  port = ntohs(address.sin_port);
  return fd;
}

int ConnectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// A board server that misbehaves: it answers the board information as a
// real one does (when `answerInfo`), then answers the next request by
// announcing `announced` payload bytes (the request's echo, then zeros) and
// sending them one every `gap`.
class TricklingServer {
 public:
  TricklingServer(bool answerInfo, uint16_t announced, std::chrono::milliseconds gap)
      : listener_(Listener(port_)) {
    thread_ = std::thread([=, this] {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        client_ = client;
      }
      uint8_t op = 0;
      Bytes request;
      if (!ReadFrame(client, op, request)) return;
      if (answerInfo) {
        const std::string name = "Fake EVM", path = "quillbus-net-fake";
        Bytes info{0x00, 0x01, 0x80, 0xBB, 0x00, 0x00, static_cast<uint8_t>(name.size())};
        info.insert(info.end(), name.begin(), name.end());
        info.push_back(static_cast<uint8_t>(path.size()));
        info.push_back(0);
        info.insert(info.end(), path.begin(), path.end());
        Bytes frame{0x00, static_cast<uint8_t>(info.size()), 0x00};
        frame.insert(frame.end(), info.begin(), info.end());
        if (op != 0x01 || !SendBytes(client, frame) || !ReadFrame(client, op, request)) return;
      }
      request.resize(announced, 0);
      Trickle(client, {0x00, static_cast<uint8_t>(announced), static_cast<uint8_t>(announced >> 8)}, request, gap,
              stop_);
      stop_.WaitFor(std::chrono::hours(1));
    });
  }
  ~TricklingServer() { Stop(); }

  int Port() const { return port_; }
  // Closes the connection: a call still waiting on it ends.
  void Stop() {
    stop_.Stop();
    ::shutdown(listener_, SHUT_RDWR);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
    }
    if (thread_.joinable()) thread_.join();
    if (client_ >= 0) ::close(client_);
    client_ = -1;
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
  }

 private:
  int port_ = 0;
  int listener_;
  std::mutex mutex_;
  int client_ = -1;
  StopSignal stop_;
  std::thread thread_;
};

// Far beyond the two seconds a connect may take, and the one an exchange may.
constexpr auto kGenerousBound = std::chrono::seconds(15);

class NetworkTest : public QuillbusTest {
 protected:
  // The served board lives outside the boards directory.
  TempDir served_;
};

TEST_F(NetworkTest, ServedBoardJoinsAfterLocalBoardsAndLeavesWithServer) {
  AddBoard("local.board");
  const std::string file = served_.path() + "/remote.board";
  WriteFile(file, "name = Remote EVM\nfirmware = 0x0107\nrate = 96000\n");
  BoardServer server(file);
  ASSERT_GT(server.Port(), 0);
  ASSERT_EQ(Refresh(), 1);

  char host[] = "127.0.0.1";
  ASSERT_EQ(OrvaneTCPConnect(host, server.Port()), 1);
  EXPECT_EQ(QuillbusBoardCount(), 1);  // joins at the next refresh
  ASSERT_EQ(Refresh(), 2);
  EXPECT_NE(Utf8(DevicePath(1)).find("quillbus-net-remote.board-"), std::string::npos);
  EXPECT_NE(OrvaneUsbHidGetDevHandle(1), nullptr);

  uint16_t vid, pid, version = 0;
  ASSERT_TRUE(OrvaneUsbHidGetDevInfo(1, &vid, &pid, &version));
  EXPECT_EQ(version, 0x0107);
  uint32_t rate = 0;
  ASSERT_TRUE(OrvaneUsbHidGetCurSamplingRate(1, 18, &rate));
  EXPECT_EQ(rate, 96000u);
  char16_t product[64];
  ASSERT_TRUE(OrvaneUsbHidGetProductString(1, product, sizeof product));
  EXPECT_EQ(std::u16string(product), u"Remote EVM");

  const std::string trace = dir_.path() + "/trace.txt";
  QuillbusSetTrace(trace.c_str());
  EXPECT_EQ(Exchange(1, Select(0x30)), Select(0x30));
  QuillbusSetTrace(nullptr);
  ASSERT_EQ(Exchange(1, I2cWrite(0x05, {0x12, 0x34}))[3], 0);
  EXPECT_EQ(Exchange(1, I2cRead(0x05, 2)), Reply(I2cRead(0x05, 2), 0, 8, {0x12, 0x34}));
  EXPECT_EQ(Exchange(0, I2cRead(0x05, 2))[3], 0x01);  // the local board is another board
  ASSERT_EQ(QuillbusFailStatus(1, 1), 0);
  EXPECT_EQ(Exchange(1, Select(0x30))[3], 0x05);
  const Bytes traced = ReadFile(trace);
  EXPECT_EQ(std::string(traced.begin(), traced.end()),
            "1 > 08 12 05 00 04 00 01 30\n1 < 08 12 05 00 04 00 01 30\n");

  const std::string firmware = served_.path() + "/fw.bin";
  WriteFile(firmware, "QBFW\x01\x03image");
  ASSERT_TRUE(OrvaneUsbHidProgramEeprom(1, const_cast<char*>(firmware.c_str()), 18, 0xA0, 0));
  ASSERT_TRUE(OrvaneUsbHidGetDevInfo(1, &vid, &pid, &version));
  EXPECT_EQ(version, 0x0301);

  EXPECT_EQ(server.Stop(), 0);  // a clean exit on SIGTERM
  Bytes select = Select(0x30);
  EXPECT_FALSE(OrvaneUsbHidWrite(1, select.data(), 8));
  EXPECT_EQ(Refresh(), 1);
  EXPECT_NE(Log().find("connection to 127.0.0.1:"), std::string::npos);
}

TEST_F(NetworkTest, LostServerLeavesAtRefreshWithoutExchange) {
  const std::string file = served_.path() + "/remote.board";
  WriteFile(file, "");
  BoardServer server(file);
  ASSERT_GT(server.Port(), 0);
  char host[] = "127.0.0.1";
  ASSERT_EQ(OrvaneTCPConnect(host, server.Port()), 1);
  ASSERT_EQ(Refresh(), 1);
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_EQ(Refresh(), 0);
}

TEST_F(NetworkTest, ServerTakesTheNextClientWhenOneLeaves) {
  const std::string file = served_.path() + "/remote.board";
  WriteFile(file, "");
  BoardServer server(file);
  ASSERT_GT(server.Port(), 0);
  char host[] = "127.0.0.1";
  ASSERT_EQ(OrvaneTCPConnect(host, server.Port()), 1);
  ASSERT_EQ(Refresh(), 1);
  ASSERT_EQ(Exchange(0, Select(0x30))[3], 0);
  QuillbusReset();  // drops the connection
  ASSERT_EQ(OrvaneTCPConnect(host, server.Port()), 1);
  ASSERT_EQ(Refresh(), 1);
  EXPECT_EQ(Exchange(0, Select(0x30))[3], 0);
}

// A server that spreads a frame thin or announces more than the call can
// use never holds a call beyond its one deadline.
struct StallCase {
  const char* name;
  bool exchange;  // an exchange on a connected board; otherwise the connect
  uint16_t announced;
  int gapMs;  // under the two seconds each receive used to wait
};

void PrintTo(const StallCase& c, std::ostream* out) { *out << c.name; }

class StalledServerTest : public NetworkTest, public ::testing::WithParamInterface<StallCase> {};

TEST_P(StalledServerTest, TheCallFailsWithinItsDeadline) {
  const StallCase& c = GetParam();
  TricklingServer server(c.exchange, c.announced, std::chrono::milliseconds(c.gapMs));
  ASSERT_GT(server.Port(), 0);
  char host[] = "127.0.0.1";
  if (c.exchange) {
    ASSERT_EQ(OrvaneTCPConnect(host, server.Port()), 1);
    ASSERT_EQ(Refresh(), 1);
  }
  auto call = std::async(std::launch::async, [&] {
    if (!c.exchange) return OrvaneTCPConnect(host, server.Port()) == 1;
    Bytes select = Select(0x30);
    return OrvaneUsbHidWrite(0, select.data(), 8);
  });
  const bool returned = call.wait_for(kGenerousBound) == std::future_status::ready;
  server.Stop();  // a call still waiting ends with the connection
  EXPECT_TRUE(returned) << "the call outlasted its deadline";
  EXPECT_FALSE(call.get());
  EXPECT_EQ(Refresh(), 0);  // no board, or one that left with its broken connection
}

INSTANTIATE_TEST_SUITE_P(
    Frames, StalledServerTest,
    ::testing::Values(StallCase{"ConnectAnsweredWithMoreThanABoardInformation", false, 0xFFFF, 100},
                      StallCase{"ConnectAnsweredByteByByte", false, 4000, 100},
                      StallCase{"ExchangeAnsweredWithMoreThanItsPacket", true, 0xFFFF, 100},
                      StallCase{"ExchangeAnsweredByteByByte", true, 8, 300}),
    [](const auto& info) { return std::string(info.param.name); });

// True when the server answers a board information request on a new
// connection within the generous bound.
bool AnswersANewClient(int port) {
  const int fd = ConnectTo(port);
  if (fd < 0) return false;
  bool answered = SendBytes(fd, {0x01, 0x00, 0x00});
  pollfd p{fd, POLLIN, 0};
  answered = answered && ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kGenerousBound).count())) == 1;
  uint8_t head;
  Bytes payload;
  answered = answered && ReadFrame(fd, head, payload) && head == 0x00;
  ::close(fd);
  return answered;
}

TEST_F(NetworkTest, AnIdleClientGivesWayToTheNextOne) {
  const std::string file = served_.path() + "/remote.board";
  WriteFile(file, "");
  BoardServer server(file);
  ASSERT_GT(server.Port(), 0);
  char host[] = "127.0.0.1";
  ASSERT_EQ(OrvaneTCPConnect(host, server.Port()), 1);
  ASSERT_EQ(Refresh(), 1);
  EXPECT_TRUE(AnswersANewClient(server.Port()));
  // The board of the client that was let go leaves its list.
  EXPECT_TRUE(testsupport::WaitUntil([&] { return Refresh() == 0; }));
}

TEST_F(NetworkTest, AClientThatSpreadsAFrameThinIsLetGo) {
  const std::string file = served_.path() + "/remote.board";
  WriteFile(file, "");
  BoardServer server(file);
  ASSERT_GT(server.Port(), 0);
  const int slow = ConnectTo(server.Port());
  ASSERT_GE(slow, 0);
  // A firmware image announced at the longest a frame can be, a byte at a
  // time, each well within the two seconds a receive used to wait.
  StopSignal stop;
  std::thread trickle([&] { Trickle(slow, {0x03, 0xFF, 0xFF}, Bytes(0xFFFF, 0x00), std::chrono::milliseconds(300), stop); });
  EXPECT_TRUE(AnswersANewClient(server.Port()));
  stop.Stop();
  trickle.join();
  ::close(slow);
}

TEST_F(NetworkTest, ConnectFailureReturnsZeroAndLogs) {
  char host[] = "127.0.0.1";
  EXPECT_EQ(OrvaneTCPConnect(host, FreePort()), 0);
  EXPECT_EQ(OrvaneTCPConnect(nullptr, 80), 0);
  EXPECT_EQ(Refresh(), 0);
  EXPECT_NE(Log().find("cannot connect to board server 127.0.0.1:"), std::string::npos);
}

}  // namespace
}  // namespace qbtest
