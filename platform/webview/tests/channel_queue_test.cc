#include "platform/webview/channel_queue.h"

#include <gtest/gtest.h>

#include <atomic>

namespace hv::platform {
namespace {

std::vector<uint8_t> read_all(ChannelQueue& q, size_t step) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> buf(step);
  while (size_t n = q.read(buf.data(), buf.size())) out.insert(out.end(), buf.begin(), buf.begin() + n);
  return out;
}

TEST(ChannelQueueTest, FramesMessagesInOrderWhateverTheReadSize) {
  for (size_t step : {1, 3, 5, 4096}) {
    SCOPED_TRACE(step);
    ChannelQueue q;
    ASSERT_TRUE(q.push({1, 2, 3}));
    ASSERT_TRUE(q.push({}));
    ASSERT_TRUE(q.push(std::vector<uint8_t>(300, 7)));
    ASSERT_TRUE(q.push({9, 8}, true));  // a descriptor: the length word's top bit set
    std::vector<uint8_t> want = {3, 0, 0, 0, 1, 2, 3, 0, 0, 0, 0, 0x2c, 1, 0, 0};
    want.insert(want.end(), 300, 7);
    want.insert(want.end(), {2, 0, 0, 0x80, 9, 8});
    EXPECT_EQ(read_all(q, step), want);
    EXPECT_TRUE(q.empty());
  }
}

TEST(ChannelQueueTest, AFullQueueFailsTheSendAndStaysUsable) {
  ChannelQueue by_count(2, 1000);
  EXPECT_TRUE(by_count.push({1}));
  EXPECT_TRUE(by_count.push({2}));
  EXPECT_FALSE(by_count.push({3}));
  uint8_t buf[5];
  EXPECT_EQ(by_count.read(buf, 5), 5u);  // one message out makes room
  EXPECT_TRUE(by_count.push({4}));

  ChannelQueue by_bytes(10, 8);
  EXPECT_TRUE(by_bytes.push(std::vector<uint8_t>(5)));
  EXPECT_FALSE(by_bytes.push(std::vector<uint8_t>(4)));
  EXPECT_TRUE(by_bytes.push(std::vector<uint8_t>(3)));
  EXPECT_FALSE(by_bytes.push(std::vector<uint8_t>(9)));
}

TEST(ChannelQueueTest, WakesTheReaderOnlyWhenItFindsTheQueueEmptyAndNotAfterClose) {
  ChannelQueue q;
  std::atomic<int> woken{0};
  q.set_on_ready([&] { ++woken; });
  EXPECT_TRUE(q.push({1}));
  EXPECT_TRUE(q.push({2}));
  EXPECT_EQ(woken, 1);
  uint8_t buf[16];
  EXPECT_EQ(q.read(buf, sizeof buf), 10u);
  EXPECT_TRUE(q.push({3}));
  EXPECT_EQ(woken, 2);
  q.close();
  EXPECT_TRUE(q.closed());
  EXPECT_TRUE(q.empty());
  EXPECT_FALSE(q.push({4}));
  EXPECT_EQ(woken, 2);
  EXPECT_EQ(q.read(buf, sizeof buf), 0u);
}

// A quiet push leaves a waiting reader asleep until wake_reader(), which
// wakes it only when there is something to read; a push behind a quiet one
// finds the queue not empty and wakes nobody either.
TEST(ChannelQueueTest, AQuietPushWakesTheReaderOnlyWhenAsked) {
  ChannelQueue q;
  std::atomic<int> woken{0};
  q.set_on_ready([&] { ++woken; });
  q.wake_reader();
  EXPECT_EQ(woken, 0) << "nothing to read";
  EXPECT_TRUE(q.push_quietly({1}, true));
  EXPECT_TRUE(q.push({2}));
  EXPECT_EQ(woken, 0);
  q.wake_reader();
  EXPECT_EQ(woken, 1);
  uint8_t buf[16];
  ASSERT_EQ(q.read(buf, sizeof buf), 10u);
  EXPECT_EQ(buf[3], 0x80) << "the quiet push keeps its descriptor mark";
}

}  // namespace
}  // namespace hv::platform
