/*
 * Drives the null audio host the way an application would, and round-trips a WAV file through a
 * temporary folder. A device is described by a spec and added to the host, a stream is opened on
 * it with a data callback and an error callback, and then started. Except under real-time pacing,
 * sound moves only when the test pumps the stream, which it finds by device name. Input callbacks
 * see the spec's samples, and what output callbacks write is read back as floats with recorded().
 */
#include "platform/audio/null_audio_host.h"

#include <gtest/gtest.h>

#include "platform/audio/wav_file.h"
#include "testing/notifier.h"
#include "testing/temp_dir.h"

namespace hv::platform {
namespace {

// Four frames per buffer keep the expected sizes small enough to work out by hand: one pump moves
// 4 frames, which is 8 values in stereo.
NullDeviceSpec device(std::string name, AudioDirection dir, StreamConfig config) {
  NullDeviceSpec s = null_device(std::move(name), dir, config);
  s.buffer_frames = 4;
  return s;
}

TEST(NullAudioHostTest, EnumeratesByDirectionWithFirstAsDefault) {
  NullAudioHost host;
  host.add_device(device("Mic A", AudioDirection::kInput, {}));
  host.add_device(device("Speakers", AudioDirection::kOutput, {}));
  host.add_device(device("Mic B", AudioDirection::kInput, {}));
  auto inputs = host.devices(AudioDirection::kInput);
  ASSERT_TRUE(inputs);
  ASSERT_EQ(inputs->size(), 2u);
  // Mic B was added third but is the second input: the list is filtered by direction and keeps the
  // order of adding.
  EXPECT_EQ(inputs->at(1)->name(), "Mic B");
  EXPECT_EQ(host.default_device(AudioDirection::kInput)->name(), "Mic A");
  host.set_default(AudioDirection::kInput, "");
  EXPECT_EQ(host.default_device(AudioDirection::kInput), nullptr);
  host.set_enumeration_fails(true);
  // A failed enumeration is an error result, unlike a host with no devices left, which gives an
  // empty list.
  EXPECT_FALSE(host.devices(AudioDirection::kOutput));
}

TEST(NullAudioHostTest, InputPlaysSourceAndOutputRecordsSixteenBit) {
  NullAudioHost host;
  auto mic = device("Mic", AudioDirection::kInput, {16000, 2, SampleFormat::kI16});
  // Two stereo frames, half of what one 4-frame buffer asks for, so the second half of the buffer
  // shows what follows the end of the source.
  mic.input = {0.5f, -0.5f, 1.0f, -1.0f};
  host.add_device(mic);
  host.add_device(device("Out", AudioDirection::kOutput, {44100, 1, SampleFormat::kI16}));

  std::vector<int16_t> got;
  auto in_dev = host.default_device(AudioDirection::kInput);
  auto in = host.open_stream(*in_dev, AudioDirection::kInput, mic.config,
                             [&](const SampleBuffer& b) { got.assign(b.i16().begin(), b.i16().end()); }, {});
  ASSERT_TRUE(in);
  ASSERT_TRUE((*in)->start());
  host.stream_of("Mic")->pump();
  // One pump is 4 frames of 2 channels, so 8 values. Floats are scaled by 32767 and cut toward
  // zero: 0.5 gives 16383.5, hence 16383, and -1.0 gives -32767.
  ASSERT_EQ(got.size(), 8u);
  EXPECT_EQ(got[0], 16383);
  EXPECT_EQ(got[3], -32767);
  EXPECT_EQ(got[4], 0);  // past the end of the recording

  auto out_dev = host.default_device(AudioDirection::kOutput);
  auto out = host.open_stream(*out_dev, AudioDirection::kOutput, {44100, 1, SampleFormat::kI16},
                              [](const SampleBuffer& b) {
                                for (auto& s : b.i16()) s = -16384;
                              },
                              {});
  ASSERT_TRUE(out);
  ASSERT_TRUE((*out)->start());
  host.stream_of("Out")->pump(2);
  // Two pumps of 4 mono frames make 8 values. On the way back the divisor is 32768, so -16384 is
  // exactly -0.5 and can be compared without a tolerance.
  EXPECT_EQ(host.stream_of("Out")->recorded(), std::vector<float>(8, -0.5f));
}

// A bounded record holds exactly the newest frames, across the trim at
// twice the limit and between trims, whole frames of every channel.
TEST(NullAudioHostTest, BoundedOutputKeepsItsLastFrames) {
  // With 4 frames a pump and a limit of 6, one pump stays under the limit, two pass it with 8
  // frames, three reach 12, twice the limit, and the last two cases go on beyond that.
  const struct { size_t pumps; size_t want_frames; } kCases[] = {
      {1, 4}, {2, 6}, {3, 6}, {4, 6}, {7, 6},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pumps);
    NullAudioHost host;
    NullDeviceSpec spec = device("Out", AudioDirection::kOutput, {48000, 2, SampleFormat::kF32});
    spec.record_frames = 6;
    host.add_device(spec);
    // Counts up across callbacks, so each value equals its index in everything played so far and a
    // lost, repeated or shifted frame shows in the comparison.
    float next = 0;
    auto out = host.open_stream(*host.default_device(AudioDirection::kOutput), AudioDirection::kOutput, spec.config,
                                [&](const SampleBuffer& b) {
                                  for (auto& x : b.f32()) x = next++;
                                },
                                {});
    ASSERT_TRUE(out);
    ASSERT_TRUE((*out)->start());
    host.stream_of("Out")->pump(c.pumps);
    std::vector<float> want;
    // Indexes count values, not frames, hence the factor 2 for stereo. For 2 pumps and 6 frames, i
    // runs from 2 * (8 - 6) = 4 to 15, the last 12 of 16 values.
    for (size_t i = 2 * (4 * c.pumps - c.want_frames); i < 2 * 4 * c.pumps; ++i) want.push_back(float(i));
    // Without an argument the whole record is returned. An argument counts frames, so recorded(3)
    // is the last 6 values.
    EXPECT_EQ(host.stream_of("Out")->recorded(), want);
    // A shorter tail of it, and a longer ask than the record holds.
    EXPECT_EQ(host.stream_of("Out")->recorded(3), std::vector<float>(want.end() - 6, want.end()));
    EXPECT_EQ(host.stream_of("Out")->recorded(7), want);
  }
}

TEST(NullAudioHostTest, LosingADeviceReportsItAndStopsCallbacks) {
  NullAudioHost host;
  host.add_device(device("USB Mic", AudioDirection::kInput, {}));
  std::optional<AudioError> error;
  int calls = 0;
  auto dev = host.default_device(AudioDirection::kInput);
  auto s = host.open_stream(*dev, AudioDirection::kInput, {}, [&](const SampleBuffer&) { ++calls; },
                            [&](const AudioError& e) { error = e; });
  ASSERT_TRUE(s);
  ASSERT_TRUE((*s)->start());
  host.lose_device("USB Mic");
  // Checked right after lose_device, so the error callback must have run by the time that call
  // returns.
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, AudioErrorKind::kDeviceNotAvailable);
  EXPECT_TRUE(host.devices(AudioDirection::kInput)->empty());
  // The stream can still be looked up by name after its device has left the list, and pumping it
  // must be harmless and silent.
  host.stream_of("USB Mic")->pump(3);
  EXPECT_EQ(calls, 0);
}

