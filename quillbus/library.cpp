// The exported functions of libquillbus.so: the device list (board files in a
// directory plus boards reached over TCP), packet exchange with fault
// injection, trace and latency, and the library log.
//
// One mutex guards all state. Latency sleeps and network round trips happen
// outside it, so boards do not hold each other up; log lines said under it
// are delivered to the callback only after it is released.
#include "quillbus/quillbus.h"

#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/text.h"
#include "quillbus/board.h"
#include "quillbus/board_file.h"
#include "quillbus/wire.h"

namespace {

using namespace quillbus;

// RecentLog keeps this many lines; older ones drop off the front.
constexpr size_t kLogLines = 100;
// The only interface number accepted for the sampling rate and for programming.
constexpr uint8_t kStreamingInterface = 18;
// The firmware version and the server's message.
constexpr size_t kMaxProgramReply = 2 + 1024;

// Identity of a board file on disk, to notice that it was touched or replaced.
struct Stamp {
  dev_t device = 0;
  ino_t inode = 0;
  timespec modified{};
  off_t size = 0;
  // All five fields must match: a replaced file differs in device or inode, an edited one in time
  // or size.
  bool operator==(const Stamp& o) const {
    return device == o.device && inode == o.inode && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec && size == o.size;
  }
};

// Follows links and gives nothing for a missing file or anything not regular, so Rescan skips such
// entries.
std::optional<Stamp> StampOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return Stamp{st.st_dev, st.st_ino, st.st_mtim, st.st_size};
}

// A connection to a board server. `mutex` serialises the round trips; the
// socket is closed only when the last user lets go.
class Remote {
 public:
  // Takes over `fd` and closes it in the destructor; copying is deleted, and sharing goes through
  // shared_ptr so the last holder closes it.
  explicit Remote(int fd, std::string where) : fd_(fd), where_(std::move(where)) {}
  ~Remote() { ::close(fd_); }
  Remote(const Remote&) = delete;
  Remote& operator=(const Remote&) = delete;

  static std::shared_ptr<Remote> Connect(const char* host, int port, wire::Clock::time_point deadline,
                                         std::string& error);

  // One request and its reply, whose payload is at most `limit` bytes, all
  // by one deadline. The wait for another thread's round trip counts too: it
  // began earlier, so its own deadline ends before this one. A failed call
  // leaves the stream out of step: the connection is shut.
  bool Call(uint8_t op, const std::vector<uint8_t>& request, size_t limit, uint8_t& status,
            std::vector<uint8_t>& reply, wire::Clock::time_point deadline) {
    // Serialises frames on the one stream, so each reply is read by the thread that sent its
    // request.
    std::lock_guard<std::mutex> lock(mutex_);
    const bool ok = wire::SendFrame(fd_, op, request.data(), request.size(), deadline) &&
                    wire::ReceiveFrame(fd_, status, reply, limit, deadline);
    // Shut rather than closed: the descriptor stays valid for other holders, while later calls and
    // Alive see the stream as ended.
    if (!ok) Shutdown();
    return ok;
  }
  bool Call(uint8_t op, const std::vector<uint8_t>& request, size_t limit, uint8_t& status,
            std::vector<uint8_t>& reply) {
    // The default deadline is one call's time from now.
    return Call(op, request, limit, status, reply, wire::Clock::now() + wire::kCallTime);
  }
  // False once the server has closed the connection. Never waits: a round
  // trip in progress counts as alive.
  bool Alive() {
    // A busy mutex means a round trip is in progress; it is reported alive without making the
    // rescan wait.
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return true;
    pollfd p{fd_, POLLIN, 0};
    // Nothing to read, or a poll error, counts as alive.
    if (::poll(&p, 1, 0) <= 0) return true;
    if (p.revents & (POLLHUP | POLLERR)) return false;
    uint8_t byte;
    // A peek that returns 0 bytes is end of stream, meaning the server closed; MSG_PEEK leaves any
    // real data for the next frame read.
    return ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }
  // Wakes a pending round trip at once; safe without the mutex.
  void Shutdown() { ::shutdown(fd_, SHUT_RDWR); }
  const std::string& Where() const { return where_; }

 private:
  std::mutex mutex_;
  int fd_;
  std::string where_;
};

// Tries each resolved address in turn until one connects, all within the one deadline, which the
// caller also uses for the info request. The last failure's text is left in `error`.
std::shared_ptr<Remote> Remote::Connect(const char* host, int port, wire::Clock::time_point deadline,
                                        std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  // A resolver failure is reported with the resolver's own message.
  if (int rc = ::getaddrinfo(host, service.c_str(), &hints, &found); rc != 0) {
    error = ::gai_strerror(rc);
    return nullptr;
  }
  // Kept only if the resolver returns no address at all.
  error = "no address";
  int fd = -1;
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    // Non-blocking for good: every wait on it is bounded by a deadline.
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      error = std::strerror(errno);
      continue;
    }
    int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
    // A non-blocking connect reports EINPROGRESS; completion is awaited with POLLOUT, and its
    // result is read from SO_ERROR.
    if (rc != 0 && errno == EINPROGRESS) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - wire::Clock::now()).count();
      pollfd p{fd, POLLOUT, 0};
      // A deadline already past gives 0 without polling, which is treated as a timeout.
      rc = left > 0 ? ::poll(&p, 1, static_cast<int>(left)) : 0;
      int soError = 0;
      socklen_t size = sizeof soError;
      if (rc == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &size) == 0 && soError == 0) {
        rc = 0;
      } else {
        // errno is set so the shared branch below turns it into text: a timeout reads as
        // ETIMEDOUT, a refused connection as its SO_ERROR.
        errno = rc == 0 ? ETIMEDOUT : soError;
        rc = -1;
      }
    }
    if (rc != 0) {
      error = std::strerror(errno);
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd < 0) return nullptr;
  // host:port as given, used later as the plug's key and in log lines.
  return std::make_shared<Remote>(fd, std::string(host) + ":" + service);
}

