// Small helpers shared by the test suites: temporary directories, files,
// trace reading and log capture.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/log.h"

namespace testsupport {

// A fresh directory under $TMPDIR, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& text);
std::string ReadFile(const std::string& path);
std::vector<std::string> ReadLines(const std::string& path);

// Collects the diagnostic log while it lives. The first `passOn` lines go
// on to the sink it replaced as well (a host test's log window); a flood
// beyond them is collected, not printed.
class LogCapture {
 public:
  explicit LogCapture(size_t passOn = 0);
  ~LogCapture();
  std::vector<std::string> Lines();
  // The lines from the `from`th collected on.
  std::vector<std::string> LinesFrom(size_t from);
  size_t Size();
  bool Contains(const std::string& line);
  // Whether a line holds `part`.
  bool Mentions(const std::string& part);
  void Clear();

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
  // Given back at the end, so that a test after this one in the same
  // process still logs where it expects to (a host test's log window).
  platform::LogSink previous_;
};

// Polls `done` until it holds or `timeout` passes; returns its last value.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Files that a reader of outside names must refuse at once.
enum class Hostile {
  kFifo,        // a FIFO without a writer: a plain open waits for one
  kLinkToZero,  // a link to /dev/zero: a plain read never ends
  kHuge,        // a sparse file of 64 MB: the size is there, the data is not
};
// Replaces `path` with such a file (a huge one begins with `head`); its
// description ("a FIFO", "a link to /dev/zero", "a file of 64 MB"), or ""
// when it could not be made.
std::string MakeHostileFile(Hostile kind, const std::string& path, const std::string& head = "");

// Guards a step that must not wait on the FIFO at `path`: should the step
// still run `period` after the guard was made, a writer comes and goes on
// the FIFO (which ends an open or a read blocked on it) or, with no reader
// there, a reader opens it until the guard ends (which ends a blocked open
// for writing), every `period` until the guard ends. So a faulty step fails
// its test instead of hanging it; a correct step ends the guard at once.
class FifoGuard {
 public:
  explicit FifoGuard(std::string path, std::chrono::milliseconds period = std::chrono::seconds(5));
  ~FifoGuard();
  FifoGuard(const FifoGuard&) = delete;
  FifoGuard& operator=(const FifoGuard&) = delete;
  // Ends the guard; true when it had to free a step blocked on the FIFO.
  bool Unblocked();

 private:
  std::string path_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool ended_ = false;
  bool unblocked_ = false;
  int reader_ = -1;
  std::thread thread_;
};

// Runs `step` under a FifoGuard of `path`: true when the step waited on the
// FIFO there (and the guard had to free it).
bool WaitsOn(const std::string& path, const std::function<void()>& step);

// Makes a FIFO at `path` and runs `step`, which writes there: true when the
// step neither waited on the FIFO nor left anything in its place.
bool WritesNothingIntoAFifo(const std::string& path, const std::function<void()>& step);

}  // namespace testsupport
