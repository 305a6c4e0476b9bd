/*
 * Tests the program mix from the inside out: the decision on a DAW source, a single input queue,
 * one mixer step, rounds on a fake clock, and the mix on its own thread. Sound pushed into the
 * inputs is mixed and limited by a step, which also returns an encoded message when told to send;
 * rounds pass such messages to the sink. Room and capture state come in through separate calls and
 * decide what a round sends. Up to the thread tests, time is simulated and block counts stand for
 * durations; those last tests wait on real time.
 */
#include "desktop/audio/program_mix.h"

#include <gtest/gtest.h>
#include <opus.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "desktop/audio/sound_frame.h"
#include "desktop/records/media_header.h"
#include "testing/fake_clock.h"
#include "testing/alloc/no_alloc.h"

namespace hv::audio {
namespace {

using namespace std::chrono_literals;
using enum DawCaptureState;
using enum DawSender;

std::vector<float> stereo(size_t frames, float value) { return std::vector<float>(2 * frames, value); }

TEST(ProgramDecide, FollowsTheTableInOrder) {
  // A room that passes every early check, so that the rows built from it differ only in the
  // sender, the local capture state, `deaf` and `arriving`.
  const ProgramRoom watched{.connected = true, .host = true, .watchers = 2, .unwatchable = false, .daw_sender = kMe};
  auto with = [&](DawSender sender) {
    ProgramRoom r = watched;
    r.daw_sender = sender;
    return r;
  };
  struct Case {
    ProgramRoom room;
    DawCaptureState local;
    // `deaf` says that a running capture delivers only silence although the DAW plays; `arriving`
    // says that the relay copy is coming in.
    bool deaf, arriving;
    ProgramOutcome want;
  };
  using enum DawSource;
  // Earlier conditions win: the first row is refused as not connected although capture runs and
  // the relay copy arrives. The relay copy replaces a deaf or unavailable capture when the sender
  // is `kMe`; with `kUnknown` the same states give no source, even while a copy arrives.
  const Case cases[] = {
      {{}, kCapturing, false, true, {kNone, false, false, false, "not connected"}},
      {{.connected = true, .watchers = 2}, kCapturing, false, false, {kNone, false, false, false, "not the host"}},
      {{.connected = true, .host = true, .watchers = 2, .unwatchable = true}, kCapturing, false, false,
       {kNone, false, false, false, "this room can't be watched"}},
      {{.connected = true, .host = true, .watchers = 0}, kCapturing, false, false,
       {kNone, false, false, false, "nobody is watching"}},
      {with(kNobody), kCapturing, false, false,
       {kNone, true, false, false, "voices and sounds (no DAW audio in the session)"}},
      {with(kOther), kCapturing, false, true,
       {kNone, false, false, false, "the DAW audio comes from another account - viewers get the room mix"}},
      {with(kMe), kCapturing, false, false, {kLocal, true, true, false, "DAW, voices and sounds"}},
      {with(kUnknown), kCovered, false, false,
       {kLocal, true, true, false, "DAW (in your shared sound), voices and sounds"}},
      {with(kUnknown), kCapturing, true, true,
       {kNone, false, true, false, "the DAW's sound can't be captured (ASIO?) - viewers get the room mix"}},
      {with(kUnknown), kUnavailable, false, true,
       {kNone, false, true, false, "no DAW app found - viewers get the room mix"}},
      {with(kMe), kStarting, false, true, {kNone, false, true, false, "starting"}},
      {with(kUnknown), kIdle, false, false, {kNone, false, true, false, "starting"}},
      {with(kMe), kCovered, true, true,
       {kRelay, true, true, true, "DAW (relay copy - the local capture hears nothing, ASIO?), voices and sounds"}},
      {with(kMe), kUnavailable, false, true,
       {kRelay, true, true, true, "DAW (relay copy - it can't be captured here), voices and sounds"}},
      {with(kMe), kUnavailable, false, false,
       {kNone, false, true, true, "waiting for the relay copy of your DAW - viewers get the room mix"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(program_decide(c.room, c.local, c.deaf, c.arriving), c.want) << c.want.note;
}

TEST(ProgramInput, StartsAtItsMarkAndTrimsBack) {
  testing::FakeClock clock;
  // The marks are frames, while `queued()` counts interleaved values, twice as many. At 48 kHz,
  // 1920 frames are 40 ms, both the start mark and the length a trim cuts back to; 5760 frames are
  // 120 ms, the trim mark.
  ProgramInput input(1920, 5760, clock);
  std::vector<float> out(1920);
  input.push_sounds(stereo(960, 0.5f));
  EXPECT_EQ(input.queued(), 0u) << "disabled inputs take nothing";
  input.enable(true);
  input.push_sounds(stereo(960, 0.5f));
  EXPECT_EQ(input.pull(out, 1.0f), 0.0f) << "960 frames are below the start mark";
  input.push_sounds(stereo(960, 0.5f));
  // The second push reaches the start mark of 1920 frames, so this pull delivers a block and
  // returns its peak. The 960 frames it leaves are below the mark, but a started input keeps
  // playing.
  EXPECT_EQ(input.pull(out, 1.0f), 0.5f);
  EXPECT_EQ(out[0], 0.5f);

  // 6000 frames at a pull: cut back to 1920 before the block is taken.
  input.push_sounds(stereo(6000 - 960, 0.25f));
  ASSERT_EQ(input.queued(), 12000u);
  input.pull(out, 1.0f);
  // 6000 frames exceed the trim mark of 5760, so the queue drops to 1920 frames, or 3840 values,
  // and the pull then takes 1920 values.
  EXPECT_EQ(input.queued(), 2 * 1920u - 1920u);
  // Above twice the trim mark with nobody pulling: cut back at the push.
  input.push_sounds(stereo(11521, 0.25f));
  // The 960 frames left over plus 11521 new ones make 12481, above twice the trim mark, 11520.
  // This bounds the queue even if nothing ever pulls.
  EXPECT_EQ(input.queued(), 2 * 1920u);
  input.push_sounds(std::vector<float>(3, 0.25f));
  EXPECT_EQ(input.queued(), 2 * 1920u + 2) << "an odd block loses its last value";

  // Every push so far happened at the same fake instant, so the age equals this advance exactly.
  clock.advance(30ms);
  EXPECT_EQ(input.age(), 30ms);
  // Disabling clears the age along with the queue, so an input that was switched off cannot pass
  // for one that recently received sound.
  input.enable(false);
  EXPECT_EQ(input.queued(), 0u);
  EXPECT_EQ(input.age(), std::nullopt);
}

TEST(ProgramInput, RelayCopyMarksAndRunningDry) {
  testing::FakeClock clock;
  ProgramInput input(4800, 19200, clock);
  input.enable(true);
  // 20000 frames lie above the trim mark of 19200 but below twice that, so the push keeps them all
  // and the pull does the trimming: 4800 frames are 9600 values, less the 1920 taken.
  input.push_sounds(stereo(20000, 0.1f));
  std::vector<float> out(1920, 1.0f);
  input.pull(out, 1.0f);
  EXPECT_EQ(input.queued(), 2 * 4800u - 1920u);
  // Draining: the last partial block leaves the rest of the output untouched,
  // and the input waits for its start mark again.
  std::vector<float> rest(2 * 4800, 0.0f);
  input.pull(rest, 1.0f);
  // 7680 values are left for a request of 9600, so index 7679 is the last one written and 7680
  // still holds its initial zero.
  EXPECT_FLOAT_EQ(rest[2 * 4800 - 1920 - 1], 0.1f);
  EXPECT_EQ(rest[2 * 4800 - 1920], 0.0f);
  input.push_sounds(stereo(960, 0.1f));
  EXPECT_EQ(input.pull(out, 1.0f), 0.0f);
}

TEST(ProgramInput, VoicesAreDoubledAndNotANumberNeverWinsThePeak) {
  testing::FakeClock clock;
  // A start mark of two frames lets the three voice samples below play at once.
  ProgramInput input(2, 5760, clock);
  input.enable(true);
  // The NaN sits between two real samples, so it could spoil both a peak already found and one
  // still to come. The expected 0.75 comes from the negative sample: the peak is taken over
  // magnitudes.
  const float mono[] = {0.5f, std::nanf(""), -0.75f};
  input.push_voices(mono);
  std::vector<float> out(6);
  EXPECT_EQ(input.pull(out, 1.0f), 0.75f);
  EXPECT_EQ(out[0], 0.5f);
  EXPECT_EQ(out[1], 0.5f);
  EXPECT_EQ(out[5], -0.75f);
}

// The mixer with its six inputs, all enabled.
struct StepFixture {
  StepFixture() {
    for (size_t k = 0; k < kProgramInputs; ++k) {
      // The relay copy gets deeper marks than the other inputs, 100 ms to start and 400 ms to trim
      // against 40 and 120 ms.
      inputs[k] = std::make_shared<ProgramInput>(k == kProgramDawRelay ? 4800 : 1920,
                                                 k == kProgramDawRelay ? 19200 : 5760, clock);
      inputs[k]->enable(true);
    }
    // A fixed id makes the stream id predictable: the first stream carries 0x1235, one above this
    // value.
    mixer.random_id = [] { return 0x1234u; };
  }
  // Declared before the inputs and so destroyed after them; they keep referring to the clock to
  // tell their age.
  testing::FakeClock clock;
  ProgramInputSet inputs;
  ProgramMixer mixer = program_mixer_new();
};

TEST(ProgramStep, LimitsASquareWaveToTheCeilingAndRecovers) {
  StepFixture f;
  std::vector<float> square(1920);
  // Each sign lasts 96 values, or 48 frames, which makes a 500 Hz square wave. A block holds 20
  // such runs, an even number, so consecutive blocks join without a break.
  for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 96) % 2 ? 1.0f : -1.0f;
  float peak = 0;
  for (int i = 0; i < 50; ++i) {
    f.inputs[kProgramRoomSound]->push_sounds(square);
    program_step(f.mixer, f.inputs, {});
    // The first steps are left out of the peak: the input has not reached its start mark on the
    // first, and the limiter needs a moment to settle.
    if (i > 2) for (float x : f.mixer.mix) peak = std::max(peak, std::fabs(x));
  }
  EXPECT_NEAR(peak, kProgramCeiling, 1e-6);
  EXPECT_NEAR(-20 * std::log10(f.mixer.gain), 1.0, 1e-4);
  // Silence: the gain returns towards 1 with a time constant near 150 ms.
  for (int i = 0; i < 8; ++i) program_step(f.mixer, f.inputs, {});  // the queue drains, 160 ms
  float g0 = f.mixer.gain;
  for (int i = 0; i < 7; ++i) program_step(f.mixer, f.inputs, {});  // 140 ms
  // Compares the distances to full gain, so the result does not depend on how far the gain had
  // already recovered at `g0`. exp(-140 / 150) is about 0.39.
  const double remaining = (1.0 - f.mixer.gain) / (1.0 - g0);
  EXPECT_NEAR(remaining, std::exp(-140.0 / 150.0), 0.01);
}

TEST(ProgramStep, DeafAfterEightSecondsOfSilenceWhileTheDawPlays) {
  StepFixture f;
  auto steps = [&](int n, float level, bool playing) {
    for (int i = 0; i < n; ++i) {
      // One block goes in and one comes out per step, but the first step only primes the input.
      // From then on the mixer hears each block one step after it was pushed.
      f.inputs[kProgramDawLocal]->push_sounds(stereo(960, level));
      program_step(f.mixer, f.inputs, {.capturing = true, .daw_playing = playing});
    }
  };
  steps(1000, 0.0f, false);
  EXPECT_FALSE(f.mixer.deaf) << "silence does not count while the DAW does not play";
  // 0.00005 is about -86 dB, which has to count as silence although it is not zero. 399 blocks
  // make 7980 ms, one block short of the limit.
  steps(399, 0.00005f, true);
  EXPECT_FALSE(f.mixer.deaf);
  steps(1, 0.0f, true);  // the 400th block of 20 ms: 8000 ms
  EXPECT_TRUE(f.mixer.deaf);
  // The first of these steps still takes the silent block left in the queue. The 20 steps up to
  // the next check therefore deliver 19 blocks of signal, 380 ms, and one more completes 400 ms.
  steps(2, 0.5f, true);  // the input primes, then 19 blocks of signal
  steps(18, 0.5f, true);
  EXPECT_TRUE(f.mixer.deaf);
  steps(1, 0.5f, true);
  EXPECT_FALSE(f.mixer.deaf) << "400 ms of signal";
}

TEST(ProgramStep, MessagesStartAStreamAndKeepThePositionThroughSkips) {
  StepFixture f;
  int error = 0;
  OpusDecoder* decoder = opus_decoder_create(48000, 2, &error);
  ASSERT_EQ(error, OPUS_OK);
  std::vector<float> pcm(1920);
  for (int i = 0; i < 6; ++i) {
    // The first push stays below the start mark, yet that step must already return a message: a
    // sending mix does not wait for its inputs.
    f.inputs[kProgramVoices]->push_sounds(stereo(960, 0.2f));
    if (i == 3) program_skip_blocks(f.mixer, 7);
    const auto message = program_step(f.mixer, f.inputs, {.sending = true, .now_us = 777});
    ASSERT_TRUE(message);
    const auto head = records::media_header_parse(*message);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->kind, records::MediaKind::kProgramAudio);
    EXPECT_EQ(head->sent_us, 777u);
    const auto frame = sound_frame_parse(records::media_body(*message));
    ASSERT_TRUE(frame);
    // Skipped blocks leave a hole in the numbering, giving 0, 1, 2, 10, 11, 12. The sample
    // position follows it, so the fourth message starts at 10 * 960 = 9600.
    const uint32_t seq = i < 3 ? i : i + 7;
    EXPECT_EQ(head->seq, seq);
    EXPECT_EQ(frame->header.sequence, seq);
    EXPECT_EQ(frame->header.sample_position, uint64_t{seq} * 960);
    EXPECT_EQ(frame->header.flags, seq == 0 ? 1 : 0);
    EXPECT_EQ(frame->header.stream_id, 0x1235u);
    EXPECT_EQ(frame->header.codec, CodecId::kOpus);
    // Opus returns the samples per channel, so 960 confirms a full 20 ms block. One decoder takes
    // all messages in order, as a listener would.
    EXPECT_EQ(opus_decode_float(decoder, frame->codec_frame.data(), static_cast<opus_int32>(frame->codec_frame.size()),
                                pcm.data(), 960, 0),
              960);
  }
  opus_decoder_destroy(decoder);
  // Not sending stops the stream; the next one starts again at 0.
  EXPECT_FALSE(program_step(f.mixer, f.inputs, {}));
  const auto message = program_step(f.mixer, f.inputs, {.sending = true});
  ASSERT_TRUE(message);
  EXPECT_EQ(sound_frame_parse(records::media_body(*message))->header.sequence, 0u);
}

// The mix driven round by round on a fake clock, as "hv-program" runs it.
struct RoundsFixture {
  RoundsFixture()
      : mix([this](ByteSpan m) {
          // Counted even when the message is not stored, so a test can turn storing off and still
          // see how many went out.
          ++count;
          if (keep) sent.emplace_back(m.begin(), m.end());
        }, clock) {}
  // Runs rounds for `d` of fake time.
  void run(Clock::Duration d) {
    const Clock::TimePoint end = clock.now() + d;
    while (clock.now() < end) {
      const Clock::Duration wait = rounds.round(mix);
      // A round that asks for no wait still moves the clock by 1 ms; otherwise this loop would
      // never reach `end`.
      clock.advance(wait > Clock::Duration::zero() ? wait : 1ms);
    }
  }
  // The clock and the sink's fields are declared before `mix`, so they exist when it is built and
  // outlive it.
  testing::FakeClock clock;
  std::vector<Bytes> sent;
  size_t count = 0;
  bool keep = true;
  ProgramMix mix;
  ProgramRounds rounds;
};

TEST(ProgramRounds, SendsFiftyBlocksASecondAndTheRateFallsAfterwards) {
  RoundsFixture f;
  f.run(100ms);
  EXPECT_TRUE(f.sent.empty());
  EXPECT_FALSE(f.mix.inputs()[kProgramVoices]->enabled()) << "idle rounds keep every input off";
  program_update_inputs(f.mix, {.connected = true, .host = true, .watchers = 1, .daw_sender = kNobody});
  f.run(1s);
  // Nothing was pushed into any input, so these are silent blocks: sending depends on the room,
  // not on there being sound. One second holds 50 blocks of 20 ms, give or take one at the edge.
  EXPECT_NEAR(static_cast<double>(f.sent.size()), 50, 1);
  ProgramStatus st = program_status(f.mix);
  EXPECT_TRUE(st.sending);
  EXPECT_EQ(st.frames, f.sent.size());
  EXPECT_GT(st.kbps, 0u);
  EXPECT_EQ(st.note, "voices and sounds (no DAW audio in the session)");

  // The DAW is mine and cannot be captured: active but not sending, so the
  // rate drains within 2 s while the frame count stays.
  program_update_inputs(f.mix, {.connected = true, .host = true, .watchers = 1, .daw_sender = kMe});
  program_set_daw_capture_state(f.mix, kUnavailable);
  const size_t before = f.sent.size();
  f.run(2020ms);
  st = program_status(f.mix);
  EXPECT_EQ(f.sent.size(), before);
  EXPECT_EQ(st.kbps, 0u);
  EXPECT_EQ(st.frames, before);
  EXPECT_EQ(st.note, "waiting for the relay copy of your DAW - viewers get the room mix");
  // Both stay set although nothing is being sent, so neither may be used to tell whether blocks go
  // out.
  EXPECT_TRUE(program_flag(f.mix));
  EXPECT_TRUE(program_wants_daw_capture(f.mix));

  // The relay copy arrives: the mix goes out with it.
  const auto block = stereo(960, 0.1f);
  for (int i = 0; i < 10; ++i) {
    // Each push is followed by 20 ms of rounds, so the copy arrives at the pace of live sound and
    // not in a single burst.
    f.mix.inputs()[kProgramDawRelay]->push_sounds(block);
    f.run(20ms);
  }
  st = program_status(f.mix);
  EXPECT_TRUE(st.relay_arriving);
  EXPECT_EQ(st.daw_source, DawSource::kRelay);
  EXPECT_EQ(st.note, "DAW (relay copy - it can't be captured here), voices and sounds");
  EXPECT_GT(f.sent.size(), before);
}

TEST(ProgramRounds, LimitDbAndNoAllocationOnceRunning) {
  RoundsFixture f;
  program_update_inputs(f.mix, {.connected = true, .host = true, .watchers = 1, .daw_sender = kNobody});
  std::vector<float> loud(1920, 1.0f);
  f.run(100ms);
  // Storing a message allocates, so it is turned off before the guard starts. The rounds above let
  // the mix make its one-time allocations first.
  f.keep = false;
  testing::NoAllocScope no_alloc;
  for (int i = 0; i < 100; ++i) {
    f.mix.inputs()[kProgramOwnSound]->push_sounds(loud);
    f.mix.inputs()[kProgramVoices]->push_voices(std::span<const float>(loud).first(960));
    f.clock.advance(20ms);
    (void)f.rounds.round(f.mix);
  }
  EXPECT_EQ(no_alloc.count(), 0u);
  EXPECT_GE(f.count, 99u);
  // Two full-scale inputs add up to 2, so the limiter must settle at ceiling / 2. With the ceiling
  // 1 dB below full scale, that is about 7 dB of reduction.
  EXPECT_NEAR(program_status(f.mix).limit_db, -20 * std::log10(kProgramCeiling / 2.0f), 0.05);
}

TEST(ProgramThread, AHaltedMixNeverCallsItsSinkAgain) {
  // A sending mix on its own thread; once halted, its sink may die with the caller.
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto mix = program_start([calls](ByteSpan) { ++*calls; }, SystemClock::instance());
  program_update_inputs(*mix, {.connected = true, .host = true, .watchers = 1, .daw_sender = kNobody});
  // Polls for at most about a second. The assertion after it ensures that the mix was really
  // sending, or the halt would prove nothing.
  for (int i = 0; i < 200 && calls->load() == 0; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_GT(calls->load(), 0);
  program_halt(*mix);
  // Read only after the halt has returned: a sink call still running then would raise the count
  // later and fail the test. The 60 ms wait covers three block periods.
  const int after = calls->load();
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(calls->load(), after);
}

TEST(ProgramThread, DroppingTheMixEndsItsThreadBeforeReturning) {
  // The sink's captures die with the mix, on the dropping thread: no round
  // in flight on "hv-program" may keep the mix alive past the reset.
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(run);
    auto calls = std::make_shared<std::atomic<int>>(0);
    // Observes the counter without keeping it alive. Once `calls` is reset below, only the sink's
    // copy holds it, so expiry shows that the sink has been destroyed.
    const std::weak_ptr<std::atomic<int>> watched = calls;
    auto mix = program_start([calls](ByteSpan) { ++*calls; }, SystemClock::instance());
    program_update_inputs(*mix, {.connected = true, .host = true, .watchers = 1, .daw_sender = kNobody});
    for (int i = 0; i < 200 && calls->load() == 0; ++i) std::this_thread::sleep_for(1ms);
    calls.reset();
    // The check follows immediately, without a wait, so the thread must have ended inside this
    // reset. Repeating it 20 times varies where in a round the drop falls.
    mix.reset();
    EXPECT_TRUE(watched.expired());
  }
}

}  // namespace
}  // namespace hv::audio
