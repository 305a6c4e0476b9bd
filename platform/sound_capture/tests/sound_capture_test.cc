/*
 * Tests starting, delivery and stopping of a capture against a scripted fake backend. Each test
 * scripts what the stream of one pid does (packets, an open error, a hang, a break), starts a
 * capture and checks what comes back. Packets arrive on the capture thread, so the tests wait on a
 * notifier or on the backend's count of closed streams instead of sleeping.
 */
#include "platform/sound_capture/sound_capture.h"

#include <gtest/gtest.h>

#include <mutex>

#include "platform/sound_capture/fake_sound_backend.h"
#include "testing/notifier.h"

namespace hv::platform {
namespace {

using namespace std::chrono_literals;

// What a consumer was handed, with a way to wait for it.
struct Received {
  std::mutex mu;
  std::vector<std::vector<float>> packets;
  testing::Notifier changed;

  // The closure holds a plain pointer to this object, which must therefore outlive the capture
  // thread. Where the start succeeds, got is declared before capture, so the capture is destroyed,
  // and its thread joined, first.
  SoundConsumer consumer() {
    return [this](std::span<const float> p) {
      {
        std::lock_guard lock(mu);
        packets.emplace_back(p.begin(), p.end());
      }
      changed.notify();
    };
  }
  size_t count() {
    std::lock_guard lock(mu);
    return packets.size();
  }
};

TEST(SoundCaptureTest, DeliversPacketsInOrderWithSilenceAsZerosAndStopsOnce) {
  auto backend = std::make_shared<FakeSoundBackend>();
  backend->script(42, {.packets = {{.samples = {0.5f, -0.5f}}, {.silent_frames = 3}, {.samples = {0.25f, 0.25f}}}});
  Received got;
  auto capture = sound_capture_start(backend, {.pid = 42, .include_tree = true}, got.consumer());
  ASSERT_TRUE(capture.ok()) << capture.error();
  ASSERT_TRUE(got.changed.wait([&] { return got.packets.size() == 3; }));
  EXPECT_EQ(got.packets[0], (std::vector<float>{0.5f, -0.5f}));
  // Three silent frames arrive as six zeros, two samples for each frame.
  EXPECT_EQ(got.packets[1], std::vector<float>(6, 0.0f));
  EXPECT_EQ(got.packets[2], (std::vector<float>{0.25f, 0.25f}));

  backend->push(42, {.samples = {1.0f, 1.0f}});
  ASSERT_TRUE(got.changed.wait([&] { return got.packets.size() == 4; }));

  sound_capture_stop(*capture);
  // The stream is a local of the capture thread and stop joins that thread, so the stream is
  // already closed when the count is read.
  EXPECT_EQ(backend->open_streams(), 0);
  sound_capture_stop(*capture);  // a second stop does nothing more
  EXPECT_EQ(backend->opened(), (std::vector<SoundProcess>{{.pid = 42, .include_tree = true}}));
}

TEST(SoundCaptureTest, FailedSetUpReturnsItsTextAndReleasesTheConsumer) {
  auto backend = std::make_shared<FakeSoundBackend>();
  backend->script(7, {.open_error = "no such sink"});
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  auto capture = sound_capture_start(backend, {.pid = 7}, [held = std::move(held)](std::span<const float>) {});
  ASSERT_FALSE(capture.ok());
  EXPECT_EQ(capture.error(), "no such sink");
  // The lambda took over the only shared_ptr, so an expired watch proves that no copy of the
  // consumer is left once the call has returned. This rests on the join before the error is
  // returned.
  EXPECT_TRUE(watch.expired());
}

TEST(SoundCaptureTest, SetUpThatNeverAnswersTimesOutAndTheThreadEndsOnItsOwn) {
  auto backend = std::make_shared<FakeSoundBackend>();
  backend->script(9, {.open_hangs = true});
  Received got;
  auto capture = sound_capture_start(backend, {.pid = 9}, got.consumer(), {.start_timeout = 50ms});
  ASSERT_FALSE(capture.ok());
  EXPECT_EQ(capture.error(), kSoundCaptureNoStart);

  // Queued while open still hangs, so a packet is there for the late stream. A count of 0 then
  // shows that the stop flag is checked before the first read.
  backend->push(9, {.samples = {1.0f, 1.0f}});
  backend->release_hangs();
  // The late stream is closed without a packet: the stop flag was set at the time-out.
  ASSERT_TRUE(backend->wait_closed(1, testing::kWaitBound));
  EXPECT_EQ(got.count(), 0u);
}

TEST(SoundCaptureTest, StreamThatBreaksFallsSilentAndStopReturnsAtOnce) {
  auto backend = std::make_shared<FakeSoundBackend>();
  backend->script(5, {.packets = {{.samples = {0.1f, 0.1f}}}, .break_error = "server gone"});
  Received got;
  auto capture = sound_capture_start(backend, {.pid = 5, .include_tree = false}, got.consumer());
  ASSERT_TRUE(capture.ok());
  ASSERT_TRUE(got.changed.wait([&] { return got.packets.size() == 1; }));
  ASSERT_TRUE(backend->wait_closed(1, testing::kWaitBound));  // the thread ended by itself
  // Pushed after the stream has closed; the count staying at 1 shows that nothing is delivered
  // after the error.
  backend->push(5, {.samples = {0.2f, 0.2f}});
  // The thread function has returned but is still joinable, so this stop does the join.
  sound_capture_stop(*capture);
  EXPECT_EQ(got.count(), 1u);
}

}  // namespace
}  // namespace hv::platform