// One plug of a board: a replugged board is a new Plug with a new handle.
struct Plug {
  uint64_t serial = 0;
  // An opaque value handed to callers to tell plugs apart; it is never dereferenced.
  void* handle = nullptr;
  // Set when unplugged. At then hides the plug, and threads holding it across a round trip see it
  // afterwards and drop their result.
  bool gone = false;
  std::string key;  // absolute board file path; for network boards host:port
  std::string name;
  std::u16string path;
  std::unique_ptr<Board> board;    // local boards
  std::shared_ptr<Remote> remote;  // network boards
  uint16_t firmware = 0;           // network boards: as the server last said

  // The reply waiting for the next read, held until read or replaced by the next write.
  std::vector<uint8_t> reply;
  bool hasReply = false;
  // Each failed write, failed read or refused status uses up one count, and the skip counts first
  // let that many through.
  int failWrites = 0;
  int writeSkip = 0;    // writes sent before the failing ones
  int failReads = 0;
  int failStatus = 0;
  int statusSkip = 0;   // commands answered before the refused ones
  // Counts passed packets, writes and reads alike; the one that brings it to zero unplugs the
  // board.
  int unplugAfter = 0;  // 0: off

  bool Network() const { return remote != nullptr; }
  // A local board answers itself; a network board reports the version from the info reply or from
  // its last programming.
  uint16_t Firmware() const { return board ? board->Firmware() : firmware; }
};

class Library;

// Holds the library mutex; log lines said under it go out after unlocking.
class Session {
 public:
  // Locks in the constructor, so every exported call that makes a Session runs under the one
  // library mutex.
  explicit Session(Library& library);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  // Lines are only collected here. Deliver runs after unlocking, so a callback that calls back
  // into the library does not deadlock.
  void Log(std::string line) { lines_.push_back(std::move(line)); }
  void Log(const std::vector<std::string>& lines) { lines_.insert(lines_.end(), lines.begin(), lines.end()); }

 private:
  Library& library_;
  std::unique_lock<std::mutex> lock_;
  std::vector<std::string> lines_;
};

class Library {
 public:
  // Reads the environment on first use, starting a new trace file, and delivers any complaint at
  // once.
  Library() {
    std::vector<std::string> lines;
    ApplyEnvironment(true, lines);
    Deliver(lines);
  }

  // The mutex every Session takes. The log has its own, so Deliver runs without this one.
  std::mutex mutex;

  // ---- log ----
  void Deliver(std::vector<std::string>& lines) {
    // Lines are stored under logMutex_, and the callback then gets each one outside it. Control
    // characters other than tab become '?', so a NUL or newline from a board file cannot split or
    // cut a line.
    if (lines.empty()) return;
    QuillbusLogCallback callback;
    {
      std::lock_guard<std::mutex> lock(logMutex_);
      for (std::string& line : lines) {
        // Lines quote board files, which may hold anything; a NUL would cut the text short.
        for (char& c : line)
          if (static_cast<unsigned char>(c) < 0x20 && c != '\t') c = '?';
        recent_.push_back(line);
        if (recent_.size() > kLogLines) recent_.pop_front();
      }
      // Read once per batch, so a SetCallback made meanwhile affects only later batches.
      callback = callback_.load();
    }
    if (!callback) return;
    for (std::string& line : lines) callback(line.data());
  }
  void SetCallback(QuillbusLogCallback callback) { callback_.store(callback); }
  char* RecentLog() {
    std::string text;
    {
      std::lock_guard<std::mutex> lock(logMutex_);
      for (const std::string& line : recent_) text += line + "\n";
    }
    // The caller gets a malloc'd copy to release with free, or null if allocation fails; an empty
    // log gives a lone NUL.
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
  }

