// The platform layer: path mapping, loading by name, events, threads, the
// wait pump, the log, bounded file reading and quoting.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/library.h"
#include "platform/log.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "tests/support/test_support.h"

namespace {

// Changes the working directory for one scope and changes back in the destructor, so relative
// names in a test resolve inside a temporary directory.
struct InDir {
  std::string old;
  explicit InDir(const std::string& dir) {
    char b[4096];
    // When getcwd fails, for example on a path longer than the 4096-byte buffer, "." is kept, and
    // the destructor's chdir then leaves the process where the test put it.
    old = ::getcwd(b, sizeof b) ? b : ".";
    EXPECT_EQ(::chdir(dir.c_str()), 0);
  }
  ~InDir() { EXPECT_EQ(::chdir(old.c_str()), 0); }
};

}  // namespace

// MapPath turns backslashes into slashes and matches each existing path component to its on-disk
// spelling whatever its case; a component with no match on disk keeps the spelling it was given.
TEST(PathTest, BackslashesAndCaseAreMapped) {
  testsupport::TempDir dir;
  ::mkdir(dir.File("Codecs").c_str(), 0755);
  testsupport::WriteFile(dir.File("Codecs/Page1.svg"), "x");
  InDir in(dir.path());
  struct Case {
    const char* name;
    const char* mapped;
  } cases[] = {
      {"Codecs\\Page1.svg", "Codecs/Page1.svg"},
      {"codecs\\PAGE1.SVG", "Codecs/Page1.svg"},
      {"CODECS/missing.txt", "Codecs/missing.txt"},
      {"nowhere\\x.txt", "nowhere/x.txt"},
  };
  // In "CODECS/missing.txt" only the directory matches, so only it is respelled: the result is
  // "Codecs/missing.txt".
  for (const auto& c : cases) EXPECT_EQ(platform::MapPath(c.name), c.mapped) << c.name;
  // An absolute prefix passes through unchanged while the components after it are still matched
  // case-insensitively.
  EXPECT_EQ(platform::MapPath(dir.File("CODECS") + "\\page1.svg"), dir.File("Codecs/Page1.svg"));
}

// A Windows-style library name yields four candidate shared-object paths in a fixed order, each
// with and without a "lib" prefix; a name with a directory is tried first relative to the working
// directory.
TEST(PathTest, LibraryNamesBecomeSharedObjects) {
  auto c = platform::LibraryCandidates("Codecs\\QMX7XXX.dll");
  ASSERT_EQ(c.size(), 4u);
  EXPECT_EQ(c[0], "./Codecs/libQMX7XXX.so");
  EXPECT_EQ(c[1], "./Codecs/QMX7XXX.so");
  // Then beside the program, where the build puts the plug-in modules.
  EXPECT_EQ(c[2], platform::ProgramDirectory() + "Codecs/libQMX7XXX.so");
  // A bare name reverses the order: the program's directory comes first and the working directory
  // third.
  auto bare = platform::LibraryCandidates("quillbus.dll");
  ASSERT_EQ(bare.size(), 4u);
  EXPECT_EQ(bare[0], platform::ProgramDirectory() + "libquillbus.so");
  EXPECT_EQ(bare[2], "./libquillbus.so");
}

// Symbols resolve only by their plain exported name; a decorated form of the same name returns
// null.
TEST(LibraryTest, LoadsAndResolvesByName) {
  platform::TLibrary lib;
  ASSERT_TRUE(lib.Load("quillbus.dll")) << lib.Error();
  EXPECT_NE(lib.Resolve("OrvaneUsbHidRefresh"), nullptr);
  EXPECT_EQ(lib.Resolve("?OrvaneUsbHidRefresh@@YAHGG@Z"), nullptr);
  platform::TLibrary missing;
  // A failed load leaves a non-empty error, and Resolve on a library that never loaded returns
  // null instead of failing.
  EXPECT_FALSE(missing.Load("nosuch.dll"));
  EXPECT_FALSE(missing.Error().empty());
  EXPECT_EQ(missing.Resolve("x"), nullptr);
}

