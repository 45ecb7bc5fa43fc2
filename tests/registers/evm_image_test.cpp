// The EEPROM application image: layouts, the reader, the refusals, and the
// C header and Intel HEX texts read back by the system compiler and objcopy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <regex>
#include <string>
#include <vector>

#include "registers/evm_applications_image.h"
#include "tests/support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A tree held by the test: applications of named scripts.
struct Tree {
  std::deque<EVMScriptImage> scripts;
  std::vector<EVMApplicationLayout> applications;

  // Appends by value and returns a reference into the vector, so that reference stays valid only
  // until the next App call; the cases below finish each application's scripts before calling App
  // again.
  EVMApplicationLayout& App(const std::string& name) {
    applications.push_back({name, {}});
    return applications.back();
  }
  // The layout holds a pointer to the deque element, and a deque keeps references to its elements
  // when it grows at the end, so earlier scripts stay reachable as more are added.
  EVMScriptImage& Script(EVMApplicationLayout& app, const std::string& name) {
    scripts.emplace_back();
    scripts.back().SetName(name);
    app.scripts.push_back(&scripts.back());
    return scripts.back();
  }
  // On refusal the EXPECT records the error and the test goes on with whatever Build left in the
  // image.
  Bytes Build() {
    Bytes image;
    std::string error;
    EXPECT_TRUE(EEPROMApplicationImage::Build(applications, image, error)) << error;
    return image;
  }
};

// ASSERT_TRUE here returns only from this helper, and gtest marks the test as failed.
void Write(EVMScriptImage& s, int device, int reg, Bytes data) {
  ASSERT_TRUE(s.AddWrite(device, reg, data.data(), int(data.size())));
}

// An EEPROM of 64 KiB holding `image` at 0x2000; reads past the end fail.
struct Eeprom {
  // Every byte the image does not cover reads as 0xFF, as a blank EEPROM does.
  Bytes bytes = Bytes(0x10000, 0xFF);
  int failAt = -1;  // a read touching this address fails
  int reads = 0;
  explicit Eeprom(const Bytes& image) { std::copy(image.begin(), image.end(), bytes.begin() + 0x2000); }
  EEPROMApplicationImage::Reader Reader() {
    return [this](uint8_t* buffer, unsigned address, unsigned count) {
      ++reads;
      // With 0x10000 bytes, a read of 4 at 0xFFFE fails here because 0xFFFE + 4 passes the size.
      if (address + count > bytes.size()) return false;
      // The read fails when failAt lies anywhere in [address, address + count), not only when it
      // is the first byte.
      if (failAt >= 0 && unsigned(failAt) >= address && unsigned(failAt) < address + count) return false;
      std::copy(bytes.begin() + address, bytes.begin() + address + count, buffer);
      return true;
    };
  }
};

// The new layouts point at the images held inside `read`, and the tree is built before `read` can
// go away, so the pointers are used only while valid.
Bytes Rebuild(const EEPROMApplicationImage::ReadResult& read) {
  Tree tree;
  for (const EVMApplicationRead& a : read.applications) {
    EVMApplicationLayout& app = tree.App(a.name);
    for (const EVMApplicationRead::Script& s : a.scripts) app.scripts.push_back(&s.image);
  }
  return tree.Build();
}

