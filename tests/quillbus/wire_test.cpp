// The server protocol's frames: what a receive may be made to wait for.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "quillbus/wire.h"

namespace {

using namespace quillbus;

// A frame announcing more than the receiver can use is refused from its
// head, before any of it is awaited: a peer that then sends nothing holds
// the receive no longer than a peer that sends it all.
TEST(WireTest, AFrameLongerThanTheLimitIsRefusedWithoutWaitingForIt) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const uint8_t head[] = {wire::kOk, 9, 0};
  ASSERT_EQ(::send(pair[1], head, sizeof head, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof head));
  auto receive = std::async(std::launch::async, [&] {
    uint8_t status = 0xFF;
    std::vector<uint8_t> payload;
    return wire::ReceiveFrame(pair[0], status, payload, 8, wire::Clock::now() + std::chrono::hours(1));
  });
  const bool returned = receive.wait_for(std::chrono::seconds(15)) == std::future_status::ready;
  ::shutdown(pair[1], SHUT_RDWR);  // ends a receive still waiting
  EXPECT_TRUE(returned);
  EXPECT_FALSE(receive.get());
  ::close(pair[0]);
  ::close(pair[1]);
}

}  // namespace
