/*
 * Implements the shared test helpers: a temporary directory, whole-file and line reads, log
 * capture, polling with a deadline, and hostile files. LogCapture installs itself as the platform
 * log sink when made and gives the previous sink back when destroyed; one mutex guards both the
 * collected lines and that saved sink. FifoGuard runs a thread that, every period until Unblocked
 * or its destructor, opens the FIFO for writing, or else for reading, so that a step blocked on it
 * returns. WaitsOn and WritesNothingIntoAFifo build their verdicts on that guard.
 */
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/log.h"

namespace testsupport {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp; mkdtemp fills in the six trailing X's.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/palisar-test-XXXXXX";
  // mkdtemp writes into its argument, so it gets a writable NUL-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back(0);
  if (!::mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buffer.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps the destructor from throwing; a failure leaves the directory behind.
  std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // Dropping a trailing CR makes CRLF files compare like LF ones.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

LogCapture::LogCapture(size_t passOn) {
  // Held while the sink is swapped: a line of another thread waits until the
  // sink it is to go on to is known.
  std::lock_guard<std::mutex> hold(mutex_);
  previous_ = platform::SetLogSink([this, passOn](const std::string& line) {
    platform::LogSink next;
    bool cut = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
      cut = passOn > 0 && lines_.size() == passOn + 1;
      if (lines_.size() <= passOn || cut) next = previous_;
    }
    // Called outside the lock, so a slow or logging sink does not hold mutex_.
    if (next) next(cut ? std::string("(the log goes on; its further lines are only collected)") : line);
  });
}

LogCapture::~LogCapture() {
  platform::LogSink previous;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Once moved out, a line still reaching this sink finds previous_ empty and is only collected.
    previous = std::move(previous_);
  }
  platform::SetLogSink(std::move(previous));
}

std::vector<std::string> LogCapture::Lines() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

std::vector<std::string> LogCapture::LinesFrom(size_t from) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A from past the end gives an empty vector.
  return std::vector<std::string>(lines_.begin() + std::ptrdiff_t(std::min(from, lines_.size())), lines_.end());
}

size_t LogCapture::Size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_.size();
}

bool LogCapture::Contains(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& l : lines_)
    if (l == line) return true;
  return false;
}

bool LogCapture::Mentions(const std::string& part) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& l : lines_)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    // done is asked once more, so a condition met during the last sleep still counts.
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::string MakeHostileFile(Hostile kind, const std::string& path, const std::string& head) {
  std::error_code ec;
  // mkfifo and create_symlink fail on an existing name, so whatever is there goes first.
  std::filesystem::remove(path, ec);
  switch (kind) {
    case Hostile::kFifo:
      return ::mkfifo(path.c_str(), 0600) == 0 ? "a FIFO" : "";
    case Hostile::kLinkToZero:
      std::filesystem::create_symlink("/dev/zero", path, ec);
      return ec ? "" : "a link to /dev/zero";
    case Hostile::kHuge:
      WriteFile(path, head);
      // 64 << 20 is 67108864 bytes; truncate grows the file past head without writing data.
      return ::truncate(path.c_str(), off_t(64) << 20) == 0 ? "a file of 64 MB" : "";
  }
  return "";
}

FifoGuard::FifoGuard(std::string path, std::chrono::milliseconds period) : path_(std::move(path)) {
  thread_ = std::thread([this, period] {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!done_.wait_for(lock, period, [this] { return ended_; })) {
      // A writer that comes and goes lets a blocked open for reading
      // return, and its read then finds the end of the data.
      if (const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) {
        ::close(fd);
        // A non-blocking open for writing succeeds only while some reader has the FIFO open, here
        // the step.
        unblocked_ = true;
      } else if (reader_ < 0) {
        // No reader: the step may wait to write. The reader stays until the
        // guard ends, so that what it writes has somewhere to go.
        reader_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        unblocked_ = unblocked_ || reader_ >= 0;
      }
    }
  });
}

FifoGuard::~FifoGuard() { Unblocked(); }

bool FifoGuard::Unblocked() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
  }
  done_.notify_all();
  // The joinable check and the reset of reader_ make a second call, as from the destructor, do
  // nothing more.
  if (thread_.joinable()) thread_.join();
  if (reader_ >= 0) ::close(reader_);
  reader_ = -1;
  return unblocked_;
}

bool WaitsOn(const std::string& path, const std::function<void()>& step) {
  FifoGuard guard(path);
  step();
  return guard.Unblocked();
}

bool WritesNothingIntoAFifo(const std::string& path, const std::function<void()>& step) {
  if (MakeHostileFile(Hostile::kFifo, path).empty()) return false;
  std::error_code error;
  // The step passes only if it never blocked and the path is still a FIFO rather than a file it
  // wrote.
  return !WaitsOn(path, step) && std::filesystem::is_fifo(path, error);
}

}  // namespace testsupport
