/*
 * Emulates one board: codecs with registers addressed by book, page and register, an EEPROM kept
 * in a file beside the board file, a 64 KiB controller memory and a board byte. All of it is
 * driven by command packets passed to Handle, which echoes the command into the reply, checks the
 * length bytes and dispatches. The dispatch goes to bit operations, to the I2C path (device
 * select, codec registers, EEPROM) or to the SPI path (codec registers, generated stream and touch
 * samples). Register reads first pass through Convert, which refreshes simulated converter results
 * on the page being read, so values change from read to read. EEPROM writes change memory and then
 * go straight to the file.
 */
#include "quillbus/board.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/file.h"
#include "platform/text.h"

namespace quillbus {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Reads a little-endian 16-bit version after the tag "QBFW"; a missing tag or fewer than six bytes
// keeps `otherwise`. Example: "QBFW" followed by 0x34 0x12 gives 0x1234.
uint16_t FirmwareInImage(const uint8_t* image, size_t size, uint16_t otherwise) {
  if (size >= 6 && std::memcmp(image, "QBFW", 4) == 0)
    return static_cast<uint16_t>(image[4] | (image[5] << 8));
  return otherwise;
}

// Loops because pwrite may write only part of the buffer. EINTR is retried, and an error or a
// zero-byte write returns false with errno as the call left it.
bool WriteAll(int fd, const uint8_t* data, size_t count, off_t offset) {
  while (count > 0) {
    ssize_t n = ::pwrite(fd, data, count, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    count -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

}  // namespace

// Write and Read use the page and book last selected through registers 0 and 127, as a bus
// transfer does.
void Codec::Write(uint8_t reg, uint8_t value) { Set(book_, page_, reg, value); }

uint8_t Codec::Read(uint8_t reg) const { return Get(book_, page_, reg); }

// Register 0 of any page reads the selected page, and register 127 of page 0 reads the selected
// book, not stored bytes. A page never written reads as zeros. The key joins book and page, so
// book 1, page 3 is 0x0103.
uint8_t Codec::Get(uint8_t book, uint8_t page, uint8_t reg) const {
  if (reg == 0) return page_;
  if (page == 0 && reg == 127) return book_;
  auto it = pages_.find(static_cast<uint16_t>(book << 8 | page));
  return it == pages_.end() ? 0 : it->second[reg & 0x7F];
}

// Mirrors Get: writing register 0 selects a page, and writing register 127 of page 0 selects a
// book, without storing the byte. Other writes create the page on first use, and `reg & 0x7F`
// keeps the index inside the 128-byte page.
void Codec::Set(uint8_t book, uint8_t page, uint8_t reg, uint8_t value) {
  if (reg == 0) {
    page_ = value;
  } else if (page == 0 && reg == 127) {
    book_ = value;
  } else {
    pages_[static_cast<uint16_t>(book << 8 | page)][reg & 0x7F] = value;
  }
}

// The EEPROM comes from the .eeprom file beside the board file. Failing that, it comes from the
// configured image, and failing both it starts erased with only the ID block. It is written back
// to the file whenever it was not read whole from it. The firmware version is then taken from the
// image area, with the configured version as the fallback.
Board::Board(BoardConfig config, std::vector<std::string>& log)
    : config_(std::move(config)),
      rate_(config_.rate),
      present_(config_.devices.begin(), config_.devices.end()),
      eeprom_(kEepromSize, 0xFF),
      controller_(0x10000, 0) {
  // The EEPROM answers at its own address even when the configured device list leaves it out.
  present_.insert(kEepromAddress);
  const std::string path = config_.file + ".eeprom";
  const std::string file = FileName(config_.file);

  bool rewrite = false;
  // The store is a file of the board's own: a link at its name is neither
  // read nor written through (it could reach any file, run as root), nor is
  // anything but a regular file.
  std::string refused;
  // O_NOFOLLOW makes a link at the name fail with ELOOP. O_NONBLOCK keeps open from waiting on a
  // FIFO, which fstat then refuses as not regular.
  constexpr int kOpen = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  int fd = ::open(path.c_str(), kOpen);
  if (fd < 0 && errno == ELOOP) refused = "a symbolic link, which is not followed";
  struct stat info {};
  if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
    ::close(fd);
    fd = -1;
    refused = "not a regular file";
  }
  if (fd >= 0) {
    size_t got = 0;
    while (got < kEepromSize) {
      // Each pread starts at the offset already reached, so a short read continues where it
      // stopped; end of file or an error ends the loop.
      ssize_t n = ::pread(fd, eeprom_.data() + got, kEepromSize - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    // Bytes not read keep the 0xFF fill from construction, and the file is rewritten at full size.
    if (got != kEepromSize) {
      log.push_back(file + ": EEPROM file holds " + std::to_string(got) +
                    " bytes, the rest reads as erased");
      rewrite = true;
    }
  } else {
    bool loaded = false;
    if (!config_.eepromImage.empty()) {
      // Only the EEPROM's size is read: an endless image (a device) is cut.
      std::string image, problem;
      bool cut = false;
      if (platform::ReadFileHead(config_.eepromImage, kEepromSize, image, cut, problem)) {
        if (cut) log.push_back(file + ": EEPROM image " + platform::Quote(config_.eepromImage) + " cut to 65536 bytes");
        // The image is at most kEepromSize bytes, so the copy fits; a shorter image leaves the
        // rest at 0xFF.
        std::copy(image.begin(), image.end(), eeprom_.begin());
        loaded = true;
      } else {
        log.push_back(file + ": cannot read EEPROM image " + platform::Quote(config_.eepromImage) + " (" + problem +
                      "), starting fresh");
      }
    }
    if (!loaded) {
      // A fresh EEPROM carries only the ID block with the board name.
      std::memcpy(&eeprom_[kIdBlock], "FWID", 4);
      // The name is cut to kIdBlockSize - 5 bytes while kIdBlockSize - 4 bytes are zeroed, so at
      // least one zero byte follows it.
      std::string name = config_.name.substr(0, kIdBlockSize - 5);
      std::memset(&eeprom_[kIdBlock + 4], 0, kIdBlockSize - 4);
      std::memcpy(&eeprom_[kIdBlock + 4], name.data(), name.size());
    }
    // A refused link or non-regular file is not replaced by creating one; the file is created only
    // when open failed for another reason.
    if (refused.empty()) fd = ::open(path.c_str(), kOpen | O_CREAT, 0644);
    if (fd < 0 && refused.empty()) refused = std::strerror(errno);
    // Every EEPROM not read from its file is written out, so the next start reads the same bytes
    // back.
    rewrite = true;
  }
  // With no descriptor, Persist does nothing and the EEPROM lasts only as long as this Board.
  if (fd < 0) {
    log.push_back(file + ": EEPROM kept in memory only (" + path + ": " + refused + ")");
  } else if (rewrite && !WriteAll(fd, eeprom_.data(), kEepromSize, 0)) {
    log.push_back(file + ": cannot write " + path + ": " + std::strerror(errno));
  }
  eepromFd_ = fd;
  firmware_ = FirmwareInImage(&eeprom_[kImageStart], kEepromSize - kImageStart, config_.firmware);
}

Board::~Board() {
  if (eepromFd_ >= 0) ::close(eepromFd_);
}

void Board::SetPresent(uint8_t address, bool present) {
  if (present)
    present_.insert(address);
  else
    present_.erase(address);
}

// The EEPROM address never yields a codec, and neither does an address marked absent.
Codec* Board::CodecAt(uint8_t address) {
  if (address == kEepromAddress || !Present(address)) return nullptr;
  return &codecs_[address];
}

// Callers keep address + count within kEepromSize; the I2C path and the library check this before
// calling.
void Board::ReadEeprom(size_t address, uint8_t* data, size_t count) const {
  std::memcpy(data, &eeprom_[address], count);
}

// An empty write touches neither memory nor file; otherwise the same bytes go to the file at the
// same offset right after memory.
void Board::WriteEeprom(size_t address, const uint8_t* data, size_t count) {
  if (count == 0) return;
  std::memcpy(&eeprom_[address], data, count);
  Persist(address, count);
}

void Board::Persist(size_t address, size_t count) {
  if (eepromFd_ >= 0) WriteAll(eepromFd_, &eeprom_[address], count, static_cast<off_t>(address));
}

// The image goes to kImageStart, and bytes of the area past its end stay as they were. Example: an
// image starting "QBFW" 0x02 0x01 sets version 0x0102, while an image without the tag keeps the
// previous version.
bool Board::Program(const std::vector<uint8_t>& image, std::string& message) {
  if (image.empty()) {
    message = "empty firmware image";
    return false;
  }
  if (image.size() > kEepromSize - kImageStart) {
    message = "firmware image of " + std::to_string(image.size()) + " bytes exceeds the " +
              std::to_string(kEepromSize - kImageStart) + " bytes of the application area";
    return false;
  }
  WriteEeprom(kImageStart, image.data(), image.size());
  firmware_ = FirmwareInImage(image.data(), image.size(), firmware_);
  // The message is fixed text plus two numbers of bounded width, which fits in 96 bytes.
  char text[96];
  std::snprintf(text, sizeof text, "%zu bytes written, firmware version 0x%04X", image.size(), firmware_);
  message = text;
  return true;
}

// Echoes the command with only the status in byte 3 replaced and has no effect on the board; the
// library uses it for injected refusals.
void Board::Refuse(const uint8_t* command, uint8_t* reply, uint8_t status) {
  std::memcpy(reply, command, command[0]);
  reply[3] = status;
}

// Byte 0 is the packet length, and byte 4 must equal length - 4. Byte 1 picks the interface: 0x12,
// or 0xFF with byte 2 also 0xFF for a packet that is only counted. Byte 2 picks the function, byte
// 5 the operation and byte 6 a qualifier.
void Board::Handle(const uint8_t* command, uint8_t* reply) {
  const int length = command[0];
  std::memcpy(reply, command, length);
  reply[3] = kStatusOk;
  uint8_t status;
  // Example: a 10-byte packet needs 6 in byte 4, and anything under 8 bytes is refused here.
  if (length < 8 || command[4] != length - 4) {
    status = kStatusLength;
  } else if (command[1] == 0xFF && command[2] == 0xFF) {
    ++appIds_;
    status = kStatusOk;
  } else if (command[1] != 0x12) {
    status = kStatusUnknown;
  } else {
    const uint8_t op = command[5];
    switch (command[2]) {
      case 0x02:  // board byte bits
        if (command[6] != 0 || op > 1)
          status = kStatusUnknown;
        else if (length != 8)
          status = kStatusLength;
        else {
          // Operation 0 sets the bits of the mask in byte 7, and operation 1 clears them: board
          // byte 0x0F with mask 0x03 and operation 1 gives 0x0C.
          boardByte_ = op == 0 ? (boardByte_ | command[7]) : (boardByte_ & ~command[7]);
          status = kStatusOk;
        }
        break;
      case 0x04:  // controller memory bits
        if (command[6] != 0 || op > 1) {
          status = kStatusUnknown;
        } else if (length != 10) {
          status = kStatusLength;
        } else {
          // Bytes 7 and 8 are a big-endian address, so 0x12 0x34 picks byte 0x1234; the 64 KiB
          // buffer holds every such address.
          uint8_t& byte = controller_[command[7] << 8 | command[8]];
          byte = op == 0 ? (byte | command[9]) : (byte & ~command[9]);
          status = kStatusOk;
        }
        break;
      case 0x05:
        status = I2c(command, reply);
        break;
      case 0x06:
        status = Spi(command, reply);
        break;
      default:
        status = kStatusUnknown;
    }
  }
  reply[3] = status;
}

// A read runs Convert once before the loop, so the whole block sees one set of fresh codes. Each
// byte then uses whatever page and book are selected at that moment, with data at offset 8 in both
// command and reply.
uint8_t Board::Registers(Codec& codec, uint8_t reg, bool write, const uint8_t* command, uint8_t* reply,
                         int n) {
  // Auto-increment within the selected page; a page or book select on the
  // way takes effect for the bytes after it.
  if (!write) Convert(codec, reg, n);
  for (int i = 0; i < n; ++i) {
    // `reg + i` is cut to 8 bits; the callers keep reg + n within 128.
    const uint8_t r = static_cast<uint8_t>(reg + i);
    if (write)
      codec.Write(r, command[8 + i]);
    else
      reply[8 + i] = codec.Read(r);
  }
  return kStatusOk;
}

// Operation 0 selects a device (qualifier 1, address in byte 7). Operations 2 and 3 write and read
// codec registers from the register in byte 7, with data from byte 8. Operations 4 and 5 write and
// read the EEPROM at the big-endian address in bytes 8 and 9, with data from byte 10.
uint8_t Board::I2c(const uint8_t* command, uint8_t* reply) {
  const int length = command[0];
  const uint8_t op = command[5];
  if (op == 0x00) {  // select device
    if (command[6] != 1) return kStatusUnknown;
    if (length != 8) return kStatusLength;
    // The address is kept even when absent, so later transfers report no device instead of
    // reaching the previously selected one.
    selected_ = command[7];
    return Present(command[7]) ? kStatusOk : kStatusNoDevice;
  }
  if (command[6] != 0) return kStatusUnknown;
  switch (op) {
    case 0x02:
    case 0x03: {
      // Example: a 12-byte read moves n = 4 bytes. At most 48 bytes go per packet, and never past
      // register 127.
      const int n = length - 8;
      if (selected_ < 0 || !Present(static_cast<uint8_t>(selected_))) return kStatusNoDevice;
      if (selected_ == kEepromAddress) return kStatusWrongDevice;
      if (n > 48 || command[7] + n > 128) return kStatusRange;
      return Registers(*CodecAt(static_cast<uint8_t>(selected_)), command[7], op == 0x02, command, reply, n);
    }
    case 0x04:
    case 0x05: {
      if (length < 10) return kStatusLength;
      const size_t n = static_cast<size_t>(length - 10);
      if (selected_ < 0 || !Present(static_cast<uint8_t>(selected_))) return kStatusNoDevice;
      if (selected_ != kEepromAddress) return kStatusWrongDevice;
      // Example: bytes 0x01 0x00 give address 256, and a 20-byte packet moves 10 bytes, refused if
      // they would pass the end.
      const size_t address = static_cast<size_t>(command[8] << 8 | command[9]);
      if (address + n > kEepromSize) return kStatusRange;
      if (op == 0x04)
        WriteEeprom(address, command + 10, n);
      else
        ReadEeprom(address, reply + 10, n);
      return kStatusOk;
    }
    default:
      return kStatusUnknown;
  }
}

// Operation 4 fills the reply from a generator chosen by byte 7. Operations 0 and 1 write and read
// codec registers of the configured SPI device. n counts the data bytes after the 8-byte header.
uint8_t Board::Spi(const uint8_t* command, uint8_t* reply) {
  const int n = command[0] - 8;
  const uint8_t op = command[5];
  if (command[6] != 0 || (op != 0x00 && op != 0x01 && op != 0x04)) return kStatusUnknown;
  if (config_.spiDevice < 0) return kStatusNoDevice;
  if (op == 0x04) {
    switch (command[7]) {
      case 0xE0:
        FillStream(reply + 8, n);
        return kStatusOk;
      case 0xD0:
        FillTouch(true, reply + 8, n);
        return kStatusOk;
      case 0x90:
        FillTouch(false, reply + 8, n);
        return kStatusOk;
      default:
        return kStatusUnknown;
    }
  }
  // The direction comes from the operation; the key only carries the register.
  const uint8_t key = command[7];
  // Convention 0 carries the register in the upper seven bits, so key 0x2A gives register 21. Any
  // other convention uses the lower seven bits, so 0x2A gives 42.
  const uint8_t reg = config_.spiConvention == 0 ? key >> 1 : key & 0x7F;
  Codec* codec = CodecAt(static_cast<uint8_t>(config_.spiDevice));
  if (!codec) return kStatusNoDevice;
  // Example: register 120 with n = 10 would pass register 127 and is refused.
  if (reg + n > 128) return kStatusRange;
  return Registers(*codec, reg, op == 0x00, command, reply, n);
}

// The phase carries over between calls, so consecutive packets continue one wave. Example: phase
// 120 is a quarter period, giving sample 12000 = 0x2EE0, sent as 0x2E 0xE0; -12000 goes out as
// 0xD1 0x20.
void Board::FillStream(uint8_t* data, int n) {
  // 16-bit big-endian samples of a sine with a period of 480 samples.
  for (int i = 0; i + 1 < n; i += 2) {
    double angle = 2 * kPi * (streamPhase_++ % 480) / 480.0;
    auto sample = static_cast<int16_t>(std::lround(12000 * std::sin(angle)));
    data[i] = static_cast<uint8_t>(static_cast<uint16_t>(sample) >> 8);
    data[i + 1] = static_cast<uint8_t>(sample & 0xFF);
  }
  // An odd count leaves a last byte with no pair, which is zeroed.
  if (n % 2) data[n - 1] = 0;
}

namespace {

// Stores a 12-bit code big-endian in two consecutive registers of book 0, clamping first: 5000
// becomes 4095, stored as 0x0F 0xFF.
void SetCode(Codec& codec, uint8_t page, uint8_t reg, long code) {
  code = std::clamp(code, 0L, 4095L);
  codec.Set(0, page, reg, static_cast<uint8_t>(code >> 8));
  codec.Set(0, page, static_cast<uint8_t>(reg + 1), static_cast<uint8_t>(code & 0xFF));
}

}  // namespace

// Results are refreshed only in book 0, and only when the range being read overlaps a simulated
// register; other reads change nothing.
void Board::Convert(Codec& codec, uint8_t reg, int n) {
  if (codec.Book() != 0) return;
  // True when [reg, reg + n - 1] overlaps [first, last]: reg 50 with n = 6 reads 50..55 and covers
  // 54..69.
  const auto covers = [&](int first, int last) { return reg <= last && reg + n - 1 >= first; };
  if (codec.Page() == 3 && covers(54, 69)) {
    // Each selected input gets a fresh 12-bit code: slow waves for IN1, IN2
    // and the battery, and two temperature conversions about 300 K apart.
    const uint8_t selection = codec.Get(0, 3, 19);
    const double t = sarTime_++;
    if (selection & 0x80) SetCode(codec, 3, 54, 2048 + std::lround(900 * std::sin(t / 20.0)));
    if (selection & 0x40) SetCode(codec, 3, 56, 1400 + std::lround(500 * std::cos(t / 30.0)));
    if (selection & 0x20) SetCode(codec, 3, 58, 3000 + std::lround(60 * std::sin(t / 50.0)));
    if (selection & 0x10) {
      SetCode(codec, 3, 66, 1200);
      SetCode(codec, 3, 68, 1200 + 372 + std::lround(4 * std::sin(t / 10.0)));
    }
  } else if ((codec.Page() == 103 && covers(38, 38)) || (codec.Page() == 3 && covers(14, 14))) {
    // A status byte alternates between converting (bit 1) and ready; each
    // time it turns ready, its values page holds new 12-bit codes: page 251
    // (after page 103 register 38) and page 252 (after page 3 register 14),
    // at registers 1/2, 9/10, 17/18 and 21/22.
    const bool touchStatus = codec.Page() == 3;
    const uint8_t reg = touchStatus ? 14 : 38;
    // The two status bytes have separate counters, each stepping once per covering read, with even
    // counts busy and odd counts ready. Example: the first read sets bit 1, and the second clears
    // it and writes codes with t = 0.
    const uint32_t n = (touchStatus ? touchStatusTime_ : inTime_)++;
    const bool busy = n % 2 == 0;
    const uint8_t status = codec.Get(0, codec.Page(), reg);
    codec.Set(0, codec.Page(), reg, static_cast<uint8_t>(busy ? status | 0x02 : status & ~0x02));
    if (!busy) {
      const uint8_t values = touchStatus ? 252 : 251;
      // `n / 2` is integer division, so t steps once per busy/ready pair.
      const double t = n / 2;
      SetCode(codec, values, 1, 2048 + std::lround(1500 * std::sin(t / 15.0)));
      SetCode(codec, values, 9, 2048 + std::lround(1200 * std::cos(t / 20.0)));
      SetCode(codec, values, 17, 1024 + std::lround(700 * std::cos(t / 25.0)));
      SetCode(codec, values, 21, 3000 + std::lround(500 * std::sin(t / 35.0)));
    }
  }
}

// One counter serves both axes, so alternating X and Y reads share one timeline; each sample pair
// goes out big-endian.
void Board::FillTouch(bool x, uint8_t* data, int n) {
  // A 12-bit position drifting slowly around the middle of the panel.
  for (int i = 0; i + 1 < n; i += 2) {
    double t = touchTime_++;
    double wave = x ? std::sin(t / 40.0) : std::cos(t / 55.0);
    long value = std::clamp(2048L + std::lround(1200 * wave), 0L, 4095L);
    data[i] = static_cast<uint8_t>(value >> 8);
    data[i + 1] = static_cast<uint8_t>(value & 0xFF);
  }
  if (n % 2) data[n - 1] = 0;
}

}  // namespace quillbus
