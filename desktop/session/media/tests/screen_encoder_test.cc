/*
 * Drives the screen encoder pass by pass on a fake clock and checks which pictures go out, when,
 * and from which encoder. A test sets the plan and the fake encoder states in the hooks, pushes a
 * frame or makes an idle pass, moves the clock and then reads what the hooks recorded. The plan
 * works in both directions: the encoder reads it and also writes the wish for a key picture back
 * into it. The screen encoder is made on first use, so encoder states must be in place before the
 * first pass of a case.
 */
#include "desktop/session/media/screen_encoder.h"

#include <gtest/gtest.h>

#include <deque>

#include "testing/fake_clock.h"
#include "testing/video/fake_video_encoder.h"

namespace hv::session {
namespace {

using namespace std::chrono_literals;
using testing::FakeEncoderState;

struct SentPicture {
  Bytes bytes;
  bool key = false;
  uint32_t width = 0, height = 0;
  std::optional<CropRect> crop;
  uint32_t frame_id = 0;
  Clock::TimePoint at;
};

// Answers the encoder's questions from plain fields and records its requests, so a test can change
// a field between two passes and see the effect on the next one.
class FakeHooks final : public ScreenEncoderHooks {
 public:
  explicit FakeHooks(Clock& clock) : clock_(&clock) {}

  ShareCheck share_check() override { return check; }
  SharePlan read_plan() override { return plan; }
  void set_keyframe_wanted(bool wanted) override { plan.keyframe_wanted = wanted; }
  void set_screen_paused(std::string_view reason) override { pauses.emplace_back(reason); }
  bool refine_on() override { return refine; }
  bool fec_on() override { return fec; }
  // Reading clears the flag, so one quality change is reported once.
  bool take_quality_changed() override { return std::exchange(quality_changed, false); }
  uint64_t last_remote_input_us() override { return input_us; }
  bool recorder_tap_installed() override { return tap; }
  ParityFigures parity_figures() override { return parity; }
  // Queued states are handed out first, one per call; after that each call shares the state in
  // factory. A null state means that no encoder can be made.
  std::unique_ptr<video::VideoEncoder> make_encoder(uint32_t, float, uint8_t preset) override {
    factory_presets.push_back(preset);
    std::shared_ptr<FakeEncoderState> state = factory;
    if (!factory_queue.empty()) {
      state = factory_queue.front();
      factory_queue.pop_front();
    }
    return state ? testing::fake_encoder(state) : nullptr;
  }
  std::unique_ptr<video::VideoEncoder> make_software_encoder(uint32_t, float, int32_t qp) override {
    software_qps.push_back(qp);
    return software ? testing::fake_encoder(software) : nullptr;
  }
  void diag_event(std::string_view kind, std::string text) override {
    diag.push_back(std::string(kind) + ": " + text);
  }
  void log_warning(std::string text) override { warnings.push_back(std::move(text)); }
  // Only records the wait; the fake clock stays where it is.
  void sleep(std::chrono::milliseconds d) override { sleeps.push_back(d); }
  uint64_t now_us() override { return 0; }
  void send_picture(const ScreenPicture& p) override {
    sent.push_back({Bytes(p.bytes.begin(), p.bytes.end()), p.key, p.width, p.height, p.crop, p.frame_id,
                    clock_->now()});
  }
  void send_refine_tiles(const ScreenFrame&, uint32_t, Clock::TimePoint) override { ++refine_waits; }

