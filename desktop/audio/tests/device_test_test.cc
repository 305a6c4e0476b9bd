/*
 * Checks the speaker tone and the microphone meter against a null audio host, so no sound hardware
 * is needed. The replaceable sleep hook drives the tests: the code under test calls it where it
 * would wait, and the hook pumps the fake stream, moves the fake clock or blocks the caller. A
 * tone start returns once the tone is over, so its result can be checked straight away. The meter
 * runs on a thread beside the test, which waits on a notifier before it looks at the level. The
 * flag tone_busy is shared by the whole process, so a tone test must leave it false for the next
 * one.
 */
#include "desktop/audio/device_test.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <thread>

#include "platform/audio/null_audio_host.h"
#include "testing/fake_clock.h"
#include "testing/notifier.h"

namespace hv::audio {
namespace {
using namespace std::chrono_literals;
using platform::AudioDirection;
using platform::AudioError;
using platform::AudioErrorKind;
using platform::NullAudioHost;
using platform::NullDeviceSpec;
using platform::SampleFormat;
using platform::StreamConfig;


// The tone lasts 1.1 s at either rate. At 48 kHz it is a 350 ms beep (samples 0 to 16799), a 250
// ms gap, a second beep from 28800 to 45599 and 150 ms of silence.
TEST(TestToneTest, TwoBeepsThenSilenceAtFortyEightKilohertz) {
  EXPECT_EQ(test_tone_length(48000), 52800u);
  EXPECT_EQ(test_tone_length(44100), 48510u);
  std::vector<float> tone(52800);
  test_tone_samples(0, 48000, tone);
  // The cases sit on both sides of each edge. 28801 is used rather than 28800 because the second
  // beep also rises from zero, so its first sample cannot be told from silence.
  const struct { size_t index; bool sound; } kCases[] = {
      {0, false},  // the envelope starts at 0
      {100, true}, {16799, true}, {16800, false}, {28799, false}, {28801, true}, {45599, true},
      {45600, false}, {52799, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(tone[c.index] != 0.0f, c.sound);
  }
  float peak = 0;
  for (float x : tone) peak = std::max(peak, std::fabs(x));
  EXPECT_NEAR(peak, 0.125f, 1e-4);
  // 20 ms ramp: full envelope from sample 960, where the sample is the bare sine.
  std::vector<float> at(1);
  test_tone_samples(960, 48000, at);
  // Sample 960 is 0.02 s in, and 4146.9023 is 2 pi x 660, so this is a 660 Hz sine at 0.125 of
  // full scale.
  EXPECT_NEAR(at[0], 0.125f * std::sin(4146.9023f * 0.02f), 1e-6);
  test_tone_samples(480, 48000, at);
  // Sample 480 is halfway up the ramp, where a straight-line envelope gives 0.5.
  EXPECT_NEAR(at[0], 0.5f * 0.125f * std::sin(4146.9023f * 0.01f), 1e-6);
}

struct ToneFixture {
  ToneFixture() {
    host.add_device(platform::null_device("Speakers", AudioDirection::kOutput, {48000, 2, SampleFormat::kI16}));
  }
  // A sleep that plays the whole tone through the stream, as the device would.
  DevTestOptions pumping() {
    DevTestOptions o;
    // The hook ignores the requested time and pumps 120 buffers at once. They must cover 52800
    // frames, so a buffer needs at least 440. It captures this, so the fixture must outlive the
    // options.
    o.sleep = [this](auto) { host.stream_of("Speakers")->pump(120); };
    return o;
  }
  NullAudioHost host;
};

TEST(DevTestToneTest, PlaysOnTheDefaultWhenTheNameIsUnknown) {
  ToneFixture f;
  auto r = devtest_tone_start(f.host, "Gone Speakers", f.pumping());
  ASSERT_TRUE(r);
  // An unknown name is not an error: the start falls back to the default output and returns the
  // name of the device it really used.
  EXPECT_EQ(*r, "Speakers");
  EXPECT_FALSE(tone_busy.load());
}

TEST(DevTestToneTest, SixteenBitToneOnEveryChannel) {
  ToneFixture f;
  std::vector<float> played;
  DevTestOptions o;
  // The recording is copied out inside the hook, while the tone's stream is sure to be open.
  o.sleep = [&](auto) {
    auto* s = f.host.stream_of("Speakers");
    s->pump(120);
    played = s->recorded();
  };
  ASSERT_TRUE(devtest_tone_start(f.host, "", o));
  ASSERT_GE(played.size(), 52800u * 2);
  float peak = 0;
  // The samples are interleaved stereo, so i and i + 1 are the two channels of one frame.
  for (size_t i = 0; i < played.size(); i += 2) {
    ASSERT_EQ(played[i], played[i + 1]);
    peak = std::max(peak, std::fabs(played[i]));
  }
  EXPECT_LE(peak * 32768.0f, 4095.0f);  // 0.125 x 32767, truncated
  // One step of slack, because no sample has to fall exactly on the crest of the sine.
  EXPECT_GE(peak * 32768.0f, 4094.0f);
  EXPECT_EQ(played.back(), 0.0f);  // past the end of the tone
}

TEST(DevTestToneTest, ASecondToneWhilePlayingIsRefused) {
  ToneFixture f;
  // Two handshakes fix the order: playing says that the first tone has reached its sleep, and
  // release lets it end. A promise can be set, or asked for its future, only once, so this hook
  // must run once per tone.
  std::promise<void> playing, release;
  DevTestOptions o;
  o.sleep = [&](auto) {
    playing.set_value();
    release.get_future().wait();
  };
  auto first = std::async(std::launch::async, [&] { return devtest_tone_start(f.host, "", o); });
  playing.get_future().wait();
  // Uses the pumping hook and not o, whose promises are already used and would throw on a second
  // call.
  auto second = devtest_tone_start(f.host, "", f.pumping());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "already playing");
  release.set_value();
  // The refused start must not disturb the first one, which still succeeds and leaves the flag
  // cleared.
  EXPECT_TRUE(first.get());
  EXPECT_FALSE(tone_busy.load());
}

// Each case breaks one step of the start: finding a device, accepting its format, reading its
// configuration or starting the stream. The flag must be false after each, or the next case would
// get "already playing" in place of its own text.
TEST(DevTestToneTest, FailureTexts) {
  const struct {
    const char* name;
    std::optional<NullDeviceSpec> device;
    const char* want;
  } kCases[] = {
      {"no device", std::nullopt, "No speakers or headphones found"},
      {"odd format", platform::null_device("S", AudioDirection::kOutput, {48000, 2, SampleFormat::kU8}),
       "unsupported sample format u8"},
      {"no configuration",
       [] {
         auto s = platform::null_device("S", AudioDirection::kOutput, {});
         s.config_error = AudioError{AudioErrorKind::kDeviceNotAvailable, ""};
         return s;
       }(),
       "The requested device is no longer available. For example, it has been unplugged."},
      {"start refused",
       [] {
         auto s = platform::null_device("S", AudioDirection::kOutput, {});
         s.start_fails = true;
         return s;
       }(),
       "the device associated with the stream is no longer available"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    NullAudioHost host;
    if (c.device) host.add_device(*c.device);
    DevTestOptions o;
    o.sleep = [](auto) {};
    auto r = devtest_tone_start(host, "", o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want);
    EXPECT_FALSE(tone_busy.load());
  }
}

struct MicFixture {
  // The hook runs on the meter thread while the test runs on its own, hence the atomic flag and
  // the notifier. The options point into the fixture, so it must stay in place and outlive the
  // meter.
  MicFixture() {
    auto s = platform::null_device("Headset Mic", AudioDirection::kInput, {16000, 1, SampleFormat::kF32});
    s.generator = [](uint64_t, uint16_t) { return 0.5f; };
    host->add_device(s);
    options.clock = &clock;
    // Each 50 ms of the meter thread: one input buffer, then the clock moves on.
    options.sleep = [this](auto) {
      if (auto* st = host->stream_of("Headset Mic")) st->pump(feed ? 1 : 0);
      // The clock moves before the notify, so a test that wakes sees the time at which this round
      // ended.
      clock.advance(50ms);
      looped.notify();
    };
  }
  std::shared_ptr<NullAudioHost> host = std::make_shared<NullAudioHost>();
  testing::FakeClock clock;
  testing::Notifier looped;
  DevTestOptions options;
  std::atomic<bool> feed{true};
};

TEST(DevTestMicTest, MetersTheMicrophoneAndStopsToZero) {
  MicFixture f;
  auto t = devtest_mic_start(f.host, "Missing Mic", f.options);
  ASSERT_TRUE(t);
  EXPECT_EQ((*t)->device_name(), "Headset Mic");
  // The input is a constant 0.5, but the level need not get there in one round. The test waits for
  // 0.4 and then checks that the level has not gone above the input.
  ASSERT_TRUE(f.looped.wait([&] { return (*t)->level() >= 0.4f; }));
  EXPECT_LE((*t)->level(), 0.5f);
  // Resets the handle inside the result while the fixture that its hook points into is still
  // alive.
  t->reset();
}

TEST(DevTestMicTest, EndsByItselfAfterTwoMinutes) {
  MicFixture f;
  // Read before the start, because the meter thread moves this clock from its first round on.
  const auto start = f.clock.now();
  auto t = devtest_mic_start(f.host, "", f.options);
  ASSERT_TRUE(t);
  // The fake clock runs 50 ms per loop: 2400 loops to the limit, metering the
  // whole time; then the thread stops the stream and sets level 0.
  ASSERT_TRUE(f.looped.wait([&] { return f.clock.now() - start >= std::chrono::seconds(120); }));
  // Nothing wakes the test once the thread has no more rounds: its last
  // steps take no time, so a short spin sees them.
  const auto bound = std::chrono::steady_clock::now() + testing::kWaitBound;
  while ((*t)->level() != 0.0f && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
  // The spin is bounded by the real clock, since the fake one no longer moves. If the bound runs
  // out, this check reports it.
  EXPECT_EQ((*t)->level(), 0.0f);
  EXPECT_EQ(f.clock.now() - start, std::chrono::seconds(120));  // no round after the limit
}

// Errors met while the microphone is being opened come back as the result of the start call
// itself.
TEST(DevTestMicTest, FailureTexts) {
  {
    NullAudioHost empty;
    auto r = devtest_mic_start(std::make_shared<NullAudioHost>(), "", {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No microphone found");
  }
  {
    auto host = std::make_shared<NullAudioHost>();
    auto s = platform::null_device("Mic", AudioDirection::kInput, {48000, 1, SampleFormat::kF32});
    s.start_fails = true;
    host->add_device(s);
    auto r = devtest_mic_start(host, "", {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the device associated with the stream is no longer available");
  }
  {
    auto host = std::make_shared<NullAudioHost>();
    // The format comes from the device's own configuration, not from the caller, so the device
    // alone can cause this failure.
    host->add_device(platform::null_device("Mic", AudioDirection::kInput, {48000, 1, SampleFormat::kI32}));
    auto r = devtest_mic_start(host, "", {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "unsupported sample format i32");
  }
}

// A host whose device hangs while its configuration is read.
class HangingHost final : public platform::AudioHost {
 public:
  // Gives its name and directions at once, so a start gets past choosing the device and blocks
  // only in default_config.
  class Device final : public platform::AudioDevice {
   public:
    explicit Device(std::shared_future<void> gate) : gate_(std::move(gate)) {}
    std::optional<std::string> name() const override { return "Stuck Mic"; }
    bool supports(AudioDirection) const override { return true; }
    Result<StreamConfig, AudioError> default_config(AudioDirection) const override {
      gate_.wait();
      // Once the gate opens the caller gets an error, so a late start has no configuration to open
      // a stream with.
      return AudioError{AudioErrorKind::kDeviceNotAvailable, ""};
    }

   private:
    // A shared_future can be copied from host to device, and the copy keeps the shared state alive
    // after the test's promise is gone.
    std::shared_future<void> gate_;
  };
  explicit HangingHost(std::shared_future<void> gate) : device_(std::make_shared<Device>(gate)) {}
  Result<std::vector<std::shared_ptr<platform::AudioDevice>>, AudioError> devices(AudioDirection) override {
    return std::vector<std::shared_ptr<platform::AudioDevice>>{device_};
  }
  std::shared_ptr<platform::AudioDevice> default_device(AudioDirection) override { return device_; }
  Result<std::unique_ptr<platform::AudioStream>, AudioError> open_stream(platform::AudioDevice&, AudioDirection,
                                                                         const StreamConfig&, platform::DataCallback,
                                                                         platform::ErrorCallback) override {
    return AudioError{AudioErrorKind::kDeviceNotAvailable, ""};
  }

 private:
  std::shared_ptr<Device> device_;
};

TEST(DevTestMicTest, AMicrophoneThatNeverStartsTimesOut) {
  std::promise<void> gate;
  auto host = std::make_shared<HangingHost>(gate.get_future().share());
  DevTestOptions o;
  // This wait is in real time, so it is kept short. The device cannot answer before the gate
  // opens, so the timeout is sure to come first.
  o.start_timeout = 20ms;
  auto r = devtest_mic_start(host, "", o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the microphone did not start");
  gate.set_value();  // the thread then ends by itself
}

}  // namespace
}  // namespace hv::audio
