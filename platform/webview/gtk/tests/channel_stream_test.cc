// A channel's sends of large messages into the ring, without a web view.
#include "platform/webview/gtk/src/channel_stream.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace hv::platform::gtk
