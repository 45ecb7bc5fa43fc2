// Hostile JPEG pictures of image hints: a header claiming a huge picture, a
// lying size within the limits, and scans without end.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "common/jpeg.h"
#include "tests/support/test_support.h"

extern "C" {
#include <jpeglib.h>
}

namespace {

enum class Kind { kBaseline, kProgressive, kEveryBitItsOwnScan };

// A `width` x `height` picture, red left of x = 16 and grey from there, made
// in memory.
std::string MakeJpeg(unsigned width, unsigned height, Kind kind) {
  jpeg_compress_struct info;
  jpeg_error_mgr error;
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  std::vector<jpeg_scan_info> script;
  if (kind == Kind::kProgressive) jpeg_simple_progression(&info);
  if (kind == Kind::kEveryBitItsOwnScan) {
    // One scan for the DC terms, then each AC term of each colour in one
    // scan per bit: over two thousand scans, all of them legal.
    script.push_back({3, {0, 1, 2, 0}, 0, 0, 0, 0});
    for (int colour = 0; colour < 3; ++colour)
      for (int k = 1; k < 64; ++k) {
        script.push_back({1, {colour, 0, 0, 0}, k, k, 0, 10});
        for (int bit = 10; bit > 0; --bit) script.push_back({1, {colour, 0, 0, 0}, k, k, bit, bit - 1});
      }
    info.scan_info = script.data();
    info.num_scans = int(script.size());
  }
  jpeg_start_compress(&info, TRUE);
  std::vector<unsigned char> row(size_t(width) * 3);
  while (info.next_scanline < height) {
    for (unsigned x = 0; x < width; ++x) {
      const bool red = x < 16;
      row[3 * x] = red ? 200 : 128, row[3 * x + 1] = red ? 30 : 128, row[3 * x + 2] = red ? 40 : 128;
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string bytes(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return bytes;
}

// The same bytes with a frame header that claims `width` x `height`.
std::string Claiming(std::string bytes, unsigned width, unsigned height) {
  for (size_t i = 0; i + 9 < bytes.size(); ++i) {
    const auto marker = static_cast<unsigned char>(bytes[i + 1]);
    if (static_cast<unsigned char>(bytes[i]) == 0xFF && (marker == 0xC0 || marker == 0xC2)) {
      bytes[i + 5] = char(height >> 8), bytes[i + 6] = char(height);
      bytes[i + 7] = char(width >> 8), bytes[i + 8] = char(width);
      return bytes;
    }
  }
  ADD_FAILURE() << "no frame header";
  return bytes;
}

// The data segment's size in kB, as the kernel counts it against RLIMIT_DATA.
size_t DataBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmData:", 0) == 0) return size_t(std::strtoull(line.c_str() + 7, nullptr, 10)) << 10;
  return 0;
}

// DecodeJpeg's answer for `path` from a child process whose data may grow by
// `room` bytes at most: a decoder that allocates for a claimed size fails
// there, or the child dies, instead of the test taking gigabytes.
std::string DecodeWithin(const std::string& path, size_t room) {
  int pipe[2];
  if (::pipe(pipe) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe[0]);
    const rlim_t limit = rlim_t(DataBytes() + room);
    const rlimit data = {limit, limit};
    std::string answer = "no limit";
    if (::setrlimit(RLIMIT_DATA, &data) == 0) {
      const QImage image = DecodeJpeg(path, &answer);
      if (!image.isNull()) answer = "decoded " + std::to_string(image.width()) + "x" + std::to_string(image.height());
    }
    const ssize_t written = ::write(pipe[1], answer.data(), answer.size());
    ::_exit(written == ssize_t(answer.size()) ? 0 : 1);
  }
  ::close(pipe[1]);
  std::string answer;
  char chunk[256];
  for (ssize_t n; (n = ::read(pipe[0], chunk, sizeof chunk)) > 0;) answer.append(chunk, size_t(n));
  ::close(pipe[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "the decoder's process died: " + answer + (WIFSIGNALED(status) ? " (signal " + std::to_string(WTERMSIG(status)) + ")" : "");
  return answer;
}

}  // namespace

// Some 500 bytes that claim a picture the hint cannot show are refused from
// their header; one within the limits fails at its first missing data,
// before the picture itself is allocated. Each decodes with 96 MB of room:
// the coefficients of 20000 x 20000 would take 1.2 GB, and a 8192 x 2048
// picture 48 MB of coefficients and 64 MB of pixels.
TEST(JpegLimitsTest, AHugeOrLyingHeaderIsRefusedBeforeTheDecoderAllocatesForIt) {
  testsupport::TempDir dir;
  const std::string progressive = MakeJpeg(16, 16, Kind::kProgressive);
  const std::string baseline = MakeJpeg(16, 16, Kind::kBaseline);
  ASSERT_LT(progressive.size(), 1000u);
  struct Case {
    unsigned width, height;
    const std::string& bytes;
    const char* answer;
  } cases[] = {
      {20000, 20000, progressive, "picture size 20000x20000 is out of range"},
      {60000, 60000, baseline, "picture size 60000x60000 is out of range"},
      {8192, 2049, progressive, "picture size 8192x2049 is out of range"},  // past 4096 x 4096 pixels
      {9000, 16, baseline, "picture size 9000x16 is out of range"},
      {8192, 2048, progressive, "truncated or corrupt data: Corrupt JPEG data: premature end of data segment"},
      {8192, 2048, baseline, "truncated or corrupt data: Corrupt JPEG data: premature end of data segment"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.File("claim.jpg");
    testsupport::WriteFile(path, Claiming(c.bytes, c.width, c.height));
    const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) +
                             (&c.bytes == &progressive ? " progressive" : " baseline");
    EXPECT_EQ(DecodeWithin(path, size_t(96) << 20), std::string("\"") + path + "\" is not a readable JPEG picture (" +
                                                        c.answer + ")")
        << what;
  }
}

// Every scan is a pass over the whole picture: a 4096 x 4096 picture of
// 2080 legal scans in 215 kB held the window for 17 s. Ordinary progressive
// and baseline pictures decode as ever, and a warning in the header still
// refuses a picture.
TEST(JpegLimitsTest, OrdinaryPicturesDecodeAndTooManyScansOrStrayBytesAreRefused) {
  testsupport::TempDir dir;
  struct Case {
    Kind kind;
    const char* error;  // empty: decoded
  } cases[] = {
      {Kind::kBaseline, ""},
      {Kind::kProgressive, ""},
      {Kind::kEveryBitItsOwnScan, "more than 64 scans"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.File("picture.jpg");
    testsupport::WriteFile(path, MakeJpeg(32, 16, c.kind));
    std::string error;
    const QImage image = DecodeJpeg(path, &error);
    if (*c.error) {
      EXPECT_TRUE(image.isNull()) << int(c.kind);
      EXPECT_EQ(error, "\"" + path + "\" is not a readable JPEG picture (" + c.error + ")");
      continue;
    }
    ASSERT_FALSE(image.isNull()) << error;
    EXPECT_EQ(image.size(), QSize(32, 16));
    const QColor red = image.pixelColor(4, 8), grey = image.pixelColor(28, 8);
    EXPECT_NEAR(red.red(), 200, 12) << int(c.kind);
    EXPECT_NEAR(red.green(), 30, 12) << int(c.kind);
    EXPECT_NEAR(grey.red(), 128, 12) << int(c.kind);
  }
  // Stray bytes between the header's markers are corrupt data too.
  std::string stray = MakeJpeg(32, 16, Kind::kBaseline);
  stray.insert(stray.find("\xFF\xDB"), "abc");
  const std::string path = dir.File("stray.jpg");
  testsupport::WriteFile(path, stray);
  std::string error;
  EXPECT_TRUE(DecodeJpeg(path, &error).isNull());
  EXPECT_EQ(error, "\"" + path + "\" is not a readable JPEG picture (truncated or corrupt data: Corrupt JPEG data: 3 "
                   "extraneous bytes before marker 0xdb)");
}
