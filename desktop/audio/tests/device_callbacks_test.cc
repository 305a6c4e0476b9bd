/*
 * Checks the callbacks that run on the audio threads: capture into the mic ring, the peak meter,
 * talk ducking and the playback render with its taps. RenderFixture builds a render context with
 * its queues, a test attaches constant music and queues voice samples, and one render pass gives
 * values that can be worked out by hand. RENDER_GAPS and CLIPBUF_RUNNING are global, so tests
 * compare with an earlier count or reset the flag. Two tests run the callbacks under a guard that
 * counts allocations, which must stay at zero.
 */
#include "desktop/audio/device_callbacks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "desktop/audio/recording_taps.h"
#include "desktop/recording/clipbuf.h"
#include "desktop/recording/recorder.h"
#include "testing/fake_clock.h"
#include "testing/alloc/no_alloc.h"
#include "testing/temp_dir.h"

namespace hv::audio {
namespace {
using platform::SampleBuffer;
using platform::SampleFormat;
using namespace std::chrono_literals;

// A music source that adds a constant into every value.
class ConstantMusic final : public MusicSource {
 public:
  explicit ConstantMusic(float value) : value_(value) {}
  // Returns whether there was any music. A zero constant reports false, which
  // NoMusicPushesNoReference relies on.
  bool render_add(std::span<float> buffer, uint16_t, float gain) noexcept override {
    for (float& x : buffer) x += value_ * gain;
    return value_ != 0.0f;
  }