  Clock* clock_;
  ShareCheck check = ShareCheck::kLive;
  SharePlan plan{.keyframe_wanted = true, .bitrate_bps = 6'000'000};
  bool refine = false, fec = false, quality_changed = false, tap = false;
  uint64_t input_us = 0;
  ParityFigures parity;
  std::shared_ptr<FakeEncoderState> factory = std::make_shared<FakeEncoderState>();
  std::deque<std::shared_ptr<FakeEncoderState>> factory_queue;
  std::shared_ptr<FakeEncoderState> software = std::make_shared<FakeEncoderState>();
  std::vector<uint8_t> factory_presets;
  std::vector<int32_t> software_qps;
  std::vector<std::string> pauses, diag, warnings;
  std::vector<std::chrono::milliseconds> sleeps;
  std::vector<SentPicture> sent;
  int refine_waits = 0;
};

// Records the refinement calls.
class RecordingRefiner final : public Refiner {
 public:
  void reset() override { calls.push_back("reset"); }
  void snapshot(ByteSpan, uint64_t, uint64_t, uint64_t) override { calls.push_back("snapshot"); }
  void update_geometry(ByteSpan, uint64_t, const RefineGeometry& g, bool snapshot_taken) override {
    calls.push_back(snapshot_taken ? "geometry+snapshot" : "geometry");
    geometry = g;
  }
  std::optional<DamageMap> track_damage(uint32_t, bool, Clock::TimePoint) override { return std::nullopt; }
  bool tiles_ready(Clock::TimePoint) override { return false; }
  std::vector<Bytes> build_tiles(Clock::TimePoint, uint64_t, size_t, ByteSpan, uint64_t) override { return {}; }
  uint64_t pending_tiles() override { return 0; }

  std::vector<std::string> calls;
  RefineGeometry geometry;
};

// A frame of one even level: every byte is the same, with four bytes per pixel and no padding
// between rows. Level 0 gives the black picture for the dark test.
ScreenFrame make_frame(uint64_t w, uint64_t h, uint8_t level, uint64_t capture_us = 0) {
  return ScreenFrame{Bytes(w * h * 4, level), w, h, w * 4, capture_us};
}

// The encoder works on the other members, and encoder_ is declared last so that it is destroyed
// before them. Resetting it gives a case a new encoder on a clock that keeps running.
class ScreenEncoderTest : public ::testing::Test {
 protected:
  ScreenEncoderTest() {
    hooks_.factory->name = "SW";
    hooks_.software->name = "OpenH264 (software)";
  }

  ScreenEncoder& encoder() {
    if (!encoder_) encoder_.emplace(clock_, hooks_, refiner_, figures_);
    return *encoder_;
  }
  bool push(uint8_t level = 100, uint64_t w = 320, uint64_t h = 240) {
    return encoder().pass(make_frame(w, h, level, capture_us()));
  }
  bool idle_pass() { return encoder().pass(std::nullopt); }
  // The quantiser and bit rate the encoder was last given.
  uint32_t factory_qp() {
    MutexLock lock(hooks_.factory->mu);
    return hooks_.factory->qp;
  }
  uint32_t factory_bps() {
    MutexLock lock(hooks_.factory->mu);
    return hooks_.factory->bps;
  }
  uint64_t capture_us() const {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     clock_.now().time_since_epoch()).count());
  }
  // Pushes a frame every `period` for `span`, as a capture side would.
  void run_frames(Clock::Duration period, Clock::Duration span, uint8_t level = 100) {
    // The end is left out and the clock moves after each push: 1400 ms in steps of 100 ms gives 14
    // frames, the last at 1.3 s, and leaves the clock at 1.4 s.
    for (Clock::Duration t{}; t < span; t += period) {
      push(level);
      clock_.advance(period);
    }
  }

  testing::FakeClock clock_;
  FakeHooks hooks_{clock_};
  RecordingRefiner refiner_;
  EncoderStats figures_;
  std::optional<ScreenEncoder> encoder_;
};

TEST_F(ScreenEncoderTest, FirstPictureIsKeyFromANewEncoderAndClearsTheWish) {
  push();
  ASSERT_EQ(hooks_.sent.size(), 1u);
  const SentPicture& p = hooks_.sent[0];
  EXPECT_TRUE(p.key);
  // NAL types 7, 8 and 5 are the two parameter sets and an IDR slice; the second picture below is
  // type 1, a non-IDR slice.
  EXPECT_EQ(testing::nal_unit_types(p.bytes), (std::vector<int>{7, 8, 5}));
  EXPECT_EQ(p.width, 320u);
  EXPECT_EQ(p.height, 240u);
  EXPECT_EQ(p.frame_id, 0u);
  EXPECT_FALSE(hooks_.plan.keyframe_wanted);
  EXPECT_EQ(figures_.encoder_name(), "SW");
  EXPECT_EQ(figures_.send_size(), std::make_pair(320u, 240u));
  EXPECT_EQ(figures_.encode_times().count, 1u);
  EXPECT_EQ(factory_qp(), 31u);  // auto, refinement off

  clock_.advance(100ms);
  push();
  ASSERT_EQ(hooks_.sent.size(), 2u);
  EXPECT_FALSE(hooks_.sent[1].key);
  EXPECT_EQ(testing::nal_unit_types(hooks_.sent[1].bytes), (std::vector<int>{1}));
  EXPECT_EQ(hooks_.sent[1].frame_id, 1u);
}

