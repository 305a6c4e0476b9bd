#include "desktop/session/media/encoder_slot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace hv::session {
namespace {

using std::chrono::milliseconds;

TEST(EncoderSlotTest, KeepsOnlyTheNewestFrame) {
  EncoderSlot slot;
  EXPECT_TRUE(slot.push(Bytes(16 * 4 * 2, 1), 16, 2, 64, 10));
  EXPECT_TRUE(slot.push(Bytes(8 * 4 * 3, 2), 8, 3, 32, 20));
  EXPECT_EQ(slot.frames_replaced(), 1u);
  EXPECT_EQ(slot.capture_size(), (8ull << 32) + 3);

  const auto frame = slot.take();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->pixels[0], 2);
  EXPECT_EQ(frame->capture_us, 20u);
  EXPECT_FALSE(slot.take());

  // A frame taken before the next push is not counted as replaced.
  EXPECT_TRUE(slot.push(Bytes(8 * 4 * 3, 3), 8, 3, 32, 30));
  slot.drop_pending();
  EXPECT_FALSE(slot.take());
  EXPECT_EQ(slot.frames_replaced(), 1u);
}

TEST(EncoderSlotTest, IncompleteFramesAreDropped) {
  struct Case {
    const char* name;
    size_t len;
    uint64_t width, height, stride;
    bool complete;
  };
  const Case cases[] = {
      {"exact", 64 * 2, 16, 2, 64, true},
      {"padded rows", 80 * 2, 16, 2, 80, true},
      {"one byte short", 64 * 2 - 1, 16, 2, 64, false},
      {"stride under a row", 64 * 2, 16, 2, 60, false},
      {"size overflows", 64, 1, UINT64_MAX / 2, 64, false},
      {"empty frame", 0, 0, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncoderSlot slot;
    EXPECT_EQ(slot.push(Bytes(c.len, 0), c.width, c.height, c.stride, 1), c.complete);
    EXPECT_EQ(slot.take().has_value(), c.complete);
  }
}

// Runs wait_and_take with a long time-out on its own thread while `poke`
// runs repeatedly, and gives what the wait returned and whether it ended long
// before its time-out.
template <typename Poke>
std::pair<std::optional<ScreenFrame>, bool> wait_while(EncoderSlot& slot, Poke poke) {
  std::atomic<bool> done{false};
  std::optional<ScreenFrame> got;
  const auto start = std::chrono::steady_clock::now();
  std::thread waiter([&] {
    got = slot.wait_and_take(std::chrono::seconds(60));
    done = true;
  });
  while (!done) {
    poke();
    std::this_thread::yield();
  }
  waiter.join();
  return {std::move(got), std::chrono::steady_clock::now() - start < std::chrono::seconds(30)};
}

TEST(EncoderSlotTest, WaitEndsOnPushOrWake) {
  EncoderSlot slot;
  EXPECT_FALSE(slot.wait_and_take(milliseconds(0)));

  auto [frame, early] = wait_while(slot, [&] { slot.push(Bytes(4, 9), 1, 1, 4, 5); });
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->pixels[0], 9);
  EXPECT_TRUE(early);

  slot.drop_pending();
  auto [none, woken] = wait_while(slot, [&] { slot.wake(); });
  EXPECT_FALSE(none);
  EXPECT_TRUE(woken);
}

// A stop that comes while the encoder is busy between two waits (or before
// its first) must not leave it waiting out its time-out.
TEST(EncoderSlotTest, AWakeWhileNobodyWaitsEndsTheNextWait) {
  EncoderSlot slot;
  slot.wake();
  auto [none, early] = wait_while(slot, [] {});
  EXPECT_FALSE(none);
  EXPECT_TRUE(early);
  EXPECT_FALSE(slot.wait_and_take(milliseconds(0)));  // the wake was used up
}

}  // namespace
}  // namespace hv::session
