/*
 * Follows a sound share from its inputs to the messages on the link. Most tests make a
 * SoundShareSender and call cycle themselves with invented times 20 ms apart, so numbering, rate
 * and levels come out exact and no second thread runs. Each cycle mixes the inputs, hands the
 * block to the program and sends an encoded frame if the link allows it. The tests that use
 * sound_share_start get a real sending thread instead, and wait on the fake link's notifier.
 */
#include "desktop/audio/sound_share.h"

#include <gtest/gtest.h>
#include <opus.h>

#include <cmath>
#include <mutex>
#include <numbers>

#include "desktop/audio/sound_frame.h"
#include "desktop/records/media_header.h"
#include "testing/alloc/no_alloc.h"
#include "testing/notifier.h"

namespace hv::audio {
namespace {

using namespace std::chrono_literals;

// The room as the share sees it: texts and media messages kept in order.
class FakeShareLink final : public SoundShareLink {
 public:
  void send_control(std::string_view text) override {
    {
      std::lock_guard lock(mu);
      control.emplace_back(text);
    }
    // Notified after the lock is released, because the waiting test takes the same mutex in its
    // condition.
    changed.notify();
  }
  void send_audio(ByteSpan message) noexcept override {
    {
      std::lock_guard lock(mu);
      ++num_audio;
      // With keep off a message is only counted, so copying it does not show up as an allocation.
      if (keep) audio.emplace_back(message.begin(), message.end());
    }
    changed.notify();
  }
  bool may_send_unsealed() noexcept override { return plain.load(); }

  // Guards control, audio and num_audio against a started share's thread. Tests that run the
  // cycles themselves read these without it, as everything happens on their own thread.
  std::mutex mu;
  std::vector<std::string> control;
  std::vector<Bytes> audio;
  size_t num_audio = 0;
  bool keep = true;
  std::atomic<bool> plain{true};
  testing::Notifier changed;
};

// What the program mix's input for the own sound was handed.
class FakeProgramInput final : public SoundBlockSink {
 public:
  // Needs no lock: the program is only passed to shares whose cycles the test runs itself.
  void push_sounds(std::span<const float> stereo) noexcept override {
    if (keep) blocks.emplace_back(stereo.begin(), stereo.end());
  }
  bool keep = true;
  std::vector<std::vector<float>> blocks;
};

std::vector<float> tone(double hz, size_t frames, float level) {
  std::vector<float> v(2 * frames);
  for (size_t i = 0; i < frames; ++i) {
    v[2 * i] = v[2 * i + 1] = level * static_cast<float>(std::sin(2 * std::numbers::pi * hz * i / 48000.0));
  }
  return v;
}

// Inputs have to be added before share() is called, since it passes on the list as it stands then.
struct Fixture {
  std::shared_ptr<FakeShareLink> link = std::make_shared<FakeShareLink>();
  std::shared_ptr<FakeProgramInput> program = std::make_shared<FakeProgramInput>();
  std::vector<std::shared_ptr<SoundInput>> inputs;

