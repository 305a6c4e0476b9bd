/*
 * Tests the 20 ms voice round at two levels. The cycle tests push samples into the rings by hand,
 * move a fake clock and call poll, then look at what the session received and what was queued for
 * the output. The start-up tests run the whole engine on a null audio host, where rounds happen on
 * another thread, so they wait for ticks and compare the reported devices and log lines. Both
 * levels share a fake session that plays constant values and remembers its last input.
 */
#include "desktop/audio/voice_audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>

#include "base/log.h"
#include "desktop/audio/audio_devices.h"
#include "desktop/audio/recording_taps.h"
#include "desktop/recording/clipbuf.h"
#include "desktop/recording/recorder.h"
#include "platform/audio/null_audio_host.h"
#include "testing/fake_clock.h"
#include "testing/alloc/no_alloc.h"
#include "testing/notifier.h"
#include "testing/temp_dir.h"

namespace hv::audio {
namespace {
using namespace std::chrono_literals;
using platform::AudioDirection;
using platform::NullAudioHost;
using platform::NullDeviceSpec;
using platform::SampleFormat;
using platform::StreamConfig;

// Voice session that answers a round with constants: the first half of the output is the voice mix
// and the second half the dub, so a test steers the two queues separately through voice and dub.
class FakeSession final : public VoiceSession {
 public:
  void audio_tick(std::span<float, kVoiceFrame> mic, const float* ref,
                  std::span<float, 2 * kVoiceFrame> out) noexcept override {
    last_mic_first = mic[0];
    last_mic_last = mic[kVoiceFrame - 1];
    had_ref = ref != nullptr;
    std::fill(out.begin(), out.begin() + kVoiceFrame, voice);
    std::fill(out.begin() + kVoiceFrame, out.end(), dub);
    // The count goes up after the plain fields are written and before the notification, so a
    // waiter that sees the new count finds that round's values already stored.
    ++ticks;
    ticked.notify();
  }
  [[nodiscard]] bool wait_ticks(int n) {
    return ticked.wait([&] { return ticks >= n; });
  }
  void set_voice_out_queue_ms(uint32_t ms) noexcept override { queue_ms = ms; }
  void log_event(std::string_view kind, std::string_view text) override {
    events.emplace_back(std::string(kind) + ": " + std::string(text));
  }
  bool mic_open() noexcept override { return true; }
  AudioTaps* taps() noexcept override { return audio_taps; }