TEST_F(ScreenEncoderTest, PacingFollowsTheRateOrTheQuickPathAfterInput) {
  const struct {
    const char* name;
    bool input;
    Clock::Duration min_gap, max_gap;
  } kCases[] = {
      {"15 fps without input", false, 66'667us, 68ms},
      {"remote input 50 ms before each capture", true, 16ms, 17ms},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    hooks_.sent.clear();
    encoder_.reset();
    hooks_.plan.fps = 15;
    hooks_.plan.keyframe_wanted = false;
    for (int i = 0; i < 250; ++i) {
      // Renewed on every step, so the input stays 50 ms old and the quick path holds for the whole
      // run.
      hooks_.input_us = c.input ? capture_us() - 50'000 : 0;
      push(100, 64, 48);
      // Frames come on a 1 ms grid, so at 15 fps a gap of 66.667 ms becomes 67 ms, which the upper
      // bound leaves room for.
      clock_.advance(1ms);
    }
    ASSERT_GE(hooks_.sent.size(), 3u);
    for (size_t i = 2; i < hooks_.sent.size(); ++i) {
      const Clock::Duration gap = hooks_.sent[i].at - hooks_.sent[i - 1].at;
      EXPECT_GE(gap, c.min_gap);
      EXPECT_LE(gap, c.max_gap);
    }
  }
}

TEST_F(ScreenEncoderTest, WantedKeyPictureWaitsASecondAfterThePrevious) {
  push();
  ASSERT_TRUE(hooks_.sent.at(0).key);
  const Clock::TimePoint first = hooks_.sent[0].at;
  clock_.advance(100ms);
  // The wish comes 100 ms after the first key picture, so it has to wait about 900 ms more. Frames
  // arrive every 50 ms, hence the upper bound of 1050 ms.
  hooks_.plan.keyframe_wanted = true;
  run_frames(50ms, 1500ms);
  std::vector<Clock::Duration> keys;
  for (const SentPicture& p : hooks_.sent) {
    if (p.key) keys.push_back(p.at - first);
  }
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_GE(keys[1], 1s);
  EXPECT_LT(keys[1], 1050ms);
  EXPECT_GT(hooks_.sent.size(), 10u);  // the pictures in between went out as usual
}

TEST_F(ScreenEncoderTest, StillPictureGetsOneBoostedRefresh) {
  push();
  ASSERT_EQ(hooks_.sent.size(), 1u);
  for (int i = 0; i < 200; ++i) {  // 3 s of passes without a new frame
    clock_.advance(15ms);
    idle_pass();
  }
  ASSERT_EQ(hooks_.sent.size(), 2u);
  EXPECT_TRUE(hooks_.sent[1].key);
  EXPECT_GE(hooks_.sent[1].at - hooks_.sent[0].at, 1s);
  EXPECT_LT(hooks_.sent[1].at - hooks_.sent[0].at, 1020ms);
  // Four times the 6 Mbit/s of the plan.
  EXPECT_EQ(factory_bps(), 24'000'000u);
  EXPECT_EQ(figures_.boosted_keyframes(), 1u);
  EXPECT_EQ(encoder().wait_timeout(), 200ms);  // idle now

  // With a viewer in control there is no refresh.
  hooks_.plan.controlled = true;
  clock_.advance(100ms);
  push();
  for (int i = 0; i < 200; ++i) {
    clock_.advance(15ms);
    idle_pass();
  }
  EXPECT_EQ(hooks_.sent.size(), 3u);
}

TEST_F(ScreenEncoderTest, DarkPictureFor1500MsPausesOnceAndResumesOnce) {
  run_frames(100ms, 1400ms, 0);  // frames at 0 .. 1.3 s
  idle_pass();                   // 1.4 s
  EXPECT_TRUE(hooks_.pauses.empty());
  // Passes without a frame count too: the darkness reaches 1.5 s here although the last frame came
  // at 1.3 s.
  clock_.advance(100ms);
  idle_pass();
  EXPECT_EQ(hooks_.pauses, (std::vector<std::string>{"dark"}));
  run_frames(100ms, 500ms, 0);
  EXPECT_EQ(hooks_.pauses.size(), 1u);
  run_frames(100ms, 300ms, 200);
  // An empty reason ends the pause, and it is reported once for the three bright frames.
  EXPECT_EQ(hooks_.pauses, (std::vector<std::string>{"dark", ""}));
}

TEST_F(ScreenEncoderTest, CongestionPauseHoldsTheFrameAndResumesWithAKeyPicture) {
  push();
  clock_.advance(2s);
  hooks_.plan.paused = true;
  // Nothing goes out during the pause, but the frame is kept: the idle pass below sends it without
  // a new capture.
  push();
  EXPECT_EQ(hooks_.sent.size(), 1u);
  clock_.advance(100ms);
  hooks_.plan.paused = false;
  idle_pass();
  ASSERT_EQ(hooks_.sent.size(), 2u);
  EXPECT_TRUE(hooks_.sent[1].key);
}

TEST_F(ScreenEncoderTest, CropWidthLimitAndDivisorShapeThePicture) {
  const struct {
    const char* name;
    uint64_t limit, divisor;
    std::optional<CropRect> crop;
    bool tap;
    uint32_t want_w, want_h;
    bool cropped;
  } kCases[] = {
      {"whole", 0, 1, {}, false, 320, 240, false},
      {"width limit, sizes made even", 250, 1, {}, false, 250, 186, false},
      {"divisor 2", 0, 2, {}, false, 160, 120, false},
      {"crop", 0, 1, CropRect{32, 16, 128, 96}, false, 128, 96, true},
      {"crop 63 wide", 0, 1, CropRect{32, 16, 63, 96}, false, 320, 240, false},
      {"crop while recording", 0, 1, CropRect{32, 16, 128, 96}, true, 320, 240, false},
      {"too small after conversion", 0, 32, {}, false, 0, 0, false},
  };
  // The cases share one screen encoder, so each size has to follow from a change of the plan while
  // it runs. A limit of 250 scales 320x240 to 250x187.5, made even as 250x186. A crop 63 wide, or
  // a crop while the recorder tap is installed, is ignored and the whole picture is sent. Divisor
  // 32 leaves about 10x7, and nothing is sent.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    hooks_.sent.clear();
    hooks_.plan.width_limit = c.limit;
    hooks_.plan.divisor = c.divisor;
    hooks_.plan.crop = c.crop;
    hooks_.tap = c.tap;
    clock_.advance(1s);
    push();
    if (c.want_w == 0) {
      EXPECT_TRUE(hooks_.sent.empty());
      continue;
    }
    ASSERT_EQ(hooks_.sent.size(), 1u);
    EXPECT_EQ(hooks_.sent[0].width, c.want_w);
    EXPECT_EQ(hooks_.sent[0].height, c.want_h);
    EXPECT_EQ(hooks_.sent[0].crop.has_value(), c.cropped);
    EXPECT_EQ(figures_.send_size(), std::make_pair(c.want_w, c.want_h));
  }
}