  std::shared_ptr<SoundShare> share(std::string_view name = "Synth") {
    // The clock always says 777, so the send time in the media header can be checked exactly.
    return std::make_shared<SoundShare>(SoundShareParams{
        .link = link, .inputs = inputs, .name = std::string(name), .sender_us = []() noexcept -> uint64_t { return 777; },
        .program = program});
  }
};

TEST(SoundShareTest, FramesAreNumberedFromZeroOnAnOddStreamAndDecode) {
  Fixture f;
  f.inputs.push_back(std::make_shared<SoundInput>(1.0f));
  const auto samples = tone(440, 960 * 5, 0.5f);
  // Five blocks are 100 ms, which fits the queue's 200 ms, so nothing is dropped and each cycle
  // finds its own block.
  sound_share_push(*f.inputs[0], samples);
  auto share = f.share();
  auto sender = SoundShareSender::create(*share);
  ASSERT_TRUE(sender.ok()) << sender.error();
  const Clock::TimePoint t0{};
  for (int i = 0; i < 5; ++i) (*sender)->cycle(t0 + i * 20ms);

  int error = 0;
  OpusDecoder* decoder = opus_decoder_create(48000, 2, &error);
  ASSERT_EQ(error, OPUS_OK);
  std::vector<float> decoded(1920);
  ASSERT_EQ(f.link->audio.size(), 5u);
  for (uint32_t seq = 0; seq < 5; ++seq) {
    SCOPED_TRACE(seq);
    const Bytes& m = f.link->audio[seq];
    const auto head = records::media_header_parse(m);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->kind, records::MediaKind::kSharedSound);
    EXPECT_EQ(head->seq, seq);
    EXPECT_EQ(head->flags, 0);
    EXPECT_EQ(head->peer, 0u);
    EXPECT_EQ(head->sent_us, 777u);
    // A message is a media header with a sound frame as its body. Both carry the sequence, and the
    // two must agree.
    const auto frame = sound_frame_parse(records::media_body(m));
    ASSERT_TRUE(frame);
    // The flag is set on the first frame of the stream alone, and the position moves on by 960
    // samples a frame.
    EXPECT_EQ(frame->header, (SoundFrameHeader{.codec = CodecId::kOpus,
                                               .flags = static_cast<uint8_t>(seq == 0 ? 1 : 0),
                                               .stream_id = (*sender)->stream_id(),
                                               .sequence = seq,
                                               .sample_position = seq * 960ull}));
    EXPECT_EQ(frame->header.stream_id % 2, 1u);
    EXPECT_EQ(opus_decode_float(decoder, frame->codec_frame.data(), static_cast<opus_int32>(frame->codec_frame.size()),
                                decoded.data(), 960, 0),
              960);
  }
  opus_decoder_destroy(decoder);
  // The program heard the unscaled mix, block for block.
  ASSERT_EQ(f.program->blocks.size(), 5u);
  // At gain 1 and level 0.5 the mix stays below the clip's knee of 0.7, so the block equals the
  // input exactly.
  EXPECT_EQ(f.program->blocks[0], std::vector<float>(samples.begin(), samples.begin() + 1920));
  EXPECT_EQ(sound_share_snapshot(*share).label, "Synth");
}

TEST(SoundShareTest, StatusCountsFramesRateAndLevels) {
  Fixture f;
  f.inputs.push_back(std::make_shared<SoundInput>(1.0f));
  f.inputs.push_back(std::make_shared<SoundInput>(2.0f));
  auto share = f.share();
  auto sender = SoundShareSender::create(*share);
  ASSERT_TRUE(sender.ok());
  sound_share_push(*f.inputs[0], tone(440, 960, 0.6f));
  // With its gain of 2 this input adds up to 1.2 to the other's 0.6, so the sum reaches about 1.8
  // before the clip.
  sound_share_push(*f.inputs[1], tone(660, 960, 0.6f));
  const Clock::TimePoint t0{};
  (*sender)->cycle(t0);
  // Gains 1 and 2 sum past the knee; the clip keeps the mix below full scale.
  float peak = 0;
  for (float x : f.program->blocks[0]) peak = std::max(peak, std::fabs(x));
  EXPECT_GT(peak, 0.9f);
  EXPECT_LE(peak, 1.0f);

  SoundShareStatus st = sound_share_snapshot(*share);
  EXPECT_EQ(st.frames, 1u);
  ASSERT_EQ(st.levels.size(), 2u);
  EXPECT_NEAR(st.levels[0], 0.6f, 0.01f);  // before the gain
  EXPECT_NEAR(st.levels[1], 0.6f, 0.01f);
  EXPECT_TRUE(st.sending);

  // The rate counts what went out in the last 2 s: after 100 more cycles
  // only the newest 2 s (an entry exactly 2 s old stays) are left.
  size_t bytes = 0;
  for (int i = 1; i <= 150; ++i) (*sender)->cycle(t0 + i * 20ms);
  // The last cycle is at 3000 ms, so the window reaches back to 1000 ms, which is cycle 50. Both
  // ends count, giving 101 messages.
  for (size_t i = 50; i <= 150; ++i) bytes += f.link->audio[i].size();
  st = sound_share_snapshot(*share);
  EXPECT_EQ(st.frames, 151u);
  // Bytes x 8 bits over 2 s and 1000 bits to the kilobit come to bytes / 250.
  EXPECT_EQ(st.kbps, bytes / 250);
  EXPECT_FALSE(st.tempo_detected);  // silence after the first block has no beat
  // The inputs have long run dry, and a level falls back to 0 instead of holding its last peak.
  EXPECT_EQ(st.levels, (std::vector<float>{0.0f, 0.0f}));
}

TEST(SoundShareTest, ProtectedRoomThatIsNotPlainGetsNoFramesButTheSequenceKeepsTime) {
  Fixture f;
  f.inputs.push_back(std::make_shared<SoundInput>(1.0f));
  auto share = f.share();
  auto sender = SoundShareSender::create(*share);
  ASSERT_TRUE(sender.ok());
  // Cycles 0 to 2 send nothing but still use up their numbers, so the first frame that goes out at
  // 60 ms is number 3 and the gap shows how much time passed.
  f.link->plain = false;
  for (int i = 0; i < 3; ++i) (*sender)->cycle(Clock::TimePoint{} + i * 20ms);
  EXPECT_TRUE(f.link->audio.empty());
  EXPECT_EQ(f.program->blocks.size(), 3u);  // the program is not sent by the share
  f.link->plain = true;
  (*sender)->cycle(Clock::TimePoint{} + 60ms);
  ASSERT_EQ(f.link->audio.size(), 1u);
  EXPECT_EQ(records::media_header_parse(f.link->audio[0])->seq, 3u);
}

TEST(SoundShareTest, StartAnnouncesSendsUntilStoppedAndStopsOnce) {
  Fixture f;
  f.inputs.push_back(std::make_shared<SoundInput>(1.0f));
  // The name is all spaces, so the announcement has to carry the default label.
  auto share = sound_share_start({.link = f.link, .inputs = f.inputs, .name = "   "});
  ASSERT_TRUE(f.link->changed.wait([&] {
    std::lock_guard lock(f.link->mu);
    return f.link->num_audio >= 3;
  }));
  sound_share_stop(*share);
  // A second stop must do nothing, which the single closing message in control confirms.
  sound_share_stop(*share);
  EXPECT_FALSE(sound_share_snapshot(*share).sending);
  std::lock_guard lock(f.link->mu);
  EXPECT_EQ(f.link->control, (std::vector<std::string>{R"({"label":"Computer sound","on":true,"t":"sound"})",
                                                       R"({"on":false,"t":"sound"})"}));
}

TEST(SoundShareTest, DroppingAStartedShareJoinsItsThread) {
  // Stopped or not, the share and what it holds (the link here) go with the
  // last reference, on the dropping thread; the thread keeps nothing alive.
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped);
    Fixture f;
    f.inputs.push_back(std::make_shared<SoundInput>(1.0f));
    auto share = sound_share_start({.link = f.link, .inputs = f.inputs, .name = "Synth"});
    ASSERT_TRUE(f.link->changed.wait([&] {
      std::lock_guard lock(f.link->mu);
      return f.link->num_audio >= 2;
    }));
    if (stopped) sound_share_stop(*share);
    share.reset();
    // Only the fixture's own reference may be left. It is read straight after the reset, so the
    // thread must have finished and the share let go of the link before reset returned.
    EXPECT_EQ(f.link.use_count(), 1);
  }
}

