// The board server protocol: frames of a head byte, a 16-bit little-endian
// payload length and the payload. A request's head is the operation, a
// response's head is its status.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quillbus::wire {

enum Op : uint8_t {
  kInfo = 0x01,      // -> firmware u16, rate u32, name (u8 length + bytes), path (u16 length + bytes)
  kExchange = 0x02,  // command packet -> reply packet
  kProgram = 0x03,   // firmware file bytes -> firmware u16 + message (or message on failure)
  kRate = 0x04,      // -> rate u32
};

constexpr uint8_t kOk = 0x00;
constexpr uint8_t kFailed = 0x01;      // the operation ran and failed (message in the payload)
constexpr uint8_t kBadRequest = 0x02;  // unknown operation or malformed payload

using Clock = std::chrono::steady_clock;

// One deadline covers a whole call: a request sent and its reply read whole,
// however the peer spreads the bytes. A board call may run on the GUI
// thread, so a peer that stalls holds it at most this long.
constexpr std::chrono::milliseconds kCallTime{1000};
// Reaching a server: the connect and the board information together.
constexpr std::chrono::milliseconds kConnectTime{2000};

constexpr size_t kMaxName = 255;
constexpr size_t kMaxPath = 4096;
constexpr size_t kMaxInfo = 2 + 4 + 1 + kMaxName + 2 + kMaxPath;
constexpr size_t kMaxFrame = 0xFFFF;

struct Info {
  uint16_t firmware = 0;
  uint32_t rate = 0;
  std::string name;
  std::string path;  // UTF-8 device path
};

std::vector<uint8_t> EncodeInfo(const Info& info);
bool DecodeInfo(const std::vector<uint8_t>& payload, Info& info);

void PutU16(std::vector<uint8_t>& out, uint16_t value);
void PutU32(std::vector<uint8_t>& out, uint32_t value);
uint16_t GetU16(const uint8_t* p);
uint32_t GetU32(const uint8_t* p);

// Sends one frame by `deadline`; false on any failure (never raises SIGPIPE).
bool SendFrame(int fd, uint8_t head, const uint8_t* payload, size_t size, Clock::time_point deadline);
// Receives one whole frame by `deadline`. A payload announced longer than
// `limit` is refused before it is read: false then, as on end of stream,
// the deadline or an error. After a false the stream is out of step.
bool ReceiveFrame(int fd, uint8_t& head, std::vector<uint8_t>& payload, size_t limit, Clock::time_point deadline);

}  // namespace quillbus::wire