  // ---- settings (under the mutex) ----
  void ApplyEnvironment(bool firstTime, std::vector<std::string>& lines) {
    // Latency falls back to 0 when the variable is unset, empty or bad. Values up to 10,000,000
    // microseconds, ten seconds, are accepted.
    latencyUs_ = 0;
    if (const char* text = std::getenv("QUILLBUS_LATENCY_US"); text && *text) {
      uint64_t value;
      if (ParseNumber(text, 10000000, value))
        latencyUs_ = static_cast<int>(value);
      else
        lines.push_back(std::string("QUILLBUS_LATENCY_US: bad value '") + text + "' ignored");
    }
    // Any trace open before is closed first, so a reset with QUILLBUS_TRACE unset stops tracing.
    CloseTrace();
    if (const char* path = std::getenv("QUILLBUS_TRACE"); path && *path) {
      // Started afresh when the library loads; after QuillbusReset it goes on.
      OpenTrace(path, firstTime, lines);
    }
    // The atomic copy is what Pause reads without the mutex.
    latencyAtomic_.store(latencyUs_);
  }
  // Opened as the program's own files are: never waiting for a FIFO's
  // reader, and only a regular file is traced to.
  void OpenTrace(const char* path, bool fresh, std::vector<std::string>& lines) {
    CloseTrace();
    std::string error;
    // O_APPEND keeps each line at the end. O_NONBLOCK makes a FIFO with no reader fail with ENXIO
    // instead of waiting, reported as not a regular file.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    struct stat info {};
    if (fd < 0) {
      error = errno == ENXIO ? "not a regular file" : std::strerror(errno);
    } else if (::fstat(fd, &info) != 0) {
      error = std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
      error = "not a regular file";
    } else if (fresh && ::ftruncate(fd, 0) != 0) {
      error = std::strerror(errno);
    } else if (!(trace_ = ::fdopen(fd, "a"))) {
      error = std::strerror(errno);
    }
    // On success the FILE owns the descriptor.
    if (trace_) return;
    // On any failure no FILE took the descriptor, so it is closed here.
    if (fd >= 0) ::close(fd);
    lines.push_back(std::string("cannot open trace file ") + path + ": " + error);
  }
  void CloseTrace() {
    if (trace_) std::fclose(trace_);
    trace_ = nullptr;
  }
  // Example: board 0 sending bytes 08 12 05 00 writes the line "0 > 08 12 05 00". Each line is
  // flushed at once, so the file is complete up to the last packet.
  void Trace(int index, char direction, const uint8_t* bytes, size_t count) {
    if (!trace_) return;
    std::string line = std::to_string(index) + " " + direction;
    // Room for " %02X" of one byte and the terminating NUL.
    char hex[4];
    for (size_t i = 0; i < count; ++i) {
      std::snprintf(hex, sizeof hex, " %02X", bytes[i]);
      line += hex;
    }
    line += '\n';
    std::fputs(line.c_str(), trace_);
    std::fflush(trace_);
  }
  // Read without the mutex: the sleep it sets happens outside it.
  int LatencyUs() const { return latencyAtomic_.load(); }
  void SetLatency(int us) {
    // Negative values mean no delay.
    latencyUs_ = std::max(0, us);
    latencyAtomic_.store(latencyUs_);
  }
  // A null dir drops the override, so the next rescan reads QUILLBUS_BOARDS again.
  void SetBoardsDir(const char* dir) {
    if (dir)
      dirOverride_ = dir;
    else
      dirOverride_.reset();
  }

  // ---- the list ----
  std::shared_ptr<Plug> At(int index) const {
    // An index out of range and an unplugged board both read as absent.
    if (index < 0 || index >= static_cast<int>(list_.size())) return nullptr;
    const auto& plug = list_[static_cast<size_t>(index)];
    return plug->gone ? nullptr : plug;
  }
  int Count() const { return static_cast<int>(list_.size()); }

  // Lists the .board files of the directory, unplugs local boards whose file is gone, plugs new
  // files, then drops network boards whose server closed. A detached file whose stamp is unchanged
  // is not plugged again. The list holds local boards in file-name order, then network boards in
  // connect order, so indices shift as boards come and go.
  void Rescan(Session& s) {
    std::vector<std::pair<std::string, std::string>> files;  // (file name, absolute path)
    const char* env = std::getenv("QUILLBUS_BOARDS");
    // The override from SetBoardsDir wins over the environment; with neither, no file is listed
    // and every local board unplugs.
    const std::string dir = dirOverride_ ? *dirOverride_ : (env ? env : "");
    if (!dir.empty()) {
      const std::string base = AbsolutePath(dir);
      if (DIR* d = ::opendir(base.c_str())) {
        while (dirent* e = ::readdir(d)) {
          std::string name = e->d_name;
          // Needs a name before ".board" and skips hidden files: "a.board" passes, while ".board"
          // and ".x.board" do not.
          if (name.size() <= 6 || name[0] == '.' || !name.ends_with(".board")) continue;
          if (StampOf(base + "/" + name)) files.emplace_back(name, base + "/" + name);
        }
        ::closedir(d);
        // Cleared on success, so a later failure of the same directory is logged again.
        badDir_.clear();
      } else if (badDir_ != base) {
        s.Log("boards directory " + base + ": " + std::strerror(errno));
        // Remembered so that each rescan of a failing directory does not log it again.
        badDir_ = base;
      }
    }
    // Sorting by file name sets the order of local boards in the list.
    std::sort(files.begin(), files.end());

    std::map<std::string, bool> seen;
    for (const auto& f : files) seen[f.second] = true;
    for (auto it = local_.begin(); it != local_.end();) {
      if (seen.count(it->first)) {
        ++it;
        continue;
      }
      // Marked gone and its Board destroyed at once, which closes its EEPROM file; threads still
      // holding the plug see gone.
      it->second->gone = true;
      it->second->board.reset();
      s.Log("board '" + platform::Cut(it->second->name) + "' unplugged (" + FileName(it->first) + " removed)");
      it = local_.erase(it);
    }
    // A detached entry whose file has disappeared is forgotten, so a file created again later
    // plugs in.
    for (auto it = detached_.begin(); it != detached_.end();)
      it = seen.count(it->first) ? std::next(it) : detached_.erase(it);

    for (const auto& [fileName, path] : files) {
      if (local_.count(path)) continue;
      std::optional<Stamp> stamp = StampOf(path);
      if (!stamp) continue;
      if (auto d = detached_.find(path); d != detached_.end()) {
        // Unchanged since it was detached, the board stays off; once touched, it plugs in again as
        // a new board.
        if (d->second == *stamp) continue;
        detached_.erase(d);  // touched since it was detached
      }
      std::vector<std::string> lines;
      BoardConfig config;
      if (!LoadBoardFile(path, config, lines)) {
        s.Log(lines);
        // A bad file is remembered with its stamp, so the same error is not logged on every
        // rescan.
        detached_[path] = *stamp;  // tried again once the file changes
        continue;
      }
      // Every plug gets a fresh serial and handle, even for a file that was plugged before.
      auto plug = NewPlug(path, config.name, DevicePath(path, false));
      plug->board = std::make_unique<Board>(config, lines);
      s.Log(lines);
      s.Log("board '" + platform::Cut(config.name) + "' plugged (" + fileName + ")");
      local_[path] = plug;
    }

    for (auto it = network_.begin(); it != network_.end();) {
      if ((*it)->remote->Alive()) {
        ++it;
        continue;
      }
      (*it)->gone = true;
      s.Log("connection to board server " + (*it)->remote->Where() + " lost");
      it = network_.erase(it);
    }

    // Rebuilt from scratch, so a board's index holds only until the next rescan.
    list_.clear();
    for (const auto& f : files)
      if (auto it = local_.find(f.second); it != local_.end()) list_.push_back(it->second);
    list_.insert(list_.end(), network_.begin(), network_.end());
  }

