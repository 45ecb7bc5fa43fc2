/*
 * Encodes board information as a little-endian payload and decodes it with bounds checks, and
 * sends and receives frames made of a head byte, a 16-bit length and a payload over a socket, all
 * within one deadline. The Put/Get helpers write and read every multi-byte field. SendFrame and
 * ReceiveFrame go through SendAll and ReceiveAll. These poll for readiness before each
 * non-blocking call and retry on interruption or would-block, so a stalled peer costs at most the
 * time left.
 */
#include "quillbus/wire.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace quillbus::wire {

// Low byte first: 0x1234 appends 0x34, then 0x12.
void PutU16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void PutU32(std::vector<uint8_t>& out, uint32_t value) {
  PutU16(out, static_cast<uint16_t>(value));
  PutU16(out, static_cast<uint16_t>(value >> 16));
}

uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t GetU32(const uint8_t* p) { return GetU16(p) | static_cast<uint32_t>(GetU16(p + 2)) << 16; }

std::vector<uint8_t> EncodeInfo(const Info& info) {
  std::vector<uint8_t> out;
  PutU16(out, info.firmware);
  PutU32(out, info.rate);
  // Cutting the name to 255 and the path to 4096 keeps each length within its one-byte or two-byte
  // count field.
  const std::string name = info.name.substr(0, kMaxName);
  out.push_back(static_cast<uint8_t>(name.size()));
  out.insert(out.end(), name.begin(), name.end());
  const std::string path = info.path.substr(0, kMaxPath);
  PutU16(out, static_cast<uint16_t>(path.size()));
  out.insert(out.end(), path.begin(), path.end());
  return out;
}

bool DecodeInfo(const std::vector<uint8_t>& payload, Info& info) {
  size_t at = 0;
  // at never passes payload.size() when this runs, so the subtraction cannot wrap.
  auto have = [&](size_t n) { return payload.size() - at >= n; };
  // Seven bytes cover firmware (2), rate (4) and the name's length byte.
  if (!have(7)) return false;
  info.firmware = GetU16(&payload[0]);
  info.rate = GetU32(&payload[2]);
  at = 6;
  size_t nameSize = payload[at++];
  if (!have(nameSize)) return false;
  info.name.assign(payload.begin() + at, payload.begin() + at + nameSize);
  at += nameSize;
  if (!have(2)) return false;
  size_t pathSize = GetU16(&payload[at]);
  at += 2;
  if (!have(pathSize)) return false;
  info.path.assign(payload.begin() + at, payload.begin() + at + pathSize);
  // Trailing bytes after the path make the decode fail, though the fields are already filled in.
  return at + pathSize == payload.size();
}

namespace {

// Waits until `fd` is ready for `events` (or hung up, which the next call
// reports); false once the deadline has passed.
bool WaitReady(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // Rounding up turns 0.3 ms left into a 1 ms wait instead of an early false.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

bool SendAll(int fd, const uint8_t* data, size_t size, Clock::time_point deadline) {
  while (size > 0) {
    if (!WaitReady(fd, POLLOUT, deadline)) return false;
    // MSG_NOSIGNAL makes a closed peer an error rather than SIGPIPE; MSG_DONTWAIT keeps a partial
    // send from blocking past the deadline.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReceiveAll(int fd, uint8_t* data, size_t size, Clock::time_point deadline) {
  while (size > 0) {
    if (!WaitReady(fd, POLLIN, deadline)) return false;
    const ssize_t n = ::recv(fd, data, size, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    // A zero return is end of stream and counts as failure.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool SendFrame(int fd, uint8_t head, const uint8_t* payload, size_t size, Clock::time_point deadline) {
  if (size > kMaxFrame) return false;
  std::vector<uint8_t> frame{head};
  PutU16(frame, static_cast<uint16_t>(size));
  if (size) frame.insert(frame.end(), payload, payload + size);
  return SendAll(fd, frame.data(), frame.size(), deadline);
}

bool ReceiveFrame(int fd, uint8_t& head, std::vector<uint8_t>& payload, size_t limit, Clock::time_point deadline) {
  uint8_t header[3];
  if (!ReceiveAll(fd, header, sizeof header, deadline)) return false;
  head = header[0];
  const size_t size = GetU16(header + 1);
  // Checked before resize, so an announced length never allocates more than limit.
  if (size > limit) return false;
  payload.resize(size);
  return payload.empty() || ReceiveAll(fd, payload.data(), payload.size(), deadline);
}

}  // namespace quillbus::wire
