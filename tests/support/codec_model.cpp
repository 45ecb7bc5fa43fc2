/*
 * Replays a board's trace to model which codec registers were written and on which book and page.
 * Command lines are held in `pending_` until a reply line arrives, and only a reply marked done
 * passes the held command to `Apply`. `Apply` decodes it as an I2C device select, an I2C register
 * write or an SPI write. `Write` logs each byte under the device's current book and page, then
 * moves that place when the byte is a select. `UnselectedCommands` separately scans only command
 * lines and checks each register or EEPROM command against the command just before it.
 */
#include "tests/support/codec_model.h"

#include <cstdio>
#include <sstream>

namespace testsupport {

std::string ToString(const CodecWrite& w) {
  char text[64];
  std::snprintf(text, sizeof text, "%02X b%d p%d r%02X = %02X", w.device, w.book, w.page, w.reg, w.value);
  return text;
}

void CodecModel::Start(int device, int book, int page) { places_[device] = Place{book, page}; }

void CodecModel::UseSpi(int device, int convention) {
  spiDevice_ = device;
  spiConvention_ = convention;
}

namespace {
// Reads whitespace-separated hex tokens and stops at the first token that is not hex, so "08 12
// 05" gives {0x08, 0x12, 0x05}.
std::vector<uint8_t> Bytes(const std::string& hex) {
  std::vector<uint8_t> out;
  std::istringstream in(hex);
  unsigned v;
  while (in >> std::hex >> v) out.push_back(uint8_t(v));
  return out;
}
}  // namespace

void CodecModel::Replay(const std::vector<std::string>& traceLines, int board) {
  const std::string command = std::to_string(board) + " > ", reply = std::to_string(board) + " < ";
  for (const std::string& line : traceLines) {
    // A prefix test: "1 > " does not match a line that begins "10 > ".
    if (line.rfind(command, 0) == 0) {
      pending_ = Bytes(line.substr(command.size()));
    } else if (line.rfind(reply, 0) == 0) {
      const std::vector<uint8_t> answer = Bytes(line.substr(reply.size()));
      // A refused command changed nothing.
      if (!pending_.empty() && answer.size() > 3 && answer[3] == 0) Apply(pending_);
      // Cleared on every reply, so a second reply to the same command applies nothing.
      pending_.clear();
    }
  }
}

void CodecModel::Apply(const std::vector<uint8_t>& c) {
  // Byte 2 is the class and byte 5 the operation; commands shorter than 8 bytes are skipped.
  if (c.size() < 8) return;
  const int cls = c[2], op = c[5];
  if (cls == 0x05 && op == 0x00 && c[6] == 1) {
    selected_ = c[7];
  } else if (cls == 0x05 && op == 0x02 && selected_ >= 0 && selected_ != 0xA0) {
    Write(selected_, c[7], c.data() + 8, int(c.size()) - 8);
  } else if (cls == 0x06 && op == 0x00 && spiDevice_ >= 0) {
    // Convention 0 shifts the key right and convention 1 masks bit 7, so 0x0A and 0x85 both give
    // register 5.
    const int reg = spiConvention_ == 0 ? c[7] >> 1 : c[7] & 0x7F;
    Write(spiDevice_, reg, c.data() + 8, int(c.size()) - 8);
  }
}

void CodecModel::Write(int device, int reg, const uint8_t* data, int count) {
  Place& at = places_[device];
  // Bytes past register 127 are dropped: 4 bytes at register 126 log only 126 and 127.
  for (int i = 0; i < count && reg + i < 128; ++i) {
    const int r = reg + i;
    // The select byte itself is logged at the place it was written from.
    writes_.push_back({device, at.book, at.page, r, data[i]});
    // As the codec does: a select applies to the bytes after it.
    if (r == 0) at.page = data[i];
    else if (r == 127 && at.page == 0) at.book = data[i];
  }
}

std::vector<CodecWrite> CodecModel::DataWrites() const {
  std::vector<CodecWrite> out;
  for (const CodecWrite& w : writes_)
    if (w.reg != 0 && !(w.reg == 127 && w.page == 0)) out.push_back(w);
  return out;
}

int CodecModel::Page(int device) const {
  auto found = places_.find(device);
  // Looks the device up without inserting it, and reports 0 for a device never seen.
  return found == places_.end() ? 0 : found->second.page;
}

int CodecModel::Book(int device) const {
  auto found = places_.find(device);
  return found == places_.end() ? 0 : found->second.book;
}

std::vector<std::string> UnselectedCommands(const std::vector<std::string>& traceLines, int board) {
  const std::string prefix = std::to_string(board) + " > ";
  std::vector<std::string> out;
  std::string before = "nothing";
  int selected = -1;  // the device the command before selected, if it was a select
  for (const std::string& line : traceLines) {
    if (line.rfind(prefix, 0) != 0) continue;
    const std::string text = line.substr(prefix.size());
    const std::vector<uint8_t> c = Bytes(text);
    if (c.size() >= 8 && c[1] == 0x12 && c[2] == 0x05) {
      const int op = c[5];
      const bool codecCommand = op == 0x02 || op == 0x03;
      const bool eepromCommand = op == 0x04 || op == 0x05;
      if ((codecCommand && (selected < 0 || selected == 0xA0)) || (eepromCommand && selected != 0xA0))
        out.push_back(text + " after " + before);
    }
    // Any command that is not a select, of whatever class, clears the selection.
    const bool select = c.size() == 8 && c[1] == 0x12 && c[2] == 0x05 && c[5] == 0x00 && c[6] == 0x01;
    selected = select ? c[7] : -1;
    before = text;
  }
  return out;
}

}  // namespace testsupport