// WaitFor takes milliseconds, where 0 polls and -1 waits without limit; a set event satisfies any
// number of waits until Reset.
TEST(EventTest, ManualReset) {
  platform::TEvent e;
  EXPECT_FALSE(e.WaitFor(0));
  e.Set();
  EXPECT_TRUE(e.WaitFor(0));
  EXPECT_TRUE(e.WaitFor(0));  // stays set until reset
  e.Reset();
  EXPECT_FALSE(e.WaitFor(1));
  // The set happens on another thread, so the unlimited wait must return once it lands.
  std::thread t([&] { e.Set(); });
  EXPECT_TRUE(e.WaitFor(-1));
  t.join();
}

namespace {

// Execute blocks on an event with no timeout, which a Terminate flag alone cannot end;
// DoTerminate, called by Terminate, sets the event so the loop wakes and rechecks Terminated.
class Worker : public platform::TThread {
 public:
  platform::TEvent wake;
  std::atomic<int> passes{0};
  bool terminatedOnItsThread = false;
  // Stopping and joining here, in the derived destructor, ends the thread before wake and passes,
  // which Execute uses, are destroyed; the base destructor runs only after these members are gone.
  ~Worker() override {
    Terminate();
    WaitFor();
  }

 protected:
  void Execute() override {
    while (!Terminated()) {
      wake.WaitFor(-1);  // only DoTerminate can end this wait
      // Without the Reset a set event would satisfy every later wait and the loop would spin
      // instead of blocking.
      wake.Reset();
      ++passes;
    }
  }
  void DoTerminate() override { wake.Set(); }
};

}  // namespace

// One counted pass shows the thread is running and back in its wait; Terminate must then wake that
// wait so WaitFor returns and Finished reports true.
TEST(ThreadTest, TerminateWakesAPendingWait) {
  Worker w;
  w.Start();
  w.wake.Set();
  EXPECT_TRUE(testsupport::WaitUntil([&] { return w.passes >= 1; }));
  w.Terminate();
  w.WaitFor();
  EXPECT_TRUE(w.Finished());
}

// The pump installed with SetWaitPump runs on the waiting thread while it waits; the worker ends
// only after the pump has served its request, so a plain blocking join would never return here.
TEST(ThreadTest, WaitForServingKeepsThePumpRunning) {
  // A worker that can only end once the waiting thread has run its request.
  std::atomic<bool> requested{false}, served{false};
  platform::SetWaitPump([&] {
    // exchange clears the request and reports whether one was pending, so each request is served
    // once.
    if (requested.exchange(false)) served = true;
  });
  class Asker : public platform::TThread {
   public:
    std::atomic<bool>* requested;
    std::atomic<bool>* served;

   protected:
    void Execute() override {
      *requested = true;
      while (!*served) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  } asker;
  asker.requested = &requested;
  asker.served = &served;
  asker.Start();
  // Asker spins until served is set, so this returns only if WaitForServing ran the pump while
  // waiting.
  asker.WaitForServing();
  EXPECT_TRUE(served);

  // The event is never set, so WaitServing times out after 20 ms and returns false, yet the pump
  // must still have run during the wait.
  platform::TEvent never;
  requested = true;
  served = false;
  EXPECT_FALSE(platform::WaitServing(never, 20));
  EXPECT_TRUE(served);
  // Clearing the pump keeps later waits from calling a lambda that refers to this test's finished
  // locals.
  platform::SetWaitPump({});
}

// LogF formats printf-style; both lines reach the captured sink in call order, without trailing
// newlines.
TEST(LogTest, LinesReachTheSink) {
  testsupport::LogCapture log;
  platform::LogF("ExecuteCommand: Error = %d", 0);
  platform::LogLine("plain");
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"ExecuteCommand: Error = 0", "plain"}));
}