  std::atomic<int> ticks{0};
  testing::Notifier ticked;
  float last_mic_first = 0, last_mic_last = 0;
  bool had_ref = false;
  float voice = 0.25f;
  float dub = 0.0f;
  uint32_t queue_ms = 0;
  std::vector<std::string> events;
  AudioTaps* audio_taps = nullptr;
};

// Collects log messages under a mutex, because the engine's own thread may log while the test
// reads. The lookup compares whole lines, so a message with any extra text does not match.
class VoiceLogCapture final : public LogSink {
 public:
  void write(const LogRecord& r) override {
    MutexLock lock(mu);
    lines.emplace_back(r.message);
  }
  bool has(std::string_view line) {
    MutexLock lock(mu);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  Mutex mu;
  std::vector<std::string> lines;
};

// Drives one cycle without threads or devices. The member order matters: the cycle is built from
// the clock, session and rings, so they must be declared before it.
struct CycleFixture {
  CycleFixture(uint32_t in_rate, uint32_t out_rate, bool paced = true)
      : rings(in_rate, out_rate), cycle(session, rings, in_rate, out_rate, paced, clock.now()) {}
  void feed_mic(float value, size_t n) {
    MutexLock lock(rings.mic_ring->mu);
    for (size_t i = 0; i < n; ++i) rings.mic_ring->push(value);
  }
  testing::FakeClock clock;
  FakeSession session;
  VoiceRings rings;
  VoiceCycle cycle;
};

TEST(VoiceCycleTest, ResamplesTheMicrophoneAndTheVoiceMixToDeviceRates) {
  // voice_values is what one round queues and cap is 60 ms at the output rate, rounded down: 44100
  // x 0.06 = 2646 and 48049 x 0.06 = 2882. The 48049 Hz row still queues 960 values per round
  // because nothing is resampled there.
  const struct { uint32_t in_rate, out_rate; size_t voice_values, cap; } kCases[] = {
      {44100, 44100, 882, 2646},
      {48000, 48000, 960, 2880},
      {16000, 48049, 960, 2882},  // within 49 Hz of 48 kHz: taken as it is
      {48000, 16000, 320, 960},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.out_rate);
    CycleFixture f(c.in_rate, c.out_rate);
    f.feed_mic(0.5f, c.in_rate / 50);
    EXPECT_EQ(f.cycle.poll(f.clock.now()).kind, VoiceCycle::Poll::kRan);
    // A constant input must come out constant right up to both ends of the 960-sample frame, so
    // resampling may not fade or overshoot at a block's edges.
    EXPECT_EQ(f.session.last_mic_first, 0.5f);
    EXPECT_EQ(f.session.last_mic_last, 0.5f);
    EXPECT_EQ(f.rings.voice_ring->size(), c.voice_values);
    // Six rounds in all bring 120 ms of voice while nothing drains the ring, so it must be trimmed
    // back to the cap.
    for (int i = 0; i < 5; ++i) {
      f.feed_mic(0.5f, c.in_rate / 50);
      (void)f.cycle.poll(f.clock.now());
    }
    EXPECT_EQ(f.rings.voice_ring->size(), c.cap);  // 60 ms
    // The session is told the length after the push but before the trim: at 44100 Hz that is (2646
    // + 882) x 1000 / 44100 = 80 ms. The division rounds down, so the 48049 Hz row gives 79.
    EXPECT_EQ(f.session.queue_ms, (c.cap + c.voice_values) * 1000 / c.out_rate);  // before trimming
  }
}

TEST(VoiceCycleTest, SilentDubAddsNothingToAnEmptyQueueOnly) {
  CycleFixture f(48000, 48000);
  f.feed_mic(0, 960);
  (void)f.cycle.poll(f.clock.now());
  // A silent block is dropped while the queue is empty, so an unused dub builds up no backlog.
  EXPECT_TRUE(f.rings.dub_ring->empty());
  f.session.dub = 0.1f;
  f.feed_mic(0, 960);
  (void)f.cycle.poll(f.clock.now());
  EXPECT_EQ(f.rings.dub_ring->size(), 960u);
  f.session.dub = 0.0f;
  f.feed_mic(0, 960);
  (void)f.cycle.poll(f.clock.now());
  EXPECT_EQ(f.rings.dub_ring->size(), 1920u);  // pushed while the queue still holds sound
  f.session.dub = NAN;  // NaN counts as sound
  {
    MutexLock lock(f.rings.dub_ring->mu);
    // Emptying the queue first makes the next check meaningful: with sound still waiting, the
    // block would be queued whatever it held.
    f.rings.dub_ring->trim_to(0);
  }
  f.feed_mic(0, 960);
  (void)f.cycle.poll(f.clock.now());
  EXPECT_EQ(f.rings.dub_ring->size(), 960u);
}

TEST(VoiceCycleTest, MusicReferenceOnlyWhenAWholeBlockWasPlayed) {
  CycleFixture f(48000, 44100);
  {
    MutexLock lock(f.rings.music_ref_ring->mu);
    // A whole block at 44100 Hz is 882 samples, so 881 are one short. The round must leave them in
    // the ring, since the single sample added below completes the block.
    for (int i = 0; i < 881; ++i) f.rings.music_ref_ring->push(0.1f);
  }
  f.feed_mic(0, 960);
  (void)f.cycle.poll(f.clock.now());
  EXPECT_FALSE(f.session.had_ref);
  {
    MutexLock lock(f.rings.music_ref_ring->mu);
    f.rings.music_ref_ring->push(0.1f);
  }
  f.feed_mic(0, 960);
  (void)f.cycle.poll(f.clock.now());
  EXPECT_TRUE(f.session.had_ref);
  EXPECT_TRUE(f.rings.music_ref_ring->empty());
}

TEST(VoiceCycleTest, AStalledMicrophoneGetsSilentRoundsAfterAGrace) {
  CycleFixture f(48000, 48000);
  // Rounds run at 0, 20 and 40 ms, and the loop leaves the clock at 60 ms. From here on the
  // microphone delivers nothing.
  for (int i = 0; i < 3; ++i) {
    f.feed_mic(0.5f, 960);
    ASSERT_EQ(f.cycle.poll(f.clock.now()).kind, VoiceCycle::Poll::kRan);
    f.clock.advance(20ms);
  }
  // Now 60 ms in, 3 rounds done: wait in 2 ms steps until 40 ms past the schedule.
  f.clock.advance(20ms);
  EXPECT_EQ(f.cycle.poll(f.clock.now()).kind, VoiceCycle::Poll::kRetry);
  f.clock.advance(39ms);
  EXPECT_EQ(f.cycle.poll(f.clock.now()).kind, VoiceCycle::Poll::kRetry);
  f.clock.advance(1ms);  // 120 ms = 60 + 20 x 3
  EXPECT_EQ(f.cycle.poll(f.clock.now()).kind, VoiceCycle::Poll::kRan);
  EXPECT_EQ(f.session.last_mic_first, 0.0f);
  EXPECT_EQ(f.cycle.rounds(), 4u);
  // From then on one silent round per 20 ms.
  f.clock.advance(20ms);
  EXPECT_EQ(f.cycle.poll(f.clock.now()).kind, VoiceCycle::Poll::kRan);
  // Round five was due at 60 + 20 x 4 = 140 ms, which is now. Round six is due at 160 ms, so a
  // second poll at the same time must not run it.
  EXPECT_EQ(f.cycle.poll(f.clock.now()).kind, VoiceCycle::Poll::kRetry);
}

TEST(VoiceCycleTest, UnpacedRoundsFollowTheClock) {
  CycleFixture f(48000, 48000, false);
  auto p = f.cycle.poll(f.clock.now());
  // An unpaced cycle does not wait for microphone samples. Before the round is due, poll only
  // names the time, and the caller runs the silent round itself.
  ASSERT_EQ(p.kind, VoiceCycle::Poll::kSilentAt);
  EXPECT_EQ(p.at, f.clock.now() + 20ms);
  f.cycle.run_silent_round();
  f.clock.advance(40ms);
  // No samples were ever fed, so this round runs because its time has come.
  EXPECT_EQ(f.cycle.poll(f.clock.now()).kind, VoiceCycle::Poll::kRan);
}

TEST(VoiceCycleTest, ARateTooLowForOneSamplePerRoundRunsSilentRounds) {
  // 40 Hz in and out: 20 ms hold no sample. The rounds must neither index an
  // empty block nor spin; they run silent on the clock.
  CycleFixture f(40, 40);
  // 40 / 50 is 0 in whole numbers, so these ten samples never make up a block. The 0.9 must not
  // reach the session, which sees 0 instead.
  f.feed_mic(0.9f, 10);
  {
    MutexLock lock(f.rings.music_ref_ring->mu);
    f.rings.music_ref_ring->push(0.3f);
  }
  auto p = f.cycle.poll(f.clock.now());
  ASSERT_EQ(p.kind, VoiceCycle::Poll::kSilentAt);
  f.cycle.run_silent_round();
  EXPECT_EQ(f.session.ticks, 1);
  EXPECT_EQ(f.session.last_mic_first, 0.0f);
  EXPECT_FALSE(f.session.had_ref);
  EXPECT_TRUE(f.rings.voice_ring->empty());
}

TEST(VoiceCycleTest, RoundsWhileRecordingAndBufferingDoNotAllocate) {
  testing::TempDir dir;
  testing::FakeClock rec_clock;
  auto rec = recording::recorder_start({.title = "Taps", .sample_rate = 44100},
                                       {dir.path() / "Music", dir.path() / "Videos", &rec_clock});
  ASSERT_TRUE(rec) << rec.error();
  recording::clipbuf_start();
  CycleFixture f(44100, 44100);
  f.session.audio_taps = &recording_taps();
  // All ten blocks are queued before the guard starts, so the guard counts the rounds and not the
  // feeding.
  f.feed_mic(0.2f, 882 * 10);
  {
    testing::NoAllocScope guard;
    // The clock stands still here; a paced cycle runs as long as the ring holds a full microphone
    // block, and the tick count below confirms ten rounds.
    for (int i = 0; i < 10; ++i) (void)f.cycle.poll(f.clock.now());
    EXPECT_EQ(guard.count(), 0u);
  }
  EXPECT_EQ(f.session.ticks, 10);
  recording::clipbuf_wipe();
  recording::recorder_stop(*rec);
  // No dropped data means the recorder kept up with the ten rounds, so the zero allocations were
  // not bought by discarding blocks.
  EXPECT_EQ(rec->status().dropped, 0u);
}

TEST(VoiceCycleTest, RoundsDoNotAllocate) {
  CycleFixture f(44100, 44100);
  f.feed_mic(0.2f, 882 * 10);
  {
    MutexLock lock(f.rings.music_ref_ring->mu);
    // Ten full reference blocks let the music reference take part in each of the rounds being
    // counted.
    for (int i = 0; i < 882 * 10; ++i) f.rings.music_ref_ring->push(0.1f);
  }
  testing::NoAllocScope guard;
  for (int i = 0; i < 10; ++i) (void)f.cycle.poll(f.clock.now());
  EXPECT_EQ(guard.count(), 0u);
  EXPECT_EQ(f.session.ticks, 10);
}


TEST(VoiceAudioTest, MissingMicrophoneFallsBackToTheDefault) {
  auto host = std::make_shared<NullAudioHost>();
  host->add_device(platform::null_device("Built-in Microphone", AudioDirection::kInput, {48000, 1, SampleFormat::kF32}));
  host->add_device(platform::null_device("Speakers", AudioDirection::kOutput, {44100, 2, SampleFormat::kI16}));
  auto session = std::make_shared<FakeSession>();
  auto log = std::make_shared<VoiceLogCapture>();
  log_set_sink(log);
  auto va = voice_audio_start(host, session, "USB Mic", "");
  // The sink can be removed at once because the expected lines are logged before voice_audio_start
  // returns.
  log_set_sink(nullptr);
  ASSERT_TRUE(va);
  EXPECT_EQ((*va)->mic, "Built-in Microphone");
  EXPECT_TRUE((*va)->mic_missing);
  EXPECT_EQ((*va)->output, "Speakers");
  EXPECT_FALSE((*va)->out_missing);
  EXPECT_EQ((*va)->out_rate, 44100u);
  EXPECT_EQ((*va)->out_channels, 2u);
  EXPECT_EQ(OUTPUT_RATE.load(), 44100u);
  EXPECT_TRUE(log->has("input device 'USB Mic' not found; using the system default"));
  EXPECT_TRUE(log->has("audio output: 2 ch, 44100 Hz, bluetooth false, hands-free false"));
  ASSERT_EQ(session->events.size(), 1u);
  EXPECT_EQ(session->events[0], "audio_out: channels 2 rate 44100 bluetooth false handsfree false mic_bluetooth false");
}

TEST(VoiceAudioTest, NoOutputDeviceStillRunsTheVoiceStep) {
  auto host = std::make_shared<NullAudioHost>();
  auto session = std::make_shared<FakeSession>();
  auto log = std::make_shared<VoiceLogCapture>();
  log_set_sink(log);
  auto va = voice_audio_start(host, session, "", "");
  ASSERT_TRUE(va);
  EXPECT_EQ((*va)->out_channels, 0u);
  // Without an output the engine reports zero channels but still a rate of 48000, so the rate
  // alone does not show that a device exists.
  EXPECT_EQ((*va)->out_rate, 48000u);
  EXPECT_FALSE((*va)->mic_missing);
  EXPECT_FALSE((*va)->out_missing);
  // There is no device to deliver or ask for samples, so these ticks are rounds run on the clock.
  ASSERT_TRUE(session->wait_ticks(3));
  // va holds a unique_ptr inside a result, so this destroys the running engine. The log sink stays
  // installed until that is done.
  va->reset();
  log_set_sink(nullptr);
  EXPECT_TRUE(log->has("audio output: 0 ch, 48000 Hz, bluetooth false, hands-free false"));
}

TEST(VoiceAudioTest, UnusableMicrophoneReportsTheErrorAndKeepsTheOutput) {
  auto host = std::make_shared<NullAudioHost>();
  host->add_device(platform::null_device("Odd Mic", AudioDirection::kInput, {48000, 1, SampleFormat::kI32}));
  host->add_device(platform::null_device("Speakers", AudioDirection::kOutput, {48000, 2, SampleFormat::kF32}));
  auto session = std::make_shared<FakeSession>();
  auto log = std::make_shared<VoiceLogCapture>();
  log_set_sink(log);
  auto va = voice_audio_start(host, session, "Odd Mic", "");
  log_set_sink(nullptr);
  ASSERT_TRUE(va);
  EXPECT_TRUE(log->has("mic sample format i32 not supported"));
  EXPECT_TRUE(log->has("voice audio: microphone: The requested stream configuration is not supported by the device."));
  // A microphone that exists but cannot be opened is reported like a missing one, with an empty
  // name, while start-up still succeeds and the speakers get their stream.
  EXPECT_TRUE((*va)->mic_missing);
  EXPECT_EQ((*va)->mic, "");
  EXPECT_NE(host->stream_of("Speakers"), nullptr);
}

// A host whose enumeration hangs until the test opens the gate.
class StuckHost final : public platform::AudioHost {
 public:
  explicit StuckHost(std::shared_future<void> gate) : gate_(std::move(gate)) {}
  Result<std::vector<std::shared_ptr<platform::AudioDevice>>, platform::AudioError> devices(
      AudioDirection) override {
    // A shared_future can be waited on repeatedly, so calls for both directions block until the
    // gate opens and later calls pass straight through.
    gate_.wait();
    return std::vector<std::shared_ptr<platform::AudioDevice>>{};
  }
  std::shared_ptr<platform::AudioDevice> default_device(AudioDirection) override { return nullptr; }
  Result<std::unique_ptr<platform::AudioStream>, platform::AudioError> open_stream(
      platform::AudioDevice&, AudioDirection, const StreamConfig&, platform::DataCallback,
      platform::ErrorCallback) override {
    return platform::AudioError{};
  }

