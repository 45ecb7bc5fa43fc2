#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace platform {
namespace {

std::string SizeText(size_t bytes) {
  if (bytes >= (size_t(1) << 20) && bytes % (size_t(1) << 20) == 0) return std::to_string(bytes >> 20) + " MB";
  return std::to_string(bytes) + " bytes";
}

// Reads up to `limit` bytes and one more, which tells a longer file. The
// size from fstat is a hint only: a file may grow while it is read.
bool Read(const std::string& path, size_t limit, bool devices, std::string& contents, bool& longer,
          std::string& error) {
  contents.clear();
  error.clear();
  longer = false;
  // Non-blocking, so that opening a FIFO without a writer returns at once;
  // it is refused below as not a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  struct stat info {};
  bool ok = false;
  if (::fstat(fd, &info) != 0) {
    error = std::strerror(errno);
  } else if (S_ISDIR(info.st_mode)) {
    error = "a directory, not a file";
  } else if (!S_ISREG(info.st_mode) && !(devices && S_ISCHR(info.st_mode))) {
    error = "not a regular file";
  } else if (S_ISREG(info.st_mode) && !devices && uint64_t(info.st_size) > limit) {
    longer = true;
  } else {
    if (S_ISREG(info.st_mode)) contents.reserve(size_t(std::min<uint64_t>(uint64_t(info.st_size), limit)));
    char chunk[65536];
    ok = true;
    while (!longer) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = std::strerror(errno);
        ok = false;
        break;
      }
      if (n == 0) break;
      const size_t room = limit - contents.size();
      contents.append(chunk, std::min(size_t(n), room));
      longer = size_t(n) > room;
    }
  }
  ::close(fd);
  return ok || longer;
}

bool IsLink(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// The name a chain of links at `path` ends in: the file a save through them
// replaces (made there when missing, as an editor does).
bool FollowLinks(std::string& path, std::string& error) {
  for (int hops = 0; hops < 40; ++hops) {
    if (!IsLink(path)) return true;
    char target[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    if (n <= 0 || size_t(n) >= sizeof target) {
      error = std::strerror(n < 0 ? errno : n == 0 ? ENOENT : ENAMETOOLONG);
      return false;
    }
    const std::string next(target, size_t(n));
    const size_t slash = path.find_last_of('/');
    path = next[0] == '/' || slash == std::string::npos ? next : path.substr(0, slash + 1) + next;
  }
  error = std::strerror(ELOOP);
  return false;
}

}  // namespace

bool ReadFile(const std::string& path, std::string& contents, std::string& error, size_t limit) {
  bool longer = false;
  if (Read(path, limit, false, contents, longer, error) && !longer) return true;
  if (longer) error = "larger than " + SizeText(limit);
  contents.clear();
  contents.shrink_to_fit();
  return false;
}

bool ReadFileHead(const std::string& path, size_t limit, std::string& contents, bool& cut, std::string& error) {
  if (Read(path, limit, true, contents, cut, error)) return true;
  contents.clear();
  return false;
}

bool WriteFile(const std::string& path, const std::string& contents, std::string& error, Links links) {
  error.clear();
  std::string target = path;
  if (links == Links::kFollow && !FollowLinks(target, error)) return false;
  const size_t slash = target.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  if (base.empty()) {
    error = std::strerror(target.empty() ? ENOENT : EISDIR);
    return false;
  }

  // What stands at the name now. Opened for writing, not truncated, so that
  // a file this user may not write is refused as before; non-blocking, so
  // that a FIFO without a reader fails at once (ENXIO) instead of waiting.
  struct stat old {};
  bool exists = false;
  const int probe = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  if (probe >= 0) {
    if (::fstat(probe, &old) != 0)
      error = std::strerror(errno);
    else if (!S_ISREG(old.st_mode))
      error = "not a regular file";
    exists = error.empty();
    ::close(probe);
  } else if (errno == ELOOP && IsLink(target)) {
    error = "a symbolic link, which is not written through";
  } else if (errno != ENOENT) {
    error = errno == ENXIO ? "not a regular file" : std::strerror(errno);
  }
  if (!error.empty()) return false;

  // The new text goes to a hidden file of its own beside the target (so the
  // rename stays on one file system), made afresh: O_EXCL follows no link.
  const mode_t mode = exists ? (old.st_mode & 0777) : 0666;  // the umask applies to a new file
  static std::atomic<unsigned> serial{0};
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    char tag[48];
    std::snprintf(tag, sizeof tag, ".%ld.%u.tmp", long(::getpid()), serial.fetch_add(1));
    // A long name keeps within the system's 255 bytes.
    temporary = folder + "/." + base.substr(0, 200) + tag;
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    error = exists && errno == EACCES ? "no new file can be made beside it: " + std::string(std::strerror(errno))
                                      : std::strerror(errno);
    return false;
  }
  if (exists) {
    // The owner and the permissions of the file it replaces, as far as this user may give them.
    if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) && ::fchown(fd, old.st_uid, old.st_gid) != 0)
      (void)::fchown(fd, uid_t(-1), old.st_gid);
    (void)::fchmod(fd, old.st_mode & 07777);
  }
  for (size_t done = 0; done < contents.size();) {
    const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = std::strerror(n < 0 ? errno : EIO);
      break;
    }
    done += size_t(n);
  }
  // On the disk before it takes the old file's place: a crash leaves the
  // old file or the new one, never an empty one.
  if (error.empty() && ::fsync(fd) != 0 && errno != EINVAL) error = std::strerror(errno);
  if (::close(fd) != 0 && error.empty()) error = std::strerror(errno);
  // The rename replaces whatever stands at the name, a link planted there
  // meanwhile included, without following it.
  if (error.empty() && ::rename(temporary.c_str(), target.c_str()) != 0) error = std::strerror(errno);
  if (!error.empty()) {
    ::unlink(temporary.c_str());
    return false;
  }
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    (void)::fsync(dir);  // the new name on the disk too
    ::close(dir);
  }
  return true;
}

}  // namespace platform