TEST_F(ScreenEncoderTest, StalledHardwareFallsBackToSoftware) {
  const struct {
    const char* name;
    bool no_output;
    Clock::Duration encode_time;
    size_t encodes_until_fallback;
  } kCases[] = {
      {"no picture 46 times", true, 1ms, 46},
      {"one encode over 250 ms", false, 251ms, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The fields are replaced in place, so references to hooks_ still hold, and the lists of the
    // previous case are emptied.
    hooks_ = FakeHooks(clock_);
    encoder_.reset();
    hooks_.factory->name = "HW";
    hooks_.factory->hardware = true;
    hooks_.factory->no_output = c.no_output;
    hooks_.factory->encode_time = c.encode_time;
    hooks_.factory->clock = &clock_;
    hooks_.software->name = "OpenH264 (software)";
    // One push fewer than needed: 45 in the first case and none in the second. The push after the
    // loop is the one that must trigger the fallback.
    for (size_t i = 0; i + 1 < c.encodes_until_fallback; ++i) {
      push();
      clock_.advance(100ms);
    }
    EXPECT_TRUE(hooks_.diag.empty());
    push();
    EXPECT_EQ(hooks_.factory->num_encodes(), c.encodes_until_fallback);
    // In the slow case too, the picture that revealed the stall is dropped.
    EXPECT_TRUE(hooks_.sent.empty());
    EXPECT_EQ(hooks_.diag, (std::vector<std::string>{"encoder_fallback: HW failed, using software"}));
    EXPECT_EQ(hooks_.warnings, (std::vector<std::string>{"video encoder HW failed: hardware encoder stalled"}));
    EXPECT_EQ(hooks_.software_qps, (std::vector<int32_t>{31}));
    EXPECT_EQ(figures_.encoder_name(), "OpenH264 (software)");
    // The wish is raised again because the software encoder starts a new stream, which a viewer
    // can only decode from a key picture.
    EXPECT_TRUE(hooks_.plan.keyframe_wanted);

    clock_.advance(1s);
    push();
    ASSERT_EQ(hooks_.sent.size(), 1u);
    EXPECT_TRUE(hooks_.sent[0].key);
    EXPECT_EQ(hooks_.software->num_encodes(), 1u);
  }
}

TEST_F(ScreenEncoderTest, RepeatedFailuresSlowDownFromTheSixthAndSurviveAMissingEncoder) {
  hooks_.factory->failure = "device lost";
  hooks_.software = nullptr;  // the software encoder cannot be made either
  // Each pass fails once and logs one warning: four times with the failing encoder and four times
  // with none at all. The first five failures do not sleep; the sixth, seventh and eighth sleep
  // 500 ms each.
  for (int i = 0; i < 8; ++i) {
    if (i == 4) hooks_.factory = nullptr;  // nor any other
    clock_.advance(1s);
    push();
  }
  EXPECT_TRUE(hooks_.sent.empty());
  EXPECT_FALSE(encoder().has_encoder());
  EXPECT_EQ(hooks_.sleeps, (std::vector<std::chrono::milliseconds>{500ms, 500ms, 500ms}));
  ASSERT_EQ(hooks_.warnings.size(), 8u);
  EXPECT_EQ(hooks_.warnings[0], "video encoder SW failed: device lost");
  EXPECT_EQ(hooks_.warnings[3], "video encoder SW failed: device lost");
  EXPECT_EQ(hooks_.warnings[4], "video encoder (none) failed: no encoder could be made");

  // A picture sent resets the count.
  hooks_.factory = std::make_shared<FakeEncoderState>();
  clock_.advance(1s);
  push();
  EXPECT_EQ(hooks_.sent.size(), 1u);
  {
    // The running encoder already uses this state, so it is changed under the lock.
    MutexLock lock(hooks_.factory->mu);
    hooks_.factory->failure = "device lost";
  }
  hooks_.software = std::make_shared<FakeEncoderState>();
  hooks_.software->failure = "also broken";
  // Five failures stay one short of the sixth. If the sent picture had not reset the count, these
  // would have added sleeps.
  for (int i = 0; i < 5; ++i) {
    clock_.advance(1s);
    push();
  }
  EXPECT_EQ(hooks_.sleeps.size(), 3u);
}

TEST_F(ScreenEncoderTest, SlowSoftwareCapsTheRateAndTriesOneUpgrade) {
  const struct {
    const char* name;
    uint8_t preset;
    bool upgrade_is_hardware;
    size_t want_factory_calls;
  } kCases[] = {
      {"upgrade to hardware", 1, true, 2},
      {"upgrade answer is software", 1, false, 2},
      {"never with preset sharp", 3, true, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    hooks_ = FakeHooks(clock_);
    encoder_.reset();
    hooks_.plan.preset = c.preset;
    hooks_.factory->name = "SW";
    hooks_.factory->encode_time = 70ms;
    hooks_.factory->clock = &clock_;
    auto upgrade = std::make_shared<FakeEncoderState>();
    upgrade->name = "HW";
    upgrade->hardware = c.upgrade_is_hardware;
    // The first call for an encoder gets the slow one and the second gets the upgrade candidate.
    hooks_.factory_queue = {hooks_.factory, upgrade};
    for (int i = 0; i < 59; ++i) {
      push();
      clock_.advance(200ms);
    }
    EXPECT_EQ(encoder().fps_cap(), 8.0f);
    EXPECT_EQ(hooks_.sent.size(), 59u);
    push();  // the 60th software picture
    // The 60th picture sets off the one extra factory call, made with preset 4 although the plan
    // has preset 1. With preset 3 in the plan no such call is made.
    EXPECT_EQ(hooks_.factory_presets.size(), c.want_factory_calls);
    if (c.want_factory_calls == 2) {
      EXPECT_EQ(hooks_.factory_presets[1], 4);
    }
    if (c.preset != 3 && c.upgrade_is_hardware) {
      EXPECT_EQ(hooks_.sent.size(), 59u);  // that picture was dropped
      EXPECT_EQ(hooks_.diag, (std::vector<std::string>{"encoder_upgrade: SW too slow (70 ms/frame), using HW"}));
      EXPECT_EQ(figures_.encoder_name(), "HW");
      clock_.advance(1s);
      idle_pass();  // the held frame is still fresh: the new encoder sends it as a key picture
      ASSERT_EQ(hooks_.sent.size(), 60u);
      EXPECT_TRUE(hooks_.sent.back().key);
      EXPECT_EQ(upgrade->num_encodes(), 1u);
    } else {
      EXPECT_EQ(hooks_.sent.size(), 60u);
      EXPECT_TRUE(hooks_.diag.empty());
    }
    // Seventy more pictures pass the mark of 60 again, which would show a second try.
    for (int i = 0; i < 70; ++i) {
      clock_.advance(200ms);
      push();
    }
    EXPECT_EQ(hooks_.factory_presets.size(), c.want_factory_calls);  // tried once at most
  }
}

TEST_F(ScreenEncoderTest, QualityChangeRebuildsTheEncoderWithAKeyPicture) {
  push();
  clock_.advance(100ms);
  hooks_.quality_changed = true;
  push();
  ASSERT_EQ(hooks_.sent.size(), 2u);
  // This is only 100 ms after the previous key picture: the one-second wait for a wanted key
  // picture does not hold back a new encoder.
  EXPECT_TRUE(hooks_.sent[1].key);
  EXPECT_EQ(hooks_.factory_presets.size(), 2u);
}

TEST_F(ScreenEncoderTest, NotLiveDropsTheFrameAndStoppedEnds) {
  hooks_.check = ShareCheck::kNotLive;
  // The pass answers true, as it answers false for a stopped share, but the frame is lost: the
  // idle pass a second later has nothing to send.
  EXPECT_TRUE(push());
  hooks_.check = ShareCheck::kLive;
  clock_.advance(1s);
  EXPECT_TRUE(idle_pass());
  EXPECT_TRUE(hooks_.sent.empty());
  push();
  EXPECT_EQ(hooks_.sent.size(), 1u);
  hooks_.check = ShareCheck::kStopped;
  EXPECT_FALSE(idle_pass());
  EXPECT_FALSE(encoder().has_encoder());
}

TEST_F(ScreenEncoderTest, RefinementSwitchAsksForKeyAndPacesTilesWhileWaiting) {
  push();
  hooks_.refine = true;
  clock_.advance(10ms);
  push();  // not due yet at 15 fps: snapshot and tiles
  EXPECT_EQ(refiner_.calls, (std::vector<std::string>{"reset", "snapshot"}));
  EXPECT_TRUE(hooks_.plan.keyframe_wanted);
  EXPECT_EQ(hooks_.refine_waits, 1);
  // The quantiser goes from 31 to 40 on a pass that encodes nothing.
  EXPECT_EQ(factory_qp(), 40u);  // auto with refinement
  clock_.advance(1s);
  // The snapshot came with the earlier push, so the refiner is told it was already taken when the
  // held frame is encoded.
  idle_pass();
  ASSERT_EQ(hooks_.sent.size(), 2u);
  EXPECT_EQ(refiner_.calls.back(), "geometry+snapshot");
  EXPECT_EQ(refiner_.geometry, (RefineGeometry{0, 0, 320, 240, 320, 240}));
  idle_pass();  // nothing to encode: tiles
  EXPECT_EQ(hooks_.refine_waits, 2);
}

}  // namespace
}  // namespace hv::session