  std::shared_ptr<Plug> NewPlug(const std::string& key, const std::string& name, const std::string& path) {
    auto plug = std::make_shared<Plug>();
    plug->serial = ++serials_;
    // Handles are made from a serial that never repeats, so no two plugs share one.
    plug->handle = reinterpret_cast<void*>(static_cast<uintptr_t>(0x51B0000 + plug->serial * 16));
    plug->key = key;
    plug->name = name;
    plug->path = ToUtf16(path);
    return plug;
  }

  // Takes a board off until its file is touched or QuillbusReplug.
  void Detach(Session& s, const std::shared_ptr<Plug>& plug, const std::string& why) {
    // Detaching a plug a second time does nothing and logs nothing.
    if (plug->gone) return;
    plug->gone = true;
    plug->hasReply = false;
    if (plug->Network()) {
      // Wakes a thread in a round trip on this connection at once; its call fails, and it then
      // finds the plug gone.
      plug->remote->Shutdown();
      network_.erase(std::remove(network_.begin(), network_.end(), plug), network_.end());
    } else {
      plug->board.reset();
      local_.erase(plug->key);
      // The stamp at detach time keeps Rescan from plugging the board back until the file changes;
      // a missing file records nothing.
      if (std::optional<Stamp> stamp = StampOf(plug->key)) detached_[plug->key] = *stamp;
    }
    s.Log("board '" + platform::Cut(plug->name) + "' unplugged (" + why + ")");
  }

  // The board shows in the list only after the next Rescan, which appends network plugs after
  // local ones.
  void AddNetwork(Session& s, std::shared_ptr<Remote> remote, const wire::Info& info) {
    auto plug = NewPlug(remote->Where(), info.name, info.path);
    plug->remote = std::move(remote);
    plug->firmware = info.firmware;
    network_.push_back(plug);
    s.Log("connected to board server " + plug->key + ": board '" + platform::Cut(info.name) + "'");
  }

  // Forgets detached boards, so the next rescan plugs them all back, touched or not; it does not
  // rescan itself.
  void Replug() { detached_.clear(); }

  // Every plug becomes gone and every connection is shut, all lists are emptied, and settings are
  // read again. The trace file is continued, not emptied, and the boards-directory override stays.
  void Reset(Session& s) {
    for (auto& plug : list_) plug->gone = true;
    for (auto& [path, plug] : local_) plug->gone = true;
    for (auto& plug : network_) {
      plug->gone = true;
      plug->remote->Shutdown();
    }
    list_.clear();
    local_.clear();
    network_.clear();
    detached_.clear();
    badDir_.clear();
    std::vector<std::string> lines;
    ApplyEnvironment(false, lines);
    s.Log(lines);
  }

  // Records a packet that went through: trace line, and the countdown of QuillbusUnplugAfter.
  void Passed(Session& s, const std::shared_ptr<Plug>& plug, int index, char direction, const uint8_t* bytes,
              size_t count) {
    Trace(index, direction, bytes, count);
    // The count falls only while positive; the packet that reaches zero still counts as passed,
    // then the board goes.
    if (plug->unplugAfter > 0 && --plug->unplugAfter == 0) Detach(s, plug, "vanished mid-transfer");
  }

 private:
  std::mutex logMutex_;
  std::deque<std::string> recent_;
  // Atomic so that SetCallback needs no lock.
  std::atomic<QuillbusLogCallback> callback_{nullptr};

  std::optional<std::string> dirOverride_;
  std::string badDir_;
  FILE* trace_ = nullptr;
  // latencyUs_ is changed under the mutex, and latencyAtomic_ mirrors it for Pause.
  int latencyUs_ = 0;
  std::atomic<int> latencyAtomic_{0};

