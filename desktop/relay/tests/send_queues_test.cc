/*
 * Checks the outgoing queues that sit between the senders of a link and its two writers, WebSocket
 * and QUIC. A push files a message under its send class with its enqueue time and pace; a pop
 * picks the next one by priority, after dropping what is too old. What a pop may return also
 * depends on the writer, on whether video is allowed and on whether the QUIC path is up. Drops are
 * reported through the shared RelayStats and the flushed flag.
 */
#include "desktop/relay/src/send_queues.h"

#include <gtest/gtest.h>

namespace hv::relay {
namespace {

using namespace std::chrono_literals;

class SendQueuesTest : public ::testing::Test {
 protected:
  Bytes msg(size_t len, uint8_t tag = 0) { return Bytes(len, tag); }
  // Every push is stamped t0, whatever was popped before it, so the offset given to pop is the
  // exact age of each message.
  bool push(SendClass cls, Bytes b, uint64_t pace = 0) { return q.push(cls, std::move(b), t0, pace); }
  std::optional<QueuedMessage> pop(Clock::Duration at = 0ms, bool video = true, bool path_up = false,
                                   Writer w = Writer::kWebSocket) {
    return q.pop(w, video, path_up, t0 + at);
  }

  Clock::TimePoint t0{std::chrono::seconds(100)};
  // The queues are constructed from stats and flushed, so both are declared before q and outlive
  // it.
  RelayStats stats;
  std::atomic<bool> flushed{false};
  SendQueues q{stats, flushed};
};

TEST_F(SendQueuesTest, BoundedClassesDropTheOldest) {
  // The tag is one byte, so the 257 messages carry 0 to 255 and then 0 again. The queue holds 256;
  // the last push drops the first message and tag 1 becomes the head.
  for (int i = 0; i < 257; ++i) ASSERT_TRUE(push(SendClass::kInput, msg(1, uint8_t(i))));
  EXPECT_EQ(pop()->payload[0], 1);  // the first was pushed out
  EXPECT_EQ(stats.voice_drops, 0u);
  // Voice holds 50, so the 51st push drops tag 0, and unlike the input drop this one is counted.
  for (int i = 0; i < 51; ++i) push(SendClass::kVoice, msg(1, uint8_t(i)));
  EXPECT_EQ(stats.voice_drops, 1u);
  // Input goes before voice; drain the 255 left of it.
  for (int i = 0; i < 255; ++i) ASSERT_EQ(pop()->traffic, TrafficClass::kControl);
  EXPECT_EQ(pop()->payload[0], 1);
}

TEST_F(SendQueuesTest, DropsMessagesPastTheirAge) {
  push(SendClass::kVoice, msg(1, 1));
  push(SendClass::kVoice, msg(1, 2));
  EXPECT_FALSE(pop(301ms));  // both too old, both counted
  EXPECT_EQ(stats.voice_drops, 2u);
  push(SendClass::kVoice, msg(1, 3));
  EXPECT_EQ(pop(300ms)->payload[0], 3);  // exactly 300 ms still goes

  push(SendClass::kPointer, msg(1, 1));
  push(SendClass::kPointer, msg(1, 2));
  // Both pointer messages have the same age, and 150 ms is still allowed, so the first is gone
  // because a newer one replaced it, not because of its age.
  EXPECT_EQ(pop(150ms)->payload[0], 2);
  push(SendClass::kPointer, msg(1, 3));
  EXPECT_FALSE(pop(151ms));
  EXPECT_EQ(q.size(), 0u);

  push(SendClass::kAudio, msg(1));
  EXPECT_FALSE(pop(801ms));
  push(SendClass::kCamera, msg(1));
  EXPECT_FALSE(pop(201ms));
  push(SendClass::kRefine, msg(1));
  EXPECT_FALSE(pop(601ms));
  // Messages dropped for age must give their bytes back, or the refinement limit would fill up
  // with data that is no longer queued.
  EXPECT_EQ(q.refine_bytes(), 0u);
}

TEST_F(SendQueuesTest, CameraAndRefineLimits) {
  // More than 65536 bytes of waiting video shuts the camera out. Camera messages do not count
  // towards that: with exactly 65536 queued, 65 of them are still taken.
  push(SendClass::kVideo, msg(65537));
  EXPECT_FALSE(push(SendClass::kCamera, msg(10)));
  ASSERT_TRUE(pop());
  push(SendClass::kVideo, msg(65536));
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(push(SendClass::kCamera, msg(1)));
  EXPECT_TRUE(push(SendClass::kCamera, msg(1)));  // 64 queued: still taken
  EXPECT_FALSE(push(SendClass::kCamera, msg(1)));  // 65 queued: refused

  ASSERT_TRUE(push(SendClass::kRefine, msg(195608)));
  // 195608 + 1000 = 196608 bytes of refinement fit beside the 65536 of video, 262144 together; a
  // single byte more is refused.
  EXPECT_TRUE(push(SendClass::kRefine, msg(1000)));
  EXPECT_FALSE(push(SendClass::kRefine, msg(1)));
}

TEST_F(SendQueuesTest, RefineWaitsForAnyVideo) {
  push(SendClass::kRefine, msg(10));
  push(SendClass::kVideo, msg(2000));
  // The QUIC writer may not take the big video message, yet refinement still waits.
  EXPECT_FALSE(pop(0ms, true, true, Writer::kQuic));
  EXPECT_EQ(pop(0ms, true, true)->payload.size(), 2000u);
  // With the video gone, refinement may leave, and at 10 bytes it is small enough for the QUIC
  // writer.
  EXPECT_EQ(pop(0ms, true, true, Writer::kQuic)->payload.size(), 10u);
}

TEST_F(SendQueuesTest, VideoFlushUsesThePaceSchedule) {
  // 100000 bytes at 8000000 bits per second take 100 ms, so the second message is due at t0 + 100
  // ms and may be up to 250 ms late.
  push(SendClass::kVideo, msg(100000), 8'000'000);
  push(SendClass::kVideo, msg(1000), 8'000'000);
  ASSERT_TRUE(pop(0ms));  // the first leaves at once
  ASSERT_TRUE(pop(350ms));  // the second: 350 <= 100 + 250
  // The schedule starts afresh once the queue has run empty; if it went on from the first pair,
  // the second message here would be due later and 351 ms would not flush it.
  push(SendClass::kVideo, msg(100000), 8'000'000);
  push(SendClass::kVideo, msg(1000), 8'000'000);
  ASSERT_TRUE(pop(0ms));
  // 1 ms past the limit, the whole video queue is thrown away in one flush, which sets the flag
  // and is counted once.
  EXPECT_FALSE(pop(351ms));
  EXPECT_TRUE(flushed);
  EXPECT_EQ(stats.video_flushes, 1u);
  EXPECT_EQ(q.video_bytes(), 0u);
  EXPECT_FALSE(q.video_pending());
}

TEST_F(SendQueuesTest, VoiceLeavesBeforeHeldVideo) {
  for (int i = 0; i < 20; ++i) push(SendClass::kVideo, msg(60000), 8'000'000);
  push(SendClass::kVoice, msg(80, 7));
  push(SendClass::kAudio, msg(80, 8));
  // Budget spent: video not allowed, voice and audio still flow.
  EXPECT_EQ(pop(0ms, false)->payload[0], 7);
  EXPECT_EQ(pop(0ms, false)->payload[0], 8);
  EXPECT_FALSE(pop(0ms, false));
  EXPECT_TRUE(q.video_pending());
  // With video allowed, a voice message queued after the video still goes first.
  push(SendClass::kVoice, msg(80, 9));
  EXPECT_EQ(pop(0ms, true)->payload[0], 9);
}

TEST_F(SendQueuesTest, SplitsBySizeWhileQuicIsUp) {
  push(SendClass::kVoice, msg(1150, 1));
  push(SendClass::kVoice, msg(1151, 2));
  push(SendClass::kControl, msg(2000, 3));
  push(SendClass::kData, msg(10, 4));
  auto quic = pop(0ms, true, true, Writer::kQuic);
  ASSERT_TRUE(quic);
  EXPECT_EQ(quic->payload[0], 1);
  EXPECT_FALSE(pop(0ms, true, true, Writer::kQuic));  // never control, input or data
  // The WebSocket writer takes control first, then data, and only then the voice message that is
  // one byte too long for QUIC.
  EXPECT_EQ(pop(0ms, true, true)->payload[0], 3);
  EXPECT_TRUE(pop(0ms, true, true)->text == false);  // data
  EXPECT_EQ(pop(0ms, true, true)->payload[0], 2);
  // Path down: the QUIC writer gets nothing at all.
  push(SendClass::kVoice, msg(10));
  EXPECT_FALSE(pop(0ms, true, false, Writer::kQuic));
}

TEST_F(SendQueuesTest, ResetKeepsOnlyData) {
  for (auto cls : {SendClass::kControl, SendClass::kInput, SendClass::kVoice, SendClass::kVideo,
                   SendClass::kCamera, SendClass::kAudio, SendClass::kPointer, SendClass::kData,
                   SendClass::kRefine}) {
    push(cls, msg(5));
  }
  q.reset();
  // A reset discards video, so it raises the same flag as a late flush.
  EXPECT_TRUE(flushed);
  EXPECT_EQ(q.size(), 1u);
  EXPECT_EQ(q.video_bytes() + q.refine_bytes(), 0u);
  auto m = pop();
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->text);
}

TEST_F(SendQueuesTest, Probes) {
  EXPECT_EQ(q.backlog_age(t0), 0ms);
  push(SendClass::kVideo, msg(100000), 8'000'000);
  push(SendClass::kPointer, msg(1));
  EXPECT_EQ(q.backlog_age(t0 + 40ms), 40ms);
  // The first message of an empty queue is due at its enqueue time, so here its lateness equals
  // its age.
  EXPECT_EQ(q.video_lateness(t0 + 40ms), 40ms);
  pop(0ms, false);  // takes the pointer
  EXPECT_EQ(q.video_head_age(t0 + 5ms), 5ms);
  EXPECT_TRUE(pop(0ms));
  push(SendClass::kVideo, msg(10), 8'000'000);
  push(SendClass::kVideo, msg(10), 8'000'000);
  pop(0ms);
  // Second head is scheduled 10 bytes * 8 / 8e6 s = 10 us after its enqueue.
  EXPECT_EQ(q.video_lateness(t0 + 1ms), 1ms - 10us);
}

}  // namespace
}  // namespace hv::relay