// Pads the name with zeros to 16 bytes, giving the stored form of a name shorter than 16
// characters.
Bytes Name16(const std::string& name) {
  Bytes field(16, 0);
  std::copy(name.begin(), name.end(), field.begin());
  return field;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The layout, traced from the second case: a count byte, then one 16-bit big-endian address per
// application (0x2003). Each application block holds a 16-byte name, a script count and script
// addresses. A script block holds a 16-byte name, a 16-bit record count, and records made of 0x00,
// the device, the register, the length and the data. 3 + 19 + 18 + 5 gives the 45 bytes checked at
// the end.
TEST(EVMImage, Layouts) {
  struct Case {
    const char* what;
    std::function<void(Tree&)> make;
    Bytes expected;
  };
  const Case cases[] = {
      {"empty tree", [](Tree&) {}, {0x00}},
      {"one application, one script, one record",
       [](Tree& t) { Write(t.Script(t.App("App"), "Init"), 0x30, 0x00, {0x00}); },
       Cat({{0x01, 0x20, 0x03}, Name16("App"), {0x01, 0x20, 0x16}, Name16("Init"), {0x00, 0x01},
            {0x00, 0x30, 0x00, 0x01, 0x00}})},
      {"16-character names have no terminator",
       [](Tree& t) { t.Script(t.App("ABCDEFGHIJKLMNOPQRS"), "0123456789abcdefXYZ"); },
       Cat({{0x01, 0x20, 0x03}, Name16("ABCDEFGHIJKLMNOP"), {0x01, 0x20, 0x16}, Name16("0123456789abcdef"),
            {0x00, 0x00}})},
      {"application blocks first, then every script in tree order",
       [](Tree& t) {
         // Addresses in the fourth case: the header is 1 + 3 * 2 = 7 bytes, so A sits at 0x2007.
         // A's block of 16 + 1 + 2 bytes puts B at 0x201A, and B's 17 bytes put C at 0x202B. C's
         // 19 bytes put a1 at 0x203E, and a1's 16 + 2 + 6 bytes put c1 at 0x2056.
         EVMApplicationLayout& a = t.App("A");
         Write(t.Script(a, "a1"), 0x30, 0x10, {1, 2});
         t.App("B");
         EVMApplicationLayout& c = t.App("C");
         Write(t.Script(c, "c1"), 0x32, 0x7F, {9});
       },
       Cat({{0x03, 0x20, 0x07, 0x20, 0x1A, 0x20, 0x2B},
            Name16("A"), {0x01, 0x20, 0x3E},
            Name16("B"), {0x00},
            Name16("C"), {0x01, 0x20, 0x56},
            Name16("a1"), {0x00, 0x01, 0x00, 0x30, 0x10, 0x02, 1, 2},
            Name16("c1"), {0x00, 0x01, 0x00, 0x32, 0x7F, 0x01, 9}})},
  };
  for (const Case& c : cases) {
    Tree tree;
    c.make(tree);
    const Bytes image = tree.Build();
    EXPECT_EQ(image, c.expected) << c.what;
  }
  Tree one;
  Write(one.Script(one.App("App"), "Init"), 0x30, 0x00, {0x00});
  EXPECT_EQ(one.Build().size(), 45u);
}

// A record carries at most 255 data bytes, so 256 bytes split into 255 at register 0x00 and 1 at
// register 0xFF; the register moves on by the bytes already written. Two 4-byte headers add the 8.
TEST(EVMImage, A256ByteWriteBecomesTwoRecords) {
  EVMScriptImage s;
  Bytes data(256);
  for (int i = 0; i < 256; ++i) data[size_t(i)] = uint8_t(i);
  Write(s, 0x30, 0x00, data);
  ASSERT_EQ(s.Count(), 2);
  ASSERT_EQ(s.Length(), 256 + 8);
  const Bytes& r = s.Records();
  EXPECT_EQ(Bytes(r.begin(), r.begin() + 4), (Bytes{0x00, 0x30, 0x00, 0xFF}));
  // Index 4 + 254 is the last data byte of the first record, so the second record starts at 4 +
  // 255 = 259.
  EXPECT_EQ(r[4 + 254], 254);
  EXPECT_EQ(Bytes(r.begin() + 259, r.end()), (Bytes{0x00, 0x30, 0xFF, 0x01, 0xFF}));
}

TEST(EVMImage, RoundTripsByteForByte) {
  Tree tree;
  for (int p = 0; p < 3; ++p) {
    EVMApplicationLayout& app = tree.App("Application " + std::to_string(p));
    // Application p gets p * 3 + 1 scripts (1, 4 and 7), and script s gets s + 1 writes. Each
    // write holds 1 to 120 bytes, so it stays a single record, which is why script S2.6 counts 7.
    for (int s = 0; s <= p * 3; ++s) {
      EVMScriptImage& script = tree.Script(app, "S" + std::to_string(p) + "." + std::to_string(s));
      for (int k = 0; k < s + 1; ++k) {
        Bytes data(size_t(1 + (k * 37 + s * 11) % 120), uint8_t(k + s));
        Write(script, 0x30 + 2 * (k % 2), k, data);
      }
    }
  }
  tree.App("No scripts");
  const Bytes image = tree.Build();
  Eeprom eeprom(image);
  const EEPROMApplicationImage::ReadResult read = EEPROMApplicationImage::Read(eeprom.Reader());
  EXPECT_FALSE(read.failed);
  EXPECT_TRUE(read.warnings.empty());
  ASSERT_EQ(read.applications.size(), 4u);
  EXPECT_EQ(read.applications[2].name, "Application 2");
  ASSERT_EQ(read.applications[2].scripts.size(), 7u);
  EXPECT_EQ(read.applications[2].scripts[6].name, "S2.6");
  EXPECT_EQ(read.applications[2].scripts[6].image.Count(), 7);
  EXPECT_EQ(Rebuild(read), image);
}

TEST(EVMImage, ReaderNamesEmptyFieldsAndStopsAtCountsOutOfRange) {
  // Empty names get numbered node texts; the stored name field stays empty.
  Tree tree;
  // Both stored name fields are empty; only the read-back node texts are numbered, after the
  // index.
  EVMApplicationLayout& a = tree.App("");
  tree.Script(a, "");
  tree.Script(a, "");
  Eeprom eeprom(tree.Build());
  auto read = EEPROMApplicationImage::Read(eeprom.Reader());
  ASSERT_EQ(read.applications.size(), 1u);
  EXPECT_EQ(read.applications[0].name, "Application #0");
  EXPECT_EQ(read.applications[0].scripts[1].name, "Script #1");
  EXPECT_EQ(read.applications[0].scripts[1].image.Name(), "");

  // A blank EEPROM (0xFF) is an empty tree, not a failure.
  Eeprom blank(Bytes{});
  // The whole EEPROM is 0xFF, so the application count reads as 0xFF. The reader gives an empty
  // tree and no failure.
  read = EEPROMApplicationImage::Read(blank.Reader());
  EXPECT_TRUE(read.applications.empty());
  EXPECT_FALSE(read.failed);

  // Nine scripts in the second application: the first application stays.
  Tree two;
  two.Script(two.App("First"), "x");
  two.App("Second");
  Eeprom nine(two.Build());
  // The offset walks the layout: 1 count byte and 4 address bytes reach First's block at 5. Its
  // 16-byte name and count byte add 17, and its one script address adds 2, reaching Second's block
  // at 24. Second's 16-byte name adds 16, reaching Second's script count, which is set past the
  // limit of 8.
  nine.bytes[0x2000 + 1 + 4 + 17 + 2 + 16] = 9;
  read = EEPROMApplicationImage::Read(nine.Reader());
  ASSERT_EQ(read.applications.size(), 1u);
  EXPECT_EQ(read.applications[0].name, "First");
}

TEST(EVMImage, ScriptReadInPartKeepsOnlyItsRecordsAndSaysSo) {
  // 40 records of 255 bytes claimed: 31 fit the 8192-byte record area.
  Bytes records;
  // Each record is 0x00, device 0x30, register 0 and length 0xFF, followed by 255 bytes of k, 259
  // bytes in all. 31 * 259 = 8029 fits in 8192, while 32 * 259 = 8288 does not.
  for (int k = 0; k < 40; ++k) {
    Bytes record{0x00, 0x30, 0x00, 0xFF};
    record.resize(259, uint8_t(k));
    records.insert(records.end(), record.begin(), record.end());
  }
  // The records start at image offset 0x16 + 16 + 2 = 0x28, and the count {0x00, 40} claims more
  // than the area holds.
  const Bytes image = Cat({{0x01, 0x20, 0x03}, Name16("App"), {0x01, 0x20, 0x16}, Name16("Big"), {0x00, 40}, records});
  Eeprom eeprom(image);
  auto read = EEPROMApplicationImage::Read(eeprom.Reader());
  EXPECT_FALSE(read.failed);
  ASSERT_EQ(read.applications.size(), 1u);
  const EVMScriptImage& big = read.applications[0].scripts[0].image;
  EXPECT_EQ(big.Count(), 31);
  EXPECT_EQ(big.Length(), 31 * 259);
  ASSERT_EQ(read.warnings.size(), 1u);
  EXPECT_EQ(read.warnings[0], "Script 'Big' of application 'App' was read only in part: 31 of 40 records.");
  // The rebuilt image counts what it holds.
  const Bytes rebuilt = Rebuild(read);
  // The rebuilt script block sits at offset 0x16 as before; its 16-bit big-endian record count
  // follows the 16-byte name and reads 31.
  EXPECT_EQ(rebuilt[0x16 + 16], 0);
  EXPECT_EQ(rebuilt[0x16 + 17], 31);

  // A failed read keeps the records before it and is reported as a failure.
  Eeprom failing(image);
  // The failing byte is 10 bytes into record 5, at 0x2541. The reported 0x253B is 4 bytes past
  // that record's start at 0x2537, where its data begins, so the message gives the start of the
  // failed read rather than the failing byte.
  failing.failAt = 0x2000 + 0x16 + 18 + 5 * 259 + 10;
  read = EEPROMApplicationImage::Read(failing.Reader());
  EXPECT_TRUE(read.failed);
  EXPECT_EQ(read.error, "Reading the EVM applications failed at EEPROM address 0x253B.");
  ASSERT_EQ(read.applications.size(), 1u);
  EXPECT_EQ(read.applications[0].scripts[0].image.Count(), 5);
}

TEST(EVMImage, RefusesWhatDoesNotFit) {
  struct Case {
    const char* what;
    std::function<void(Tree&)> make;
    std::string error;
  };
  const Case cases[] = {
      {"a ninth application",
       [](Tree& t) {
         for (int p = 0; p < 9; ++p) t.App("A" + std::to_string(p));
       },
       "Application 'A8' is one too many: an image holds at most 8 applications."},
      {"a ninth script",
       [](Tree& t) {
         EVMApplicationLayout& a = t.App("Full");
         for (int s = 0; s < 9; ++s) t.Script(a, "S" + std::to_string(s));
       },
       "Script 'S8' of application 'Full' is one too many: an application holds at most 8 scripts."},
      {"an image past 0xFFFF",
       [](Tree& t) {
         EVMApplicationLayout& a = t.App("Huge");
         Bytes data(255, 0x5A);
         for (int s = 0; s < 8; ++s) {
           EVMScriptImage& script = t.Script(a, "S" + std::to_string(s));
           // Each script takes writes until AddWrite refuses: 31 records, or 8029 bytes, plus an
           // 18-byte header. The 36 bytes before the scripts plus seven such scripts make 56365,
           // within 57344; the eighth, S7, makes 64412.
           while (script.AddWrite(0x30, 0, data.data(), 255)) {
           }
         }
       },
       "Script 'S7' of application 'Huge' is too large: the image passes the end of the EEPROM at 0xFFFF "
       "(57344 bytes fit from 0x2000)."},
  };
  for (const Case& c : cases) {
    Tree tree;
    c.make(tree);
    // The seeded byte shows that a refused Build leaves the output vector as it was.
    Bytes image{0xAB};
    std::string error;
    EXPECT_FALSE(EEPROMApplicationImage::Build(tree.applications, image, error)) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
    EXPECT_EQ(image, Bytes{0xAB}) << c.what;
  }

  // The record area takes 8192 bytes and refuses a write that would pass it.
  EVMScriptImage s;
  Bytes data(255, 1);
  for (int k = 0; k < 31; ++k) ASSERT_TRUE(s.AddWrite(0x30, 0, data.data(), 255));
  const Bytes before = s.Records();
  // 8029 + 4 + 160 = 8193 is one byte past the area, so the write is refused and the records stay
  // unchanged.
  EXPECT_FALSE(s.AddWrite(0x30, 0, data.data(), 160));
  EXPECT_EQ(s.Records(), before);
  // 8192 - 8029 - 4 = 159 data bytes fill the area exactly; after that, even one byte needs 5
  // more.
  EXPECT_TRUE(s.AddWrite(0x30, 0, data.data(), 8192 - 31 * 259 - 4));
  EXPECT_EQ(s.Length(), 8192);
  EXPECT_FALSE(s.AddWrite(0x30, 0, data.data(), 0 + 1));

  // A HEX file whose addresses would pass 0xFFFF is refused.
  std::string text, error;
  // 16 bytes at 0xFFF0 end exactly at 0xFFFF; a 17th byte would land at 0x10000.
  EXPECT_TRUE(EEPROMApplicationImage::IntelHex(Bytes(16, 0), 0xFFF0, text, error));
  EXPECT_FALSE(EEPROMApplicationImage::IntelHex(Bytes(17, 0), 0xFFF0, text, error));
  EXPECT_EQ(error, "The image of 17 bytes at 0xFFF0 passes address 0xFFFF.");
}

Bytes SampleImage() {
  Tree tree;
  EVMApplicationLayout& a = tree.App("Playback");
  Write(tree.Script(a, "Init"), 0x30, 0x00, {0x00, 0x01});
  Bytes ramp(100);
  for (int i = 0; i < 100; ++i) ramp[size_t(i)] = uint8_t(i * 3);
  Write(tree.Script(a, "Ramp"), 0x30, 0x08, ramp);
  Write(tree.Script(tree.App("Record"), "Mic"), 0x32, 0x51, {0xC0});
  return tree.Build();
}

TEST(EVMImage, TextsHaveTheirExactForm) {
  const Bytes image(18, 0x0F);
  // Lines end in CRLF; each full line holds 16 bytes, each followed by ", ", and the last byte has
  // no comma.
  EXPECT_EQ(EEPROMApplicationImage::CHeader(image),
            "#ifndef __EVM_APPS\r\n#define __EVM_APPS\r\n\r\nconst unsigned char pEEPROM[] = \r\n{\r\n"
            "  0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, \r\n"
            "  0x0F, 0x0F\r\n};\r\n#endif\r\n");
  EXPECT_EQ(EEPROMApplicationImage::CHeader({0x00}),
            "#ifndef __EVM_APPS\r\n#define __EVM_APPS\r\n\r\nconst unsigned char pEEPROM[] = \r\n{\r\n  0x00\r\n};\r\n"
            "#endif\r\n");
  std::string hex, error;
  ASSERT_TRUE(EEPROMApplicationImage::IntelHex({0x01, 0x20, 0x03}, 0x2000, hex, error));
  // In the data record 03 is the byte count, 2000 the address, 00 the type, then the data. B9 is
  // the two's complement of 0x03 + 0x20 + 0x00 + 0x00 + 0x01 + 0x20 + 0x03 = 0x47. The file ends
  // with the end-of-file record.
  EXPECT_EQ(hex, ":03200000012003B9\r\n:00000001FF\r\n");
}

TEST(EVMImage, ObjcopyReadsTheHexFileBack) {
  const Bytes image = SampleImage();
  ASSERT_GT(image.size(), 160u);
  testsupport::TempDir dir;
  std::string hex, error;
  ASSERT_TRUE(EEPROMApplicationImage::IntelHex(image, 0x2000, hex, error));
  testsupport::WriteFile(dir.File("apps.hex"), hex);
  const std::string command =
      "objcopy -I ihex -O binary '" + dir.File("apps.hex") + "' '" + dir.File("apps.bin") + "'";
  // objcopy's binary output starts at the lowest address in the file, so it must equal the image
  // without the 0x2000 offset.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string bin = testsupport::ReadFile(dir.File("apps.bin"));
  EXPECT_EQ(Bytes(bin.begin(), bin.end()), image);
}

TEST(EVMImage, TheSystemCompilerReadsTheHeader) {
  const Bytes image = SampleImage();
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.File("apps.h"), EEPROMApplicationImage::CHeader(image));
  // The header compiles on its own, and a program that includes it gives the image back.
  testsupport::WriteFile(dir.File("check.c"),
                         "#include <stdio.h>\n#include \"apps.h\"\n#include \"apps.h\"\n"
                         "int main(void) { return fwrite(pEEPROM, 1, sizeof pEEPROM, stdout) != sizeof pEEPROM; }\n");
  const std::string compiler = PALISAR_CXX_COMPILER;
  std::string command = "'" + compiler + "' -x c++ -fsyntax-only '" + dir.File("apps.h") + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  // -x c++ compiles check.c as C++. The program exits nonzero if fwrite writes fewer bytes than
  // the array holds.
  command = "'" + compiler + "' -x c++ -o '" + dir.File("check") + "' '" + dir.File("check.c") + "' && '" +
            dir.File("check") + "' > '" + dir.File("out.bin") + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string out = testsupport::ReadFile(dir.File("out.bin"));
  EXPECT_EQ(Bytes(out.begin(), out.end()), image);
}

// CI fuzzes the reader with images as long as the application area: left to
// itself libFuzzer never tries an input over 4096 bytes.
TEST(EEPROMApplicationImageFuzzing, CiLetsTheFuzzerFillTheApplicationArea) {
  const std::string ci = testsupport::ReadFile(std::string(PALISAR_SOURCE_DIR) + "/.ci/run");
  std::smatch options, limit;
  // Captures everything inside the parentheses of the options given to fuzz_evm_applications in
  // the CI script.
  ASSERT_TRUE(std::regex_search(ci, options, std::regex(R"(fuzz_evm_applications\) *options=\(([^)]*)\))")));
  const std::string given = options[1].str();
  ASSERT_TRUE(std::regex_search(given, limit, std::regex(R"(-max_len=(\d+))"))) << given;
  // The limit must cover at least the span from kBase to kEnd, so the reader can be fed an image
  // as long as the application area.
  EXPECT_GE(std::stoul(limit[1].str()), EEPROMApplicationImage::kEnd - EEPROMApplicationImage::kBase);
}

}  // namespace