  // list_ is what indices refer to. local_ is keyed by absolute path, network_ is in connect
  // order, and detached_ holds the stamps of files kept off.
  std::vector<std::shared_ptr<Plug>> list_;
  std::map<std::string, std::shared_ptr<Plug>> local_;
  std::vector<std::shared_ptr<Plug>> network_;
  std::map<std::string, Stamp> detached_;
  uint64_t serials_ = 0;
};

Session::Session(Library& library) : library_(library), lock_(library.mutex) {}

// Lines go out in the order this session logged them, after the mutex is free.
Session::~Session() {
  lock_.unlock();
  library_.Deliver(lines_);
}

Library& Lib() {
  // Destroyed when the library is unloaded (the last link freed it) or at
  // exit; the links stop their threads before either.
  static Library library;
  return library;
}

// Sleeps before any Session is made, so one board's latency does not hold up calls on other
// boards.
void Pause() {
  if (int us = Lib().LatencyUs(); us > 0) std::this_thread::sleep_for(std::chrono::microseconds(us));
}

// Copies the text with its terminating zero. A buffer too small for both gets nothing and false:
// u"ab" needs 6 bytes.
bool CopyUtf16(const std::u16string& text, void* buffer, unsigned long bufferBytes) {
  const size_t bytes = (text.size() + 1) * sizeof(char16_t);
  if (!buffer || bufferBytes < bytes) return false;
  std::memcpy(buffer, text.c_str(), bytes);
  return true;
}

// Runs `f` on the local board of `index`, or returns -1.
template <typename F>
int WithBoard(int index, F f) {
  // Runs `f` under the mutex, so the board cannot be unplugged meanwhile; a network board has no
  // local Board and gives -1.
  Session s(Lib());
  auto plug = Lib().At(index);
  if (!plug || !plug->board) return -1;
  return f(*plug->board);
}

template <typename F>
int WithPlug(int index, F f) {
  // Also works for network boards, since it touches only the plug's own settings.
  Session s(Lib());
  auto plug = Lib().At(index);
  if (!plug) return -1;
  f(*plug);
  return 0;
}

bool ValidAddress(int address) { return address >= 0 && address <= 0xFF; }

}  // namespace