 private:
  std::shared_future<void> gate_;
};

TEST(VoiceAudioTest, NoReportInTimeGivesAnEmptyHandle) {
  std::promise<void> gate;
  auto host = std::make_shared<StuckHost>(gate.get_future().share());
  auto session = std::make_shared<FakeSession>();
  VoiceAudioOptions o;
  o.report_timeout = 20ms;
  auto va = voice_audio_start(host, session, "Mic", "Out", o);
  ASSERT_TRUE(va);
  EXPECT_EQ((*va)->mic, "");
  // A rate of 0 marks a report that never came, unlike the 48000 given when enumeration finished
  // without an output. Neither device is flagged missing, because nothing is known about them yet.
  EXPECT_EQ((*va)->out_rate, 0u);
  EXPECT_FALSE((*va)->mic_missing);
  EXPECT_FALSE((*va)->out_missing);
  gate.set_value();  // the thread goes on and its late report is dropped
  // A tick shows that the engine still starts its rounds after the caller stopped waiting for the
  // report.
  ASSERT_TRUE(session->wait_ticks(1));
  va->reset();
}

// Here one object is both the session and its taps, so the test sees exactly the block offered to
// the recorder.
TEST(VoiceCycleTest, MicrophoneTapIsTheDeviceBlockOnlyWhileTheMicIsOpen) {
  struct TapSession final : public VoiceSession, public AudioTaps {
    void audio_tick(std::span<float, kVoiceFrame>, const float*, std::span<float, 2 * kVoiceFrame> out) noexcept override {
      std::fill(out.begin(), out.end(), 0.0f);
    }
    bool mic_open() noexcept override { return open; }
    AudioTaps* taps() noexcept override { return this; }
    bool recorder_is_active() noexcept override { return true; }
    void recorder_offer_output(std::span<const float>, std::span<const float>) noexcept override {}
    void recorder_offer_mic(std::span<const float> mic) noexcept override { got.assign(mic.begin(), mic.end()); }
    void clipbuf_push_output(std::span<const float>, std::span<const float>, uint16_t, uint32_t) noexcept override {}
    void clipbuf_push_mic(std::span<const float>) noexcept override {}
    bool open = true;
    std::vector<float> got;
  } session;
  testing::FakeClock clock;
  VoiceRings rings(16000, 48000);
  VoiceCycle cycle(session, rings, 16000, 48000, true, clock.now());
  auto feed = [&] {
    MutexLock lock(rings.mic_ring->mu);
    for (int i = 0; i < 320; ++i) rings.mic_ring->push(0.5f);
  };
  feed();
  (void)cycle.poll(clock.now());
  // 320 samples are 20 ms at the microphone's 16000 Hz. The tap gets the block before it is
  // resampled to the 960-sample voice frame.
  EXPECT_EQ(session.got, std::vector<float>(320, 0.5f));
  session.open = false;
  feed();
  (void)cycle.poll(clock.now());
  // With the microphone closed the tap still gets a block of the same length, filled with zeros,
  // so a recording keeps its timing without holding the 0.5 that was captured.
  EXPECT_EQ(session.got, std::vector<float>(320, 0.0f));
}

// The output's name must pass the Bluetooth check first: mono speakers at 8000 Hz stay false even
// with a headset microphone. For a headset output, a 16000 Hz rate, a single channel or a headset
// microphone is each enough, and letter case does not matter.
TEST(VoiceAudioTest, HandsFreeRule) {
  const struct {
    const char* output;
    uint16_t channels;
    uint32_t rate;
    const char* mic;
    bool want;
  } kCases[] = {
      {"Headset (WH-1000XM4)", 2, 16000, "", true},
      {"Headset (WH-1000XM4)", 2, 48000, "Built-in Mic", false},
      {"HEADSET (WH-1000XM4)", 2, 48000, "Headset Microphone", true},
      {"Headset", 1, 48000, "", true},
      {"Speakers", 1, 8000, "Headset", false},
      {"Jabra", 2, 0, "", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(bluetooth_hands_free(bluetooth_name_check(c.output), c.channels, c.rate, c.mic), c.want);
  }
}

TEST(VoiceAudioTest, RunsOnRealTimeDevicesWithoutAllocatingInCallbacks) {
  // Devices at 20x real time: about 100 ms for 2 s of audio.
  auto host = std::make_shared<NullAudioHost>(NullAudioHost::Pacing::kRealTime, 20.0);
  host->count_callback_allocations(&testing::thread_allocation_count);
  auto mic = platform::null_device("Mic", AudioDirection::kInput, {44100, 2, SampleFormat::kI16});
  // 441 frames are 10 ms at 44100 Hz, so it takes two capture callbacks to fill one 20 ms round.
  mic.buffer_frames = 441;
  mic.generator = [](uint64_t frame, uint16_t) { return 0.3f * std::sin(0.05f * static_cast<float>(frame)); };
  host->add_device(mic);
  auto out = platform::null_device("Out", AudioDirection::kOutput, {48000, 2, SampleFormat::kF32});
  host->add_device(out);
  auto session = std::make_shared<FakeSession>();
  auto va = voice_audio_start(host, session, "Mic", "Out");
  ASSERT_TRUE(va);
  auto heartbeat = (*va)->heartbeat;
  ASSERT_TRUE(session->wait_ticks(100));
  EXPECT_GT(heartbeat->last_capture_ms.load(), 0u);
  EXPECT_GT(heartbeat->last_render_ms.load(), 0u);
  host->lose_device("Out");
  // The flag is checked without waiting, so the loss must be recorded before lose_device returns.
  EXPECT_TRUE(heartbeat->device_lost.load());
  const auto t0 = std::chrono::steady_clock::now();
  va->reset();
  // Shutdown must stay quick even after the output has vanished. This limit is in real time and is
  // not scaled by the host's 20x pacing.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
  EXPECT_EQ(host->callback_allocations(), 0u);
  // The output played the fake session's voice mix.
  EXPECT_GT(session->ticks, 0);
}

}  // namespace
}  // namespace hv::audio
