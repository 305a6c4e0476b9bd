// A channel's sends of large messages into the ring, without a web view.
#include "platform/webview/gtk/src/channel_stream.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/webview/gtk/src/channel_waker.h"
#include "platform/webview/gtk/src/ring_take.h"

namespace hv::platform::gtk {
namespace {

std::vector<uint8_t> large() { return std::vector<uint8_t>(ring::kMinMessage, 0x5a); }

// A large message whose descriptor cannot go out fails, and its slot is free
// again: four channels' worth of large messages still find slots after it.
TEST(GtkChannelTest, ALargeMessageThatCannotBeQueuedFailsAndKeepsNoSlot) {
  std::string why;
  std::shared_ptr<FrameRing> ring = FrameRing::create(&why);
  ASSERT_TRUE(ring) << why;
  auto full = std::make_shared<ChannelQueue>(1, kChannelMaxBytes);
  GtkChannel into_full(1, full, ring);
  ASSERT_TRUE(into_full.send({1, 2, 3}));
  EXPECT_FALSE(into_full.send(large())) << "the queue holds its one message";
  auto closed = std::make_shared<ChannelQueue>();
  closed->close();
  GtkChannel into_closed(2, closed, ring);
  EXPECT_FALSE(into_closed.send(large()));

  GtkChannel open(3, std::make_shared<ChannelQueue>(), ring);
  for (uint32_t i = 0; i < ring::kSlotCount; ++i) EXPECT_TRUE(open.send(large())) << i;
  EXPECT_FALSE(open.send(large())) << "every slot in use";
}

// Each accepted message takes the next number, which is its place in the
// stream; a refused one takes none. A large one names its channel and number
// in its slot and wakes the page's web process; a small one does not.
TEST(GtkChannelTest, NumbersTheMessagesItAcceptsAndWakesForLargeOnes) {
  std::string why;
  std::shared_ptr<FrameRing> ring = FrameRing::create(&why);
  ASSERT_TRUE(ring) << why;
  auto waker = std::make_shared<ChannelWaker>();
  std::shared_ptr<ChannelWake> wake = ChannelWake::create(1, waker, &why);
  ASSERT_TRUE(wake) << why;
  void* page = ::mmap(nullptr, ring::kMapSize, PROT_READ | PROT_WRITE, MAP_SHARED, ring->fd(), 0);
  ASSERT_NE(page, MAP_FAILED);
  const auto numbers = [&] {
    std::array<ring::SlotMessage, ring::kSlotCount> found;
    const size_t n = ring::watched_messages(page, [](uint64_t c) { return c == 9; }, found);
    std::vector<uint64_t> out;
    for (size_t i = 0; i < n; ++i) out.push_back(found[i].index);
    return out;
  };
  // The wakes written since the last look, once there are `want` (the
  // waker's thread writes them soon after the sends).
  const auto wakes = [&](uint64_t want) {
    uint64_t got = 0, count = 0;
    pollfd ready{wake->fd(), POLLIN, 0};
    while (got < want && ::poll(&ready, 1, 10'000) == 1 && ::read(wake->fd(), &count, sizeof count) == sizeof count)
      got += count;
    return got;
  };

  auto queue = std::make_shared<ChannelQueue>(4, kChannelMaxBytes);
  GtkChannel channel(9, queue, ring, wake);
  EXPECT_TRUE(channel.send({1}));
  EXPECT_TRUE(channel.send(large()));
  EXPECT_TRUE(channel.send({3}));
  EXPECT_TRUE(channel.send(large()));
  EXPECT_FALSE(channel.send(large())) << "the queue holds four";
  EXPECT_FALSE(channel.send({6}));
  EXPECT_EQ(numbers(), (std::vector<uint64_t>{2, 4}));
  EXPECT_EQ(wakes(2), 2u) << "one for each large message accepted, none for the refused one";

  std::vector<uint8_t> stream(1 << 20);
  while (queue->read(stream.data(), stream.size()) > 0) {
  }
  EXPECT_TRUE(channel.send(large()));
  EXPECT_EQ(numbers(), (std::vector<uint64_t>{2, 4, 5}));
  EXPECT_EQ(wakes(1), 1u);
  ::munmap(page, ring::kMapSize);
}

}  // namespace
}  // namespace hv::platform::gtk