// A capture ends by giving back the sink it found, not stderr.
TEST(LogTest, ANestedCaptureGivesBackTheSinkItReplaced) {
  testsupport::LogCapture outer;
  {
    // While alive, the inner capture takes every line; its destructor puts back the outer
    // capture's sink, so "outer" lands in outer.
    testsupport::LogCapture inner;
    platform::LogLine("inner");
    EXPECT_EQ(inner.Lines(), std::vector<std::string>{"inner"});
  }
  platform::LogLine("outer");
  EXPECT_EQ(outer.Lines(), std::vector<std::string>{"outer"});
}

// ReadFile reads a whole file only if it is a regular file no larger than the limit; on failure
// contents goes from "old" to empty and error names the reason.
TEST(FileTest, OnlyRegularFilesWithinTheLimitAreRead) {
  testsupport::TempDir dir;
  // The embedded NUL checks that contents are kept as bytes and not cut at the first zero.
  testsupport::WriteFile(dir.File("page.svg"), std::string("a\0b", 3));
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
  // Sparse: the size is there, the data is not.
  const int fd = ::open(dir.File("huge").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // ftruncate to one byte past kMaxFileSize gives a sparse file whose size is over the limit
  // without writing 64 MB of data.
  ASSERT_EQ(::ftruncate(fd, off_t(platform::kMaxFileSize) + 1), 0);
  ::close(fd);
  ::mkdir(dir.File("dir").c_str(), 0755);
  struct Case {
    std::string path;
    size_t limit;
    const char* error;  // empty: read
  } cases[] = {
      {dir.File("page.svg"), platform::kMaxFileSize, ""},
      {dir.File("page.svg"), 3, ""},
      {dir.File("page.svg"), 2, "larger than 2 bytes"},
      {dir.File("huge"), platform::kMaxFileSize, "larger than 64 MB"},
      {"/dev/zero", platform::kMaxFileSize, "not a regular file"},
      {dir.File("fifo"), platform::kMaxFileSize, "not a regular file"},  // no writer: must not block
      {dir.File("dir"), platform::kMaxFileSize, "a directory, not a file"},
      {dir.File("missing"), platform::kMaxFileSize, "No such file or directory"},
  };
  for (const Case& c : cases) {
    std::string contents = "old", error;
    const bool read = platform::ReadFile(c.path, contents, error, c.limit);
    // An empty error string marks a case that must succeed; with the 3-byte file, a limit of 3
    // reads and a limit of 2 is refused, so the limit is inclusive.
    EXPECT_EQ(read, *c.error == 0) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
    EXPECT_EQ(contents, read ? std::string("a\0b", 3) : "") << c.path;
  }
}

// Unlike ReadFile, ReadFileHead reads at most limit bytes and reports through cut whether more
// remained; it accepts a device such as /dev/zero but still refuses FIFOs and directories.
TEST(FileTest, AHeadIsReadFromFilesAndDevicesOnly) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.File("image.bin"), "abc");
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    size_t limit;
    std::string contents;
    bool cut;
    const char* error;  // empty: read
  } cases[] = {
      {dir.File("image.bin"), 3, "abc", false, ""},
      {dir.File("image.bin"), 2, "ab", true, ""},
      {"/dev/zero", 5, std::string(5, '\0'), true, ""},
      {dir.File("fifo"), 5, "", false, "not a regular file"},
      {dir.path(), 5, "", false, "a directory, not a file"},
  };
  for (const Case& c : cases) {
    std::string contents, error;
    // cut starts at the opposite of the expected value, so a match shows the call really set it.
    bool cut = !c.cut;
    EXPECT_EQ(platform::ReadFileHead(c.path, c.limit, contents, cut, error), *c.error == 0) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
    EXPECT_EQ(contents, c.contents) << c.path;
    // cut is compared only when the read succeeded.
    if (*c.error == 0) {
      EXPECT_EQ(cut, c.cut) << c.path;
    }
  }
}