 private:
  float value_;
};

// The clock is declared before the context, which is built from it. No ducking setting is attached
// here, so music plays at full gain unless a test sets talk_duck_db.
struct RenderFixture {
  explicit RenderFixture(uint32_t rate = 48000, uint16_t channels = 2) : ctx(clock, rate, channels) {
    ctx.heartbeat = std::make_shared<AudioHeartbeat>();
    ctx.plugin_plays_daw = std::make_shared<std::atomic<bool>>(false);
    ctx.voice_ring = std::make_shared<FloatQueue>(rate);
    ctx.dub_ring = std::make_shared<FloatQueue>(rate);
    ctx.music_ref_ring = std::make_shared<FloatQueue>(rate);
  }
  // The flag is on and the level is 1.0, so the DAW sounds at exactly `value` before ducking.
  void attach_daw(float value) {
    ctx.state.daw = DawRender{std::make_unique<ConstantMusic>(value), std::make_shared<std::atomic<bool>>(true),
                              std::make_shared<std::atomic<float>>(1.0f)};
  }
  void queue_voice(float v, size_t n) {
    for (size_t i = 0; i < n; ++i) ctx.voice_ring->push(v);
  }
  // playback_render is called with ctx.mu held. The tests of playback_render_callback pass the
  // context without taking the lock.
  std::vector<float> render(size_t frames) {
    std::vector<float> out(frames * ctx.channels);
    MutexLock lock(ctx.mu);
    playback_render(ctx, out);
    return out;
  }
  testing::FakeClock clock;
  RenderContext ctx;
};

// The program's live ducking setting, as App hands it to the playback.
std::shared_ptr<const std::atomic<uint32_t>> duck_db(uint32_t db) { return std::make_shared<std::atomic<uint32_t>>(db); }

// A frame is summed and divided by the channel count. In the last case the lone 0.4 is still
// divided by 2 and gives 0.2.
TEST(CaptureSinkTest, AveragesFramesIntoMono) {
  const struct {
    const char* name;
    uint16_t channels;
    std::vector<float> in;
    std::vector<float> want;
  } kCases[] = {
      {"stereo cancels", 2, {0.5f, -0.5f}, {0.0f}},
      {"four channels", 4, {1, 1, 1, 1}, {1.0f}},
      {"short last frame divides by all channels", 2, {0.5f, 0.5f, 0.4f}, {0.5f, 0.2f}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CaptureSink sink{std::make_shared<AudioHeartbeat>(), std::make_shared<FloatQueue>(16), 16, c.channels};
    capture_sink(sink, std::span<const float>(c.in));
    std::vector<float> got(sink.mic_ring->size());
    ASSERT_TRUE(sink.mic_ring->take(got));
    EXPECT_EQ(got, c.want);
    EXPECT_GT(sink.heartbeat->last_capture_ms.load(), 0u);
  }
}

// The ring itself has room for all five samples, so it is the sink's bound of 3 that drops the
// oldest two. Samples are divided by 32768: 8192 gives 0.25.
TEST(CaptureSinkTest, ScalesSixteenBitAndKeepsTheNewestUpToTheBound) {
  CaptureSink sink{std::make_shared<AudioHeartbeat>(), std::make_shared<FloatQueue>(64), 3, 1};
  const int16_t in[] = {16384, -32768, 0, 8192, 1};
  capture_sink(sink, std::span<const int16_t>(in));
  std::vector<float> got(3);
  ASSERT_EQ(sink.mic_ring->size(), 3u);
  ASSERT_TRUE(sink.mic_ring->take(got));
  EXPECT_EQ(got, (std::vector<float>{0.0f, 0.25f, 1.0f / 32768}));
}

// The magnitude counts, so -2.0 lifts the meter to its limit of 1, and NaN does not spoil it.
// Without a new peak the level is multiplied by 0.85 per callback, even for an empty buffer: 0.85,
// then 0.7225.
TEST(PeakMeterTest, JumpsToPeakAndDecays) {
  std::atomic<float> level{0.0f};
  std::vector<float> loud = {0.1f, -2.0f, NAN, INFINITY};
  std::vector<float> quiet(4, 0.0f);
  peak_meter_callback(level, SampleBuffer{SampleFormat::kF32, loud.data(), loud.size()});
  EXPECT_FLOAT_EQ(level, 1.0f);
  peak_meter_callback(level, SampleBuffer{SampleFormat::kF32, quiet.data(), quiet.size()});
  EXPECT_FLOAT_EQ(level, 0.85f);
  peak_meter_callback(level, SampleBuffer{SampleFormat::kF32, quiet.data(), 0});
  EXPECT_FLOAT_EQ(level, 0.7225f);
  std::vector<int16_t> half = {16384};
  level = 0.0f;
  peak_meter_callback(level, SampleBuffer{SampleFormat::kI16, half.data(), 1});
  EXPECT_FLOAT_EQ(level, 0.5f);
}

// 3, 9 and 15 lie midway between two steps and go to the smaller one. The gain for 12 dB is
// 10^(-0.6), about 0.2512. The largest input shows that the rounding doesn't overflow.
TEST(TalkDuckTest, SnapsToTheNearestStepTiesDown) {
  const struct { uint32_t db, snapped; float gain; } kCases[] = {
      {0, 0, 1.0f}, {3, 0, 1.0f}, {4, 6, 0.5012f}, {9, 6, 0.5012f}, {10, 12, 0.2512f},
      {15, 12, 0.2512f}, {16, 18, 0.1259f}, {100, 18, 0.1259f}, {4294967295u, 18, 0.1259f},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.db);
    EXPECT_EQ(talk_duck_snap_db(c.db), c.snapped);
    EXPECT_NEAR(talk_duck_target(c.db), c.gain, 1e-4);
  }
}

// For the 5 ms attack, T * fs / 1000 is 240 frames, and 1 - exp(-1 / 240) is 0.004158. The hold of
// 350 ms is 350 * 48 = 16800 frames.
TEST(TalkDuckTest, CoefficientsAtFortyEightKilohertzAndSlowRates) {
  const auto k = duck_coefficients(48000);
  EXPECT_NEAR(k.attack, 0.0041580, 1e-7);
  EXPECT_NEAR(k.release, 0.00026038, 1e-8);
  EXPECT_NEAR(k.duck_down, 0.00052070, 1e-8);
  EXPECT_NEAR(k.recover, 0.000059522, 1e-9);
  EXPECT_EQ(k.hold_frames, 16800u);
  EXPECT_EQ(duck_coefficients(4000).hold_frames, 16800u);  // below 8 kHz: 48 kHz figures
  EXPECT_EQ(duck_coefficients(44100).hold_frames, 15434u);  // 15434.99... truncated
}

// Follows one full course: falling, holding, recovering. One second of voice is 25 times the 40 ms
// constant, ample for the gain to reach the target.
TEST(TalkDuckTest, DucksWhileVoicesSpeakHoldsThenRecovers) {
  TalkDucker d(48000);
  const float target = talk_duck_target(12);
  const auto k = duck_coefficients(48000);
  // Voice above the threshold: the gain falls with the 40 ms coefficient and stays >= target.
  float g = 1.0f, prev = 1.0f;
  for (int i = 0; i < 48000; ++i) {
    g = d.step(0.5f, target);
    ASSERT_GE(g, target);
    ASSERT_LE(g, prev);
    // By frame 2000 the envelope is well past the threshold, while the gain is still far enough
    // from the target for one step to be measured.
    if (i == 2000) {
      // One step's fall matches the duck-down coefficient.
      EXPECT_NEAR(prev - g, (prev - target) * k.duck_down, 1e-6);
    }
    prev = g;
  }
  EXPECT_NEAR(g, target, 1e-3);
  // Silence: the envelope releases to 0.008, then 350 ms of hold before recovering.
  int below = -1;
  for (int i = 0; i < 200000 && below < 0; ++i) {
    d.step(0.0f, target);
    if (d.envelope() <= 0.008f) below = i;
  }
  ASSERT_GE(below, 0);
  EXPECT_EQ(d.hold(), 16799u);  // the first quiet frame already counted down
  // These steps bring the hold from 16799 down to 1, and all that time the gain must stay down.
  // The step after them is the first to recover.
  for (int i = 0; i < 16798; ++i) EXPECT_NEAR(d.step(0.0f, target), target, 1e-3);
  const float at_release = d.gain();
  const float next = d.step(0.0f, target);  // hold reaches 0: target becomes 1.0
  EXPECT_NEAR(next - at_release, (1.0f - at_release) * k.recover, 1e-6);
  // About 4.2 s, some 12 times the 350 ms recovery constant.
  for (int i = 0; i < 200000; ++i) g = d.step(0.0f, target);
  EXPECT_NEAR(g, 1.0f, 1e-3);
}

// A target of 1.0 is not below 0.999, so ducking counts as off and loud voice leaves the hold at
// zero.
TEST(TalkDuckTest, ZeroDecibelsNeverDucksOrTouchesHold) {
  TalkDucker d(48000);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(d.step(0.9f, talk_duck_target(0)), 1.0f);
  EXPECT_EQ(d.hold(), 0u);
}

// 4800 frames are 100 ms, 2.5 times the duck-down constant, so the gain is near 0.2 by the end.
// The voice is added after the duck gain and must arrive at its full 0.3.
TEST(PlaybackRenderTest, VoicesPlayFullOnEveryChannelAndMusicIsDucked) {
  RenderFixture f(48000, 2);
  f.ctx.talk_duck_db = duck_db(18);
  f.attach_daw(0.1f);
  f.queue_voice(0.3f, 4800);
  auto out = f.render(4800);
  // Last frame: music 0.1 ducked toward 0.1259 of it, plus the voice at full level.
  const float g = f.ctx.state.ducker.gain();
  EXPECT_LT(g, 0.5f);
  EXPECT_NEAR(out[out.size() - 1], 0.1f * g + 0.3f, 1e-6);
  EXPECT_NEAR(out[out.size() - 2], 0.1f * g + 0.3f, 1e-6);
  // The echo reference holds the ducked mono music, one value per frame.
  EXPECT_EQ(f.ctx.music_ref_ring->size(), 4800u);
  EXPECT_GT(f.ctx.heartbeat->last_render_ms.load(), 0u);
}

// The first two frames add up to 1.7 and are clamped to 1. The voice queue is then empty and
// counts as silence, leaving the music alone at 0.9.
TEST(PlaybackRenderTest, ClampsAndFillsSilenceFromEmptyQueues) {
  RenderFixture f(48000, 1);
  f.attach_daw(0.9f);
  f.queue_voice(0.8f, 2);
  auto out = f.render(4);
  EXPECT_EQ(out, (std::vector<float>{1.0f, 1.0f, 0.9f, 0.9f}));
}

// What the device doesn't play must not enter the echo reference either, so it holds just the room
// sound.
TEST(PlaybackRenderTest, PluginPlayingDawLeavesItOutButRoomSoundStays) {
  RenderFixture f(48000, 1);
  f.attach_daw(0.25f);
  f.ctx.state.room = std::make_unique<ConstantMusic>(0.125f);
  f.ctx.plugin_plays_daw->store(true);
  auto out = f.render(2);
  EXPECT_EQ(out, (std::vector<float>{0.125f, 0.125f}));
  std::vector<float> ref(2);
  ASSERT_TRUE(f.ctx.music_ref_ring->take(ref));
  EXPECT_EQ(ref, (std::vector<float>{0.125f, 0.125f}));
}

// The room source is attached but reports no music, and voices alone don't fill the music
// reference.
TEST(PlaybackRenderTest, NoMusicPushesNoReference) {
  RenderFixture f(48000, 2);
  f.ctx.state.room = std::make_unique<ConstantMusic>(0.0f);
  f.queue_voice(0.5f, 10);
  f.render(10);
  EXPECT_TRUE(f.ctx.music_ref_ring->empty());
}

// 480 frames last 10 ms, so a gap of up to 40 ms is allowed and 41 ms counts as late. The first
// callback has no earlier one to measure from. The counter is global, hence the comparison with
// `before`.
TEST(PlaybackRenderTest, CountsLateCallbacksButNeverTheFirst) {
  RenderFixture f(48000, 1);
  const uint64_t before = RENDER_GAPS.load();
  f.render(480);  // first callback
  f.clock.advance(40ms);
  f.render(480);  // exactly 3 x 10 ms + 10 ms: on time
  EXPECT_EQ(RENDER_GAPS.load(), before);
  f.clock.advance(41ms);
  f.render(480);
  EXPECT_EQ(RENDER_GAPS.load(), before + 1);
}

// The scale is 32767 and the fraction is cut off: 0.5 gives 16383. Values beyond full scale
// saturate, so -1.5 reaches -32768 while -1.0 gives -32767. NaN becomes silence.
TEST(PlaybackRenderTest, SixteenBitOutputConversion) {
  const struct { float in; int16_t want; } kCases[] = {
      {1.0f, 32767}, {-1.0f, -32767}, {1.5f, 32767}, {-1.5f, -32768}, {0.5f, 16383}, {-0.00001f, 0}, {NAN, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(float_to_i16(c.in), c.want);
  }
  RenderFixture f(48000, 1);
  f.queue_voice(1.0f, 1);
  f.queue_voice(-1.0f, 1);
  std::vector<float> scratch;
  scratch.reserve(64);
  // The fill of 77 shows whether the third sample, for which no voice is queued, is really written
  // as 0.
  std::vector<int16_t> out(3, 77);
  playback_render_callback(f.ctx, scratch, SampleBuffer{SampleFormat::kI16, out.data(), out.size()});
  EXPECT_EQ(out, (std::vector<int16_t>{32767, -32767, 0}));
}

// Keeps what the latest call delivered. The spans are copied because the caller's buffers may be
// reused after the call.
class FakeTaps final : public AudioTaps {
 public:
  bool recorder_is_active() noexcept override { return recording; }
  void recorder_offer_output(std::span<const float> music, std::span<const float> voices) noexcept override {
    rec_music.assign(music.begin(), music.end());
    rec_voices.assign(voices.begin(), voices.end());
  }
  void recorder_offer_mic(std::span<const float>) noexcept override {}
  void clipbuf_push_output(std::span<const float> music, std::span<const float> voices, uint16_t ch,
                           uint32_t r) noexcept override {
    clip_music.assign(music.begin(), music.end());
    clip_voices.assign(voices.begin(), voices.end());
    channels = ch;
    rate = r;
  }
  void clipbuf_push_mic(std::span<const float>) noexcept override {}
  bool recording = true;
  std::vector<float> rec_music, rec_voices, clip_music, clip_voices;
  uint16_t channels = 0;
  uint32_t rate = 0;
};

TEST(PlaybackRenderTest, TapsGetTheUnduckedMusicAndTheVoices) {
  // Set for this test alone and cleared after the first render, so that later tests run with the
  // clip buffer off.
  CLIPBUF_RUNNING = true;
  RenderFixture f(44100, 1);
  f.ctx.talk_duck_db = duck_db(18);
  FakeTaps taps;
  f.ctx.taps = &taps;
  f.attach_daw(0.5f);
  f.queue_voice(0.2f, 3);
  f.render(3);
  // The recorder gets stereo pairs even from a mono device, six values for three frames, while the
  // clip buffer gets the device's own channel layout.
  CLIPBUF_RUNNING = false;
  // Mono device: channel 0 twice per stereo pair, before the duck gain.
  EXPECT_EQ(taps.rec_music, (std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}));
  EXPECT_EQ(taps.rec_voices, (std::vector<float>{0.2f, 0.2f, 0.2f}));
  EXPECT_EQ(taps.clip_music, (std::vector<float>{0.5f, 0.5f, 0.5f}));
  EXPECT_EQ(taps.clip_voices, taps.rec_voices);
  EXPECT_EQ(taps.channels, 1u);
  EXPECT_EQ(taps.rate, 44100u);
  taps.recording = false;
  taps.rec_music.clear();
  f.render(3);
  EXPECT_TRUE(taps.rec_music.empty());
}

// Uses the real recorder and clip buffer behind the taps. Starting them, queueing the voice and
// sizing the buffers all allocate, so that happens before the guard. The queued second of voice
// runs out within the 102400 rendered frames, so the empty queue is covered too.
TEST(PlaybackRenderTest, RenderWhileRecordingAndBufferingDoesNotAllocate) {
  testing::TempDir dir;
  testing::FakeClock rec_clock;
  auto rec = recording::recorder_start({.title = "Taps", .sample_rate = 48000},
                                       {dir.path() / "Music", dir.path() / "Videos", &rec_clock});
  ASSERT_TRUE(rec) << rec.error();
  recording::clipbuf_start();
  RenderFixture f(48000, 2);
  f.ctx.taps = &recording_taps();
  f.attach_daw(0.2f);
  f.queue_voice(0.1f, 48000);
  std::vector<float> out(1024 * 2);
  std::vector<float> scratch;
  // Reserved for the largest render in stereo, so the callback never has to grow it.
  scratch.reserve(kMaxRenderFrames * 2);
  {
    testing::NoAllocScope guard;
    for (int i = 0; i < 100; ++i) {
      playback_render_callback(f.ctx, scratch, SampleBuffer{SampleFormat::kF32, out.data(), out.size()});
    }
    EXPECT_EQ(guard.count(), 0u);
  }
  recording::clipbuf_wipe();
  const auto files = recording::recorder_stop(*rec);
  ASSERT_EQ(files.size(), 1u);
  // Every render pass reached the mix, or was counted as dropped.
  const uint64_t frames = (std::filesystem::file_size(files[0]) - 44) / 6;
  // `dropped` counts whole passes of 1024 frames, so written and dropped frames together must make
  // up all 100 passes.
  EXPECT_EQ(frames + rec->status().dropped * 1024, 100u * 1024);
  EXPECT_GT(frames, 0u);
}

// A glitch on a live device must not set the flag; an unavailable device must, even with an empty
// message.
TEST(DeviceCallbacksTest, StreamErrorMarksOnlyALostDevice) {
  AudioHeartbeat hb;
  stream_error_callback("mic", hb, {platform::AudioErrorKind::kBackendSpecific, "glitch"});
  EXPECT_FALSE(hb.device_lost);
  stream_error_callback("speaker", hb, {platform::AudioErrorKind::kDeviceNotAvailable, ""});
  EXPECT_TRUE(hb.device_lost);
}

// Covers both sample formats with ducking, DAW and room sound active. The mic input adds 441 mono
// values per pass, 44100 in all, which exceeds the bound of 22050, so dropping old samples is
// tested as well.
TEST(DeviceCallbacksTest, CallbacksDoNotAllocate) {
  RenderFixture f(44100, 2);
  f.ctx.talk_duck_db = duck_db(12);
  f.attach_daw(0.2f);
  f.ctx.state.room = std::make_unique<ConstantMusic>(0.1f);
  f.queue_voice(0.4f, 4000);
  std::vector<float> out(1024 * 2);
  std::vector<float> scratch;
  scratch.reserve(kMaxRenderFrames * 2);
  std::vector<int16_t> out16(1024 * 2);
  CaptureSink sink{std::make_shared<AudioHeartbeat>(), std::make_shared<FloatQueue>(30000), 22050, 2};
  std::vector<float> mic(882, 0.25f);
  std::atomic<float> level{0};

  // Comes after all the setup, whose allocations would otherwise be counted.
  testing::NoAllocScope guard;
  for (int i = 0; i < 100; ++i) {
    playback_render_callback(f.ctx, scratch, SampleBuffer{SampleFormat::kF32, out.data(), out.size()});
    playback_render_callback(f.ctx, scratch, SampleBuffer{SampleFormat::kI16, out16.data(), out16.size()});
    capture_data_callback(sink, SampleBuffer{SampleFormat::kF32, mic.data(), mic.size()});
    peak_meter_callback(level, SampleBuffer{SampleFormat::kF32, mic.data(), mic.size()});
  }
  EXPECT_EQ(guard.count(), 0u);
}

}  // namespace
}  // namespace hv::audio