TEST(NullAudioHostTest, RefusesUnsupportedFormatsAndFailedStarts) {
  NullAudioHost host;
  auto spec = device("Odd", AudioDirection::kOutput, {48000, 2, SampleFormat::kI32});
  spec.start_fails = true;
  host.add_device(spec);
  auto dev = host.default_device(AudioDirection::kOutput);
  // Refused although the format is the one in the device's own spec: 32-bit integer samples are
  // not accepted here, while the same device opens with floats below.
  auto bad = host.open_stream(*dev, AudioDirection::kOutput, spec.config, [](const SampleBuffer&) {}, {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "The requested stream configuration is not supported by the device.");
  auto s = host.open_stream(*dev, AudioDirection::kOutput, {48000, 2, SampleFormat::kF32},
                            [](const SampleBuffer&) {}, {});
  // start_fails does not affect opening. The failure appears only at start(), so callers have to
  // check both results.
  ASSERT_TRUE(s);
  auto st = (*s)->start();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "the device associated with the stream is no longer available");
}

TEST(NullAudioHostTest, RealTimePacingRunsFasterThanRealTime) {
  NullAudioHost host(NullAudioHost::Pacing::kRealTime, 50.0);
  auto spec = device("Out", AudioDirection::kOutput, {48000, 1, SampleFormat::kF32});
  // 480 frames at 48000 Hz are 10 ms of sound, so the 20 callbacks awaited below stand for 200 ms
  // of audio.
  spec.buffer_frames = 480;
  host.add_device(spec);
  // Atomic because the callback runs while the test thread waits. Both objects are declared before
  // the stream, so they outlive it and the references held by the callback stay valid.
  std::atomic<int> calls{0};
  testing::Notifier called;
  auto dev = host.default_device(AudioDirection::kOutput);
  auto s = host.open_stream(*dev, AudioDirection::kOutput, spec.config,
                            [&](const SampleBuffer&) {
                              // Counted before the notification, so a waiter woken by it already
                              // sees the new number.
                              ++calls;
                              called.notify();
                            },
                            {});
  ASSERT_TRUE(s);
  ASSERT_TRUE((*s)->start());
  ASSERT_TRUE(called.wait([&] { return calls >= 20; }));
  (*s)->stop();
  // Only a lower bound, since more callbacks may run between the end of the wait and stop().
  EXPECT_GE(calls.load(), 20);
}

TEST(WavFileTest, RoundTripsSixteenBit) {
  testing::TempDir dir;
  const std::string path = dir.path() / "t.wav";
  const std::vector<float> samples = {0.0f, 0.5f, -0.5f, 0.25f};
  ASSERT_TRUE(wav_write(path, 44100, 2, samples));
  auto wav = wav_read(path);
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->sample_rate, 44100u);
  EXPECT_EQ(wav->channels, 2u);
  ASSERT_EQ(wav->samples.size(), 4u);
  // One 16-bit step is about 0.00003, so the tolerance of 0.0001 allows for rounding but not for a
  // wrong scale or swapped channels.
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(wav->samples[i], samples[i], 1e-4);
  EXPECT_FALSE(wav_read(path + ".missing"));
}

}  // namespace
}  // namespace hv::platform