extern "C" {

// Rescans on every refresh, whatever the IDs; other vendor and product IDs just see no devices.
int OrvaneUsbHidRefresh(uint16_t vendorId, uint16_t productId) {
  Session s(Lib());
  Lib().Rescan(s);
  return vendorId == kQuillbusVendorId && productId == kQuillbusProductId ? Lib().Count() : 0;
}

void* OrvaneUsbHidGetDevHandle(int index) {
  Session s(Lib());
  auto plug = Lib().At(index);
  return plug ? plug->handle : nullptr;
}

// The packet's own length byte must be 4 to kMaxPacket and within `length`. After the latency
// sleep, a failing write returns false before anything else. A refused status is answered here
// with the injected status even for network boards. Otherwise a local board handles the packet at
// once, while a network board's round trip runs outside the mutex.
bool OrvaneUsbHidWrite(int index, uint8_t* packet, uint16_t length) {
  if (!packet || length < 4) return false;
  const size_t size = packet[0];
  // Only byte 0's count goes out: a 64-byte buffer starting with 12 sends 12 bytes.
  if (size < 4 || size > kMaxPacket || size > length) return false;
  const std::vector<uint8_t> command(packet, packet + size);
  Pause();

  std::shared_ptr<Plug> plug;
  std::shared_ptr<Remote> remote;
  {
    Session s(Lib());
    plug = Lib().At(index);
    if (!plug) return false;
    // Example: FailWritesAfter(i, 2, 1) lets two writes pass and fails the third; later writes
    // pass again.
    if (plug->failWrites > 0) {
      if (plug->writeSkip > 0) {
        --plug->writeSkip;
      } else {
        --plug->failWrites;
        return false;
      }
    }
    plug->hasReply = false;  // a new command drops an unread reply
    bool refuse = false;
    if (plug->failStatus > 0) {
      if (plug->statusSkip > 0) --plug->statusSkip;
      else refuse = true;
    }
    if (refuse || !plug->Network()) {
      // The reply is the command's size, filled by Refuse or Handle.
      plug->reply.assign(size, 0);
      if (refuse) {
        --plug->failStatus;
        Board::Refuse(command.data(), plug->reply.data(), kStatusInjected);
      } else {
        plug->board->Handle(command.data(), plug->reply.data());
      }
      plug->hasReply = true;
      // Traced as the command; the reply is traced when read.
      Lib().Passed(s, plug, index, '>', command.data(), size);
      return true;
    }
    // The shared_ptr copy keeps the connection open outside the mutex even if the plug is detached
    // meanwhile.
    remote = plug->remote;
  }

  // A network board: the round trip runs without the library mutex.
  uint8_t status = 0;
  std::vector<uint8_t> reply;
  // A failed call, a bad status or a reply of another size all count as the connection lost.
  const bool ok = remote->Call(wire::kExchange, command, size, status, reply) && status == wire::kOk &&
                  reply.size() == size;
  Session s(Lib());
  // If the plug was unplugged during the round trip, the reply is dropped and nothing more is
  // logged.
  if (plug->gone) return false;
  if (!ok) {
    Lib().Detach(s, plug, "connection to " + remote->Where() + " lost");
    return false;
  }
  plug->reply = std::move(reply);
  plug->hasReply = true;
  Lib().Passed(s, plug, index, '>', command.data(), size);
  return true;
}

// Hands over the waiting reply once, and only when `length` equals its size; a read before any
// write, or a second read, returns false.
bool OrvaneUsbHidRead(int index, uint8_t* buffer, uint16_t length) {
  if (!buffer) return false;
  Pause();
  Session s(Lib());
  auto plug = Lib().At(index);
  if (!plug) return false;
  if (plug->failReads > 0) {
    --plug->failReads;
    plug->hasReply = false;  // the reply is lost on the way
    return false;
  }
  // Example: a 12-byte command leaves a 12-byte reply. Reading with length 64 fails and leaves it
  // waiting.
  if (!plug->hasReply || plug->reply.size() != length) return false;
  std::memcpy(buffer, plug->reply.data(), length);
  plug->hasReply = false;
  Lib().Passed(s, plug, index, '<', buffer, length);
  return true;
}

bool OrvaneUsbHidGetDevicePathName(int index, void* buffer, unsigned long bufferBytes) {
  Session s(Lib());
  auto plug = Lib().At(index);
  return plug && CopyUtf16(plug->path, buffer, bufferBytes);
}

bool OrvaneUsbHidGetDevInfo(int index, uint16_t* vendorId, uint16_t* productId, uint16_t* version) {
  Session s(Lib());
  auto plug = Lib().At(index);
  if (!plug) return false;
  if (vendorId) *vendorId = kQuillbusVendorId;
  if (productId) *productId = kQuillbusProductId;
  if (version) *version = plug->Firmware();
  return true;
}

// A local board answers from itself; a network board asks the server, and a failed call detaches
// it.
bool OrvaneUsbHidGetCurSamplingRate(int index, uint8_t interfaceNumber, uint32_t* rate) {
  if (!rate || interfaceNumber != kStreamingInterface) return false;
  std::shared_ptr<Plug> plug;
  {
    Session s(Lib());
    plug = Lib().At(index);
    if (!plug) return false;
    if (plug->board) {
      *rate = plug->board->Rate();
      return true;
    }
  }
  uint8_t status = 0;
  std::vector<uint8_t> reply;
  // Exactly four bytes of rate are expected.
  const bool ok = plug->remote->Call(wire::kRate, {}, 4, status, reply) && status == wire::kOk && reply.size() == 4;
  Session s(Lib());
  if (plug->gone) return false;
  if (!ok) {
    Lib().Detach(s, plug, "connection to " + plug->remote->Where() + " lost");
    return false;
  }
  *rate = wire::GetU32(reply.data());
  return true;
}

// The file is read and checked before the mutex is taken; interface and EEPROM address are checked
// under it, so each failure is logged with the board's name. `flags` is not used.
bool OrvaneUsbHidProgramEeprom(int index, char* path, uint8_t interfaceNumber, uint8_t eepromAddress,
                               uint8_t flags) {
  (void)flags;
  std::vector<uint8_t> image;
  std::string problem;
  const std::string file = path ? path : "";
  if (file.empty()) {
    problem = "no firmware file given";
  } else if (std::string bytes, error; !platform::ReadFile(file, bytes, error)) {
    problem = "cannot open firmware file " + platform::Quote(file) + ": " + error;
  } else {
    image.assign(bytes.begin(), bytes.end());
    if (image.empty())
      problem = "firmware file " + platform::Quote(file) + " is empty";
    else if (image.size() > kEepromSize - kImageStart)  // also keeps it within one server frame
      problem = "firmware file " + platform::Quote(file) + " exceeds the application area of " +
                std::to_string(kEepromSize - kImageStart) + " bytes";
  }

  std::shared_ptr<Plug> plug;
  {
    Session s(Lib());
    plug = Lib().At(index);
    if (!plug) return false;
    const std::string who = "board '" + platform::Cut(plug->name) + "': ";
    // Checked only after the file, so a file problem is reported first.
    if (problem.empty() && (interfaceNumber != kStreamingInterface || eepromAddress != kEepromAddress))
      problem = "firmware goes through interface 18 to the EEPROM at 0xA0";
    if (!problem.empty()) {
      s.Log(who + "programming failed: " + problem);
      return false;
    }
    if (plug->board) {
      std::string message;
      bool ok = plug->board->Program(image, message);
      s.Log(who + (ok ? "firmware programmed from " + file + ": " : "programming failed: ") + message);
      return ok;
    }
  }
  uint8_t status = 0;
  std::vector<uint8_t> reply;
  // The image goes as one frame. The reply holds a two-byte version followed by the server's
  // message.
  const bool sent = plug->remote->Call(wire::kProgram, image, kMaxProgramReply, status, reply);
  Session s(Lib());
  if (plug->gone) return false;
  const std::string who = "board '" + platform::Cut(plug->name) + "': ";
  if (!sent) {
    Lib().Detach(s, plug, "connection to " + plug->remote->Where() + " lost");
    return false;
  }
  // On a refusal the reply is the server's message alone.
  if (status != wire::kOk || reply.size() < 2) {
    s.Log(who + "programming failed: " + std::string(reply.begin(), reply.end()));
    return false;
  }
  // The cached version is updated, so Firmware reports it without asking the server.
  plug->firmware = wire::GetU16(reply.data());
  s.Log(who + "firmware programmed from " + file + ": " + std::string(reply.begin() + 2, reply.end()));
  return true;
}

// Stored atomically and used from the next delivery on.
void OrvaneSetLogCB(QuillbusLogCallback callback) { Lib().SetCallback(callback); }

// Connects and fetches the board information within one connect deadline. It returns 1 with the
// board added to the network list, visible after the next rescan, or 0 with the reason logged.
// Each successful call adds a board, even for a server already connected.
int OrvaneTCPConnect(char* server, int port) {
  const std::string where = std::string(server ? server : "(none)") + ":" + std::to_string(port);
  const auto deadline = wire::Clock::now() + wire::kConnectTime;
  std::string error;
  std::shared_ptr<Remote> remote;
  wire::Info info;
  // Port 0, ports over 65535 and an empty host are refused before resolving.
  if (!server || !*server || port <= 0 || port > 65535) {
    error = "bad server or port";
  } else if (remote = Remote::Connect(server, port, deadline, error); remote) {
    uint8_t status = 0;
    std::vector<uint8_t> reply;
    if (!remote->Call(wire::kInfo, {}, wire::kMaxInfo, status, reply, deadline) || status != wire::kOk ||
        !wire::DecodeInfo(reply, info)) {
      error = "no board information from the server";
      remote.reset();
    }
  }
  // The mutex is taken only after all network work is done.
  Session s(Lib());
  if (!remote) {
    s.Log("cannot connect to board server " + where + ": " + error);
    return 0;
  }
  Lib().AddNetwork(s, std::move(remote), info);
  return 1;
}

// The caller frees the returned string.
char* OrvaneGetCodecLog() { return Lib().RecentLog(); }

// Any present board reports kMaxPacket, and an absent one 0.
uint16_t OrvaneUsbHidGetOutRptLen(int index) {
  Session s(Lib());
  return Lib().At(index) ? kMaxPacket : 0;
}

uint16_t OrvaneUsbHidGetInRptLen(int index) {
  Session s(Lib());
  return Lib().At(index) ? kMaxPacket : 0;
}

// Interrupt-in polling: hands over a waiting reply, like a read that never waits.
bool OrvaneUsbHidPolling(int index, uint8_t* buffer, uint16_t length) {
  return OrvaneUsbHidRead(index, buffer, length);
}

// The IO endpoint carries the same command packets.
bool OrvaneUsbHidWriteIOEP(int index, uint8_t* buffer, uint16_t length) {
  return OrvaneUsbHidWrite(index, buffer, length);
}

bool OrvaneUsbHidGetManufactureString(int index, void* buffer, unsigned long bufferBytes) {
  Session s(Lib());
  return Lib().At(index) && CopyUtf16(u"Palisar Quillbus", buffer, bufferBytes);
}

bool OrvaneUsbHidGetProductString(int index, void* buffer, unsigned long bufferBytes) {
  Session s(Lib());
  auto plug = Lib().At(index);
  return plug && CopyUtf16(ToUtf16(plug->name), buffer, bufferBytes);
}

// ---- control interface ----

void QuillbusSetBoardsDir(const char* dir) {
  Session s(Lib());
  Lib().SetBoardsDir(dir);
}

void QuillbusReset() {
  Session s(Lib());
  Lib().Reset(s);
}

int QuillbusBoardCount() {
  Session s(Lib());
  return Lib().Count();
}

void QuillbusRescan() {
  Session s(Lib());
  Lib().Rescan(s);
}

// The board stays off until its file changes or a replug; a network board is gone for good.
int QuillbusUnplug(int index) {
  Session s(Lib());
  auto plug = Lib().At(index);
  if (!plug) return -1;
  Lib().Detach(s, plug, "by request");
  return 0;
}

void QuillbusReplug() {
  Session s(Lib());
  Lib().Replug();
}

// Reads the given page directly, without using or changing the selection. Register 0 still reads
// the selected page, and register 127 of page 0 the selected book. Gives -1 for bad arguments,
// network boards, absent devices and the EEPROM address.
int QuillbusGetRegister(int index, int i2cAddress, int book, int page, int reg) {
  if (!ValidAddress(i2cAddress) || book < 0 || book > 255 || page < 0 || page > 255 || reg < 0 || reg > 127)
    return -1;
  return WithBoard(index, [&](Board& b) {
    Codec* codec = b.CodecAt(static_cast<uint8_t>(i2cAddress));
    return codec ? codec->Get(static_cast<uint8_t>(book), static_cast<uint8_t>(page), static_cast<uint8_t>(reg))
                 : -1;
  });
}

// Writing register 0, or register 127 of page 0, changes the selection instead of storing a byte.
int QuillbusSetRegister(int index, int i2cAddress, int book, int page, int reg, int value) {
  if (!ValidAddress(i2cAddress) || book < 0 || book > 255 || page < 0 || page > 255 || reg < 0 || reg > 127 ||
      value < 0 || value > 255)
    return -1;
  return WithBoard(index, [&](Board& b) {
    Codec* codec = b.CodecAt(static_cast<uint8_t>(i2cAddress));
    if (!codec) return -1;
    codec->Set(static_cast<uint8_t>(book), static_cast<uint8_t>(page), static_cast<uint8_t>(reg),
               static_cast<uint8_t>(value));
    return 0;
  });
}

int QuillbusGetSelectedPage(int index, int i2cAddress) {
  if (!ValidAddress(i2cAddress)) return -1;
  return WithBoard(index, [&](Board& b) {
    Codec* codec = b.CodecAt(static_cast<uint8_t>(i2cAddress));
    return codec ? codec->Page() : -1;
  });
}

int QuillbusGetSelectedBook(int index, int i2cAddress) {
  if (!ValidAddress(i2cAddress)) return -1;
  return WithBoard(index, [&](Board& b) {
    Codec* codec = b.CodecAt(static_cast<uint8_t>(i2cAddress));
    return codec ? codec->Book() : -1;
  });
}

// Marking a device absent keeps its codec registers; they are only hidden until it is marked
// present again.
int QuillbusSetDevicePresent(int index, int i2cAddress, int present) {
  if (!ValidAddress(i2cAddress)) return -1;
  return WithBoard(index, [&](Board& b) {
    b.SetPresent(static_cast<uint8_t>(i2cAddress), present != 0);
    return 0;
  });
}

int QuillbusReadEeprom(int index, int address, uint8_t* buffer, int count) {
  // `address` must lie inside the EEPROM, and `count` is cut at its end; the count done is
  // returned, so kEepromSize - 4 with count 10 gives 4.
  if (!buffer || address < 0 || count < 0 || address >= static_cast<int>(kEepromSize)) return -1;
  return WithBoard(index, [&](Board& b) {
    size_t n = std::min(static_cast<size_t>(count), kEepromSize - static_cast<size_t>(address));
    b.ReadEeprom(static_cast<size_t>(address), buffer, n);
    return static_cast<int>(n);
  });
}

// Goes through to the EEPROM file as well.
int QuillbusWriteEeprom(int index, int address, const uint8_t* buffer, int count) {
  if (!buffer || address < 0 || count < 0 || address >= static_cast<int>(kEepromSize)) return -1;
  return WithBoard(index, [&](Board& b) {
    size_t n = std::min(static_cast<size_t>(count), kEepromSize - static_cast<size_t>(address));
    b.WriteEeprom(static_cast<size_t>(address), buffer, n);
    return static_cast<int>(n);
  });
}

// Reads the controller memory that the bit commands change.
int QuillbusGetControllerByte(int index, int address) {
  if (address < 0 || address > 0xFFFF) return -1;
  return WithBoard(index, [&](Board& b) { return static_cast<int>(b.ControllerByte(static_cast<uint16_t>(address))); });
}

int QuillbusGetBoardByte(int index) {
  return WithBoard(index, [](Board& b) { return static_cast<int>(b.BoardByte()); });
}

int QuillbusGetAppIdCount(int index) {
  return WithBoard(index, [](Board& b) { return b.AppIdCount(); });
}

int QuillbusGetFirmwareVersion(int index) {
  Session s(Lib());
  auto plug = Lib().At(index);
  return plug ? plug->Firmware() : -1;
}

// Only local boards; a network board keeps the server's rate.
int QuillbusSetSamplingRate(int index, int rate) {
  if (rate <= 0) return -1;
  return WithBoard(index, [&](Board& b) {
    b.SetRate(static_cast<uint32_t>(rate));
    return 0;
  });
}

// Fails at once, with no writes skipped.
int QuillbusFailWrites(int index, int count) { return QuillbusFailWritesAfter(index, 0, count); }

// Negative values become 0, and each call replaces the earlier settings instead of adding to them.
int QuillbusFailWritesAfter(int index, int skip, int count) {
  return WithPlug(index, [&](Plug& p) {
    p.failWrites = std::max(0, count);
    p.writeSkip = std::max(0, skip);
  });
}

// Each failed read also drops the waiting reply.
int QuillbusFailReads(int index, int count) {
  return WithPlug(index, [&](Plug& p) { p.failReads = std::max(0, count); });
}

int QuillbusFailStatus(int index, int count) { return QuillbusFailStatusAfter(index, 0, count); }

int QuillbusFailStatusAfter(int index, int skip, int count) {
  return WithPlug(index, [&](Plug& p) {
    p.failStatus = std::max(0, count);
    p.statusSkip = std::max(0, skip);
  });
}

// Zero or less unplugs at once; otherwise the n-th passed packet unplugs. Example: 2 lets a write
// through and makes its read the last.
int QuillbusUnplugAfter(int index, int exchanges) {
  Session s(Lib());
  auto plug = Lib().At(index);
  if (!plug) return -1;
  if (exchanges <= 0)
    Lib().Detach(s, plug, "vanished mid-transfer");
  else
    plug->unplugAfter = exchanges;
  return 0;
}

void QuillbusSetLatency(int microseconds) {
  Session s(Lib());
  Lib().SetLatency(microseconds);
}

// A path starts the file afresh; null or empty stops tracing. Errors go to the log.
void QuillbusSetTrace(const char* path) {
  Session s(Lib());
  std::vector<std::string> lines;
  if (path && *path)
    Lib().OpenTrace(path, true, lines);
  else
    Lib().CloseTrace();
  s.Log(lines);
}

}  // extern "C"