// WriteFile writes regular files and new names only; a FIFO or device is refused with "not a
// regular file", and error goes from "old" to empty on success.
TEST(FileTest, OnlyRegularFilesAreWrittenAndAFifoNeverWaits) {
  testsupport::TempDir dir;
  // The old text is longer than "1.5\n", so a successful write must leave no tail of it behind.
  testsupport::WriteFile(dir.File("old.txt"), "a longer text than the new one\n");
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(dir.File("read fifo").c_str(), 0600), 0);
  // A reader on the second FIFO: an ordinary open would succeed and write.
  const int reader = ::open(dir.File("read fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ::mkdir(dir.File("dir").c_str(), 0755);
  struct Case {
    std::string path;
    const char* error;  // empty: written
  } cases[] = {
      {dir.File("new.txt"), ""},
      {dir.File("old.txt"), ""},
      {dir.File("fifo"), "not a regular file"},  // no reader: must not block
      {dir.File("read fifo"), "not a regular file"},
      {"/dev/null", "not a regular file"},
      {dir.File("dir"), "Is a directory"},
      {dir.File("missing/x.txt"), "No such file or directory"},
  };
  for (const Case& c : cases) {
    std::string error = "old";
    EXPECT_EQ(platform::WriteFile(c.path, "1.5\n", error), *c.error == 0) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
    if (*c.error == 0) {
      EXPECT_EQ(testsupport::ReadFile(c.path), "1.5\n") << c.path;
    }
  }
  char byte;
  // read returning 0 means the FIFO is empty with no writer, so no refused case sent a byte into
  // it.
  EXPECT_EQ(::read(reader, &byte, 1), 0) << "a byte reached the FIFO";
  ::close(reader);
}

// A save that fails halfway (here: the process may write no file over
// 8 KB, as a full disk would stop it) leaves the file it was to replace as
// it was, and nothing beside it; one that lands keeps the old permissions.
TEST(FileTest, ASaveReplacesItsFileWholeOrNotAtAll) {
  testsupport::TempDir dir;
  const std::string file = dir.File("old.txt");
  const std::string before(16 * 1024, 'o');
  testsupport::WriteFile(file, before);
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  // The limit is saved and restored right after the write, before any assertion can end the test
  // with it still lowered.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
  struct rlimit small = saved;
  // The 24 KB text runs past the 8 KB limit partway through the write; the 16 KB old file must
  // still read back whole afterwards.
  small.rlim_cur = 8 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string error;
  const bool written = platform::WriteFile(file, std::string(24 * 1024, 'n'), error);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_FALSE(written);
  EXPECT_EQ(error, std::strerror(EFBIG));
  EXPECT_EQ(testsupport::ReadFile(file), before);
  // Listing the directory shows no temporary or partial file was left beside old.txt.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"old.txt"});

  ASSERT_TRUE(platform::WriteFile(file, "new\n", error)) << error;
  EXPECT_EQ(testsupport::ReadFile(file), "new\n");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // A file that is replaced keeps its 0640 mode.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  // With umask 022 a new file gets 0644 (0666 with group and other write masked off); the old mask
  // is restored at once.
  const mode_t mask = ::umask(022);
  ASSERT_TRUE(platform::WriteFile(dir.File("fresh.txt"), "new\n", error)) << error;
  ::umask(mask);
  ASSERT_EQ(::stat(dir.File("fresh.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
}

// A name of the program's own is never written through a link, dangling
// or not; a name the user picked is, to the file the link names (a
// relative link counting from its own folder), and the link stays.
TEST(FileTest, OnlyANameTheUserPickedIsWrittenThroughALink) {
  // kRefuse rejects any link, dangling or not, leaving the link and its target unchanged; kFollow
  // writes to the final target, resolving a relative link from its own directory and through a
  // chain.
  testsupport::TempDir dir;
  ASSERT_EQ(::mkdir(dir.File("sub").c_str(), 0755), 0);
  testsupport::WriteFile(dir.File("sub/victim"), "precious\n");
  ASSERT_EQ(::symlink("victim", dir.File("sub/relative").c_str()), 0);
  ASSERT_EQ(::symlink(dir.File("sub/victim").c_str(), dir.File("absolute").c_str()), 0);
  ASSERT_EQ(::symlink("relative", dir.File("sub/chain").c_str()), 0);
  ASSERT_EQ(::symlink("missing", dir.File("dangling").c_str()), 0);
  const struct {
    const char* name;
    platform::Links links;
    const char* written;  // the file that then holds the text; none: refused
  } cases[] = {
      {"absolute", platform::Links::kRefuse, nullptr},
      {"sub/relative", platform::Links::kRefuse, nullptr},
      {"dangling", platform::Links::kRefuse, nullptr},
      {"absolute", platform::Links::kFollow, "sub/victim"},
      {"sub/chain", platform::Links::kFollow, "sub/victim"},
      {"dangling", platform::Links::kFollow, "missing"},
  };
  for (const auto& c : cases) {
    // Before each case the target is restored and "missing" removed, so one case's write cannot
    // satisfy the next.
    testsupport::WriteFile(dir.File("sub/victim"), "precious\n");
    std::filesystem::remove(dir.File("missing"));
    std::string error;
    const std::string where = std::string(c.name) + (c.written ? " followed" : " refused");
    EXPECT_EQ(platform::WriteFile(dir.File(c.name), "saved\n", error, c.links), c.written != nullptr) << where;
    // In every case the name stays a link, so even a followed write never replaces it with a
    // regular file.
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File(c.name))) << where;
    if (c.written) {
      EXPECT_EQ(testsupport::ReadFile(dir.File(c.written)), "saved\n") << where;
    } else {
      EXPECT_EQ(error, "a symbolic link, which is not written through") << where;
      EXPECT_EQ(testsupport::ReadFile(dir.File("sub/victim")), "precious\n") << where;
      EXPECT_FALSE(std::filesystem::exists(dir.File("missing"))) << where;
    }
  }
}

// Cut keeps at most 80 characters and, when it drops any, appends a three-byte UTF-8 ellipsis; it
// counts characters, not bytes.
TEST(TextTest, QuotedValuesAreCutAt80Characters) {
  const std::string eighty(80, 'x');
  const std::string e = "\xC3\xA9";  // one character, two bytes
  struct Case {
    std::string text, cut;
  } cases[] = {
      {"", ""},
      {eighty, eighty},
      {eighty + "y", eighty + "\xE2\x80\xA6"},
      {std::string(5000000, 'z'), std::string(80, 'z') + "\xE2\x80\xA6"},
      {std::string(79, 'x') + e + e, std::string(79, 'x') + e + "\xE2\x80\xA6"},  // never half a character
  };
  // The last case has 81 characters in 83 bytes; the cut keeps 79 'x' and one two-byte character,
  // 80 characters, before the ellipsis.
  for (const Case& c : cases) EXPECT_EQ(platform::Cut(c.text), c.cut) << c.text.size();
  EXPECT_EQ(platform::Quote("abc"), "\"abc\"");
  // Quote cuts before quoting: 1 quote + 80 characters + 3 ellipsis bytes + 1 quote = 85 bytes.
  EXPECT_EQ(platform::Quote(std::string(100, 'q')).size(), 1 + 80 + 3 + 1);
}

// A parser's byte offset as a reader finds the place in an editor.
TEST(TextTest, AnOffsetIsGivenAsLineAndColumn) {
  const std::string text = "<a>\n  <b \xC3\xA9=>\n";  // an e with an accent: two bytes, one column
  const struct {
    size_t offset;
    const char* place;
  } cases[] = {
      {0, "line 1, column 1"}, {3, "line 1, column 4"},  {4, "line 2, column 1"}, {6, "line 2, column 3"},
      {9, "line 2, column 6"}, {11, "line 2, column 7"}, {99, "line 3, column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::LineAndColumn(text, c.offset), c.place) << c.offset;
}
