// Reads the fuzz data as a board's EEPROM application image, as the EVM
// Applications editor reads it, then lays the tree it gave out again as the
// editor's Update EVM and Save do: the new image must read back as the same
// tree, and its Intel HEX text must hold its bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "registers/evm_applications_image.h"

namespace {

using Image = EEPROMApplicationImage;

void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// The EEPROM: `bytes` from 0x2000, erased (0xFF) before that; a read past
// the bytes or past the 64 kB fails, as a read the board refuses.
Image::Reader Eeprom(const uint8_t* bytes, size_t size) {
  return [bytes, size](uint8_t* buffer, unsigned address, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      const uint64_t at = uint64_t(address) + i;
      if (at >= Image::kEnd) return false;
      if (at < Image::kBase) buffer[i] = 0xFF;
      else if (at - Image::kBase < size) buffer[i] = bytes[at - Image::kBase];
      else return false;
    }
    return true;
  };
}

Image::ReadResult ReadChecked(const Image::Reader& read) {
  return Image::Read(read, [](int p, int n, int s, int scripts, int k, int records) {
    if (p < 0 || p >= n || n > Image::kMaxApplications || s < 0 || s >= scripts || scripts > Image::kMaxScripts ||
        k < 0 || k >= records || records > EVMScriptImage::kRecordArea)
      Fail("progress out of range");
  });
}

// The Intel HEX text's data records, back into bytes from `start`.
std::vector<uint8_t> FromHex(const std::string& text, unsigned start) {
  std::vector<uint8_t> bytes;
  size_t at = 0;
  auto hex = [&](size_t digits) {
    const unsigned value = unsigned(std::stoul(text.substr(at, digits), nullptr, 16));
    at += digits;
    return value;
  };
  while (at < text.size()) {
    if (text[at++] != ':') Fail("a HEX line without its colon");
    const unsigned count = hex(2), address = hex(4), type = hex(2);
    unsigned sum = count + (address >> 8) + (address & 0xFF) + type;
    if (type == 1) break;
    if (address != start + bytes.size()) Fail("a HEX record at the wrong address");
    for (unsigned i = 0; i < count; ++i) {
      bytes.push_back(uint8_t(hex(2)));
      sum += bytes.back();
    }
    if (((sum + hex(2)) & 0xFF) != 0) Fail("a HEX record with a wrong checksum");
    if (text.compare(at, 2, "\r\n") != 0) Fail("a HEX line without CR LF");
    at += 2;
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Image::ReadResult first = ReadChecked(Eeprom(data, size));

  std::vector<EVMApplicationLayout> tree;
  for (const EVMApplicationRead& application : first.applications) {
    tree.push_back({application.name, {}});
    for (const EVMApplicationRead::Script& script : application.scripts) tree.back().scripts.push_back(&script.image);
  }
  std::vector<uint8_t> image;
  std::string error;
  if (!Image::Build(tree, image, error)) {
    if (error.empty()) Fail("a layout refused without a reason");
    return 0;  // more than the EEPROM holds
  }

  const Image::ReadResult second = ReadChecked(Eeprom(image.data(), image.size()));
  if (second.failed || !second.warnings.empty()) Fail("a laid-out image does not read back whole");
  if (second.applications.size() != first.applications.size()) Fail("applications lost");
  for (size_t p = 0; p < first.applications.size(); ++p) {
    const EVMApplicationRead& a = first.applications[p];
    const EVMApplicationRead& b = second.applications[p];
    if (a.name != b.name || a.scripts.size() != b.scripts.size()) Fail("an application changed");
    for (size_t s = 0; s < a.scripts.size(); ++s) {
      const EVMScriptImage& x = a.scripts[s].image;
      const EVMScriptImage& y = b.scripts[s].image;
      if (a.scripts[s].name != b.scripts[s].name || x.Name() != y.Name() || x.Count() != y.Count() ||
          x.Records() != y.Records())
        Fail("a script changed");
    }
  }

  std::string hex;
  if (!Image::IntelHex(image, Image::kBase, hex, error)) Fail("a laid-out image has no HEX text");
  if (FromHex(hex, Image::kBase) != image) Fail("the HEX text does not hold the image");
  if (Image::CHeader(image).empty()) Fail("no C header");
  return 0;
}