TEST(SoundShareTest, CyclesAllocateNothingOnceRunning) {
  Fixture f;
  // The fakes stop storing what they get, as their copies would be counted by the guard as well.
  f.link->keep = false;
  f.program->keep = false;
  f.inputs.push_back(std::make_shared<SoundInput>(1.0f));
  f.inputs.push_back(std::make_shared<SoundInput>(0.5f));
  auto share = f.share();
  auto sender = SoundShareSender::create(*share);
  ASSERT_TRUE(sender.ok());
  const auto block = tone(220, 960, 0.4f);
  Clock::TimePoint now{};
  (*sender)->cycle(now);
  testing::NoAllocScope no_alloc;
  // 120 cycles of 20 ms are 2.4 s, longer than the 2 s over which the rate is counted, so old
  // entries are also dropped under the guard.
  for (int i = 1; i <= 120; ++i) {  // past a tempo estimate and a full rate window
    sound_share_push(*f.inputs[0], block);
    sound_share_push(*f.inputs[1], block);
    (*sender)->cycle(now += 20ms);
  }
  EXPECT_EQ(no_alloc.count(), 0u);
  // The first cycle and the 120 measured ones. It shows that frames really went out while nothing
  // was allocated.
  EXPECT_EQ(f.link->num_audio, 121u);
}

}  // namespace
}  // namespace hv::audio
