/*
 * Drives the session's audio step, session_audio_tick, by hand and checks what it sends, plays,
 * ducks and passes to a translator. The fixture brings up a session as peer 2 beside peers 1 and
 * 3. Tests then feed microphone tones, packets from PeerVoice or dubbed clips, and read the
 * results from the output block, the link's sent messages, the receivers' target gains or
 * RecordingTranslator. Most steps run on the test's own thread, so the order of calls decides
 * which block sees which change. Room, receiver and translator state sit behind separate locks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <thread>

#include "base/media_clock.h"
#include "desktop/audio/voice_sender.h"
#include "desktop/records/media_header.h"
#include "desktop/session/src/audio_receive.h"
#include "desktop/session/tests/session_fixture.h"
#include "desktop/session/voice.h"
#include "testing/alloc/no_alloc.h"
#include "testing/notifier.h"

namespace hv::session {
namespace {

using namespace std::chrono_literals;
using audio::kVoiceFrame;
using nlohmann::json;

// The phase follows from the block number, so successive blocks join without a jump. With 960
// samples a block, block 1 starts 440 * 960 / 48000 = 8.8 cycles in.
std::array<float, kVoiceFrame> tone(uint64_t block, float amp = 0.3f) {
  std::array<float, kVoiceFrame> x;
  for (size_t i = 0; i < kVoiceFrame; ++i) {
    x[i] = amp * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(block * kVoiceFrame + i) / 48000.0f);
  }
  return x;
}

// Mean square of the samples, not a sum, so blocks of different length compare. A 0.3 tone gives
// about 0.045. The span must not be empty, as the sum is divided by its size.
float energy(std::span<const float> x) {
  double e = 0;
  for (float v : x) e += double{v} * v;
  return static_cast<float>(e / x.size());
}

// Records what the session hands its translator.
class RecordingTranslator : public Translator {
 public:
  bool send(TranslatorMsg msg) override {
    MutexLock lock(mu);
    msgs.push_back(std::move(msg));
    return true;
  }
  // Copies out the messages of one variant type in the order they were sent, so the result stays
  // valid while further messages arrive.
  template <class T>
  std::vector<T> of() {
    MutexLock lock(mu);
    std::vector<T> out;
    for (const auto& m : msgs) {
      if (const T* t = std::get_if<T>(&m)) out.push_back(*t);
    }
    return out;
  }
  Mutex mu;
  std::vector<TranslatorMsg> msgs GUARDED_BY(mu);
};

// Another member's voice, as packets of the real voice sender.
class PeerVoice {
 public:
  explicit PeerVoice(uint32_t peer) : peer_(peer), sender_(std::move(*audio::voice_sender_new(false, 32000))) {}
  // Builds a real packet and hands it straight to the receive path, with no link between. The peer
  // number is written into the parsed header, as that is how the session tells whose voice it is.
  // The block counter moves on with each call, so the tone runs on from packet to packet.
  void send_to(Session& s) {
    auto mic = tone(n_++);
    const std::array<float, kVoiceFrame> silence{};
    std::array<uint8_t, audio::kMaxVoicePacketLen> buf;
    const auto len = audio::voice_packet_build(*sender_, mic, silence, true, media_clock_us(), buf);
    ASSERT_TRUE(len);
    auto head = records::media_header_parse(ByteSpan(buf.data(), *len));
    ASSERT_TRUE(head);
    head->peer = peer_;
    session_voice_receive(s, *head, records::media_body(ByteSpan(buf.data(), *len)));
  }

 private:
  uint32_t peer_;
  std::unique_ptr<audio::VoiceSender> sender_;
  uint64_t n_ = 0;
};

class VoiceStepTest : public SessionTest {
 protected:
  // The voice sender is put in place before start(), so it is there for the first step. The
  // welcome makes this member peer 2 on connection 6, with leave to talk, and the last line
  // unmutes it: tests begin with an open microphone.
  void SetUp() override {
    {
      MutexLock lock(audio_->voice_tx->mu);
      audio_->voice_tx->sender = std::move(*audio::voice_sender_new(true, 32000));
    }
    start();
    welcome({{"peer", 2}, {"host", 1}, {"role", "owner"}, {"talk", true},
             {"peers", json::array({{{"peer", 1}, {"uid", 10}, {"conn", 5}},
                                    {{"peer", 2}, {"uid", 20}, {"conn", 6}, {"talk", true}},
                                    {{"peer", 3}, {"uid", 30}, {"conn", 7}}})}});
    set_room([](UiState& ui) { ui.muted = false; });
  }

  void set_room(const std::function<void(UiState&)>& f) {
    RoomLock lock(*s_);
    f(s_->room.ui);
  }
  // One step 20 ms after the last, with a tone on the microphone.
  std::array<float, 2 * kVoiceFrame> tick(const float* room_block = nullptr) {
    // The first half of the returned block holds the members' voices and the second half the
    // dubbed speech; the tests below read the halves apart.
    rt_.advance(20ms);
    auto mic = tone(n_++);
    std::array<float, 2 * kVoiceFrame> out;
    session_audio_tick(*s_, mic, room_block, out);
    return out;
  }
  // Drains the link, so each call returns just the voice packets sent since the last drain. Text
  // and other traffic taken out along the way is dropped.
  std::vector<Bytes> voice_sent() {
    std::vector<Bytes> out;
    for (auto& m : link_.take_sent()) {
      if (!m.text && m.traffic == relay::TrafficClass::kVoice) out.emplace_back(m.payload.begin(), m.payload.end());
    }
    return out;
  }
  // Null until the session has a receiver for that peer, which the tests bring about by sending it
  // a packet first.
  audio::VoiceReceiver* receiver(uint32_t peer) {
    MutexLock lock(audio_->voice_rx->mu);
    auto& r = audio_->voice_rx->table.receivers;
    auto it = r.find(peer);
    return it == r.end() ? nullptr : it->second.get();
  }

  void set_target(uint32_t peer, float gain) {
    MutexLock lock(audio_->voice_rx->mu);
    audio_->voice_rx->table.receivers.at(peer)->target_gain = gain;
  }

  uint64_t n_ = 0;
};

// The table pins the rule: the status must be live and the member allowed to talk, and then with
// push-to-talk the held key decides, even over mute; without it, mute decides.
TEST_F(VoiceStepTest, TalkRuleDecidesWhatIsSent) {
  const struct {
    const char* name;
    const char* status;
    bool can_talk, ptt, ptt_held, muted, sends;
  } kCases[] = {
      {"live and open", "live", true, false, false, false, true},
      {"muted", "live", true, false, false, true, false},
      {"may not talk", "live", false, false, false, false, false},
      {"push-to-talk not held, not muted", "live", true, true, false, false, false},
      {"push-to-talk held while muted", "live", true, true, true, true, true},
      {"reconnecting", "reconnecting", true, false, false, false, false},
  };
  // Lives outside the loop because the numbering runs across cases: the first case sends 0 and 1,
  // the silent ones use none, and the held push-to-talk case sends 2 and 3.
  uint32_t next_seq = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    set_room([&](UiState& ui) {
      ui.status = c.status;
      ui.can_talk = c.can_talk;
      ui.ptt = c.ptt;
      ui.ptt_held = c.ptt_held;
      ui.muted = c.muted;
    });
    tick();
    tick();
    const auto sent = voice_sent();
    ASSERT_EQ(sent.size(), c.sends ? 2u : 0u);
    for (const Bytes& m : sent) {
      auto head = records::media_header_parse(m);
      ASSERT_TRUE(head);
      EXPECT_EQ(head->kind, records::MediaKind::kVoice);
      EXPECT_EQ(head->seq, next_seq++);  // one running counter, nothing skipped while silent
      EXPECT_GT(m.size(), records::kMediaHeaderLen);
    }
    EXPECT_EQ(session_voice(s_)->mic_open(), c.sends);
  }
}

TEST_F(VoiceStepTest, ReceivedVoicesPlayWhetherOrNotTheMemberSends) {
  set_room([](UiState& ui) { ui.status = "reconnecting"; });
  PeerVoice peer(3);
  float played = 0;
  // The loudest round is kept, so silent rounds at the start, before the receiver begins to play,
  // do not fail the test.
  for (int i = 0; i < 15; ++i) {
    peer.send_to(*s_);
    auto out = tick();
    played = std::max(played, energy(std::span(out).first(kVoiceFrame)));
  }
  EXPECT_GT(played, 1e-3f);
  EXPECT_TRUE(voice_sent().empty());
  EXPECT_GT(snap().mic_level, 0.0f);  // the meter still follows the microphone
}

// Each clip is 1500 samples and a block is 960, and the clips play one after the other. Block 1 is
// all member 1. Block 2 has member 1's last 540 samples and 420 of member 3. Block 3 takes 960
// more, which leaves 120 for block 4, and block 5 finds the queue empty.
TEST_F(VoiceStepTest, DubbedMemberIsDuckedUntilTheDubMovesOn) {
  PeerVoice one(1), three(3);
  one.send_to(*s_);
  three.send_to(*s_);
  const std::vector<float> clip(1500, 0.25f);  // one and a half blocks
  dub_push(*session_dub_queue(*s_), 1, clip, 1.0f);
  dub_push(*session_dub_queue(*s_), 3, clip, 0.5f);

  auto out = tick();
  EXPECT_EQ(receiver(1)->target_gain, 0.251f);
  EXPECT_EQ(receiver(3)->target_gain, 1.0f);
  EXPECT_FLOAT_EQ(out[kVoiceFrame], 0.25f);

  // Member 1's clip ends inside this block and member 3's starts: the block
  // still counts as member 1's.
  out = tick();
  EXPECT_EQ(receiver(1)->target_gain, 0.251f);
  EXPECT_EQ(receiver(3)->target_gain, 1.0f);
  // Sample 539 is the last of member 1's clip at gain 1. Sample 540 is the first of member 3's,
  // where 0.25 * 0.5 gives 0.125.
  EXPECT_FLOAT_EQ(out[kVoiceFrame + 539], 0.25f);
  EXPECT_FLOAT_EQ(out[kVoiceFrame + 540], 0.125f);

  tick();  // member 3's clip alone
  EXPECT_EQ(receiver(1)->target_gain, 1.0f);
  EXPECT_EQ(receiver(3)->target_gain, 0.251f);

  // The change is applied once: a target set elsewhere stays while the same member is dubbed.
  set_target(3, 0.5f);
  tick();  // the last 120 samples of member 3's clip
  EXPECT_EQ(receiver(3)->target_gain, 0.5f);
  tick();  // the queue ran dry: dubbing stopped
  EXPECT_EQ(receiver(3)->target_gain, 1.0f);
}

TEST_F(VoiceStepTest, TranslatorHearsTheMicAndTheDubEcho) {
  auto tr = std::make_shared<RecordingTranslator>();
  session_set_translator(*s_, tr);
  // Attaching reports at once: own peer 2 with connection 6 from the welcome, then the member
  // list.
  EXPECT_EQ(tr->of<TranslatorIdentity>(), (std::vector<TranslatorIdentity>{TranslatorIdentity{2, 6}}));
  ASSERT_EQ(tr->of<TranslatorMembers>().size(), 1u);
  EXPECT_EQ(tr->of<TranslatorMembers>()[0].peers, (std::vector<uint32_t>{1, 2, 3}));

  // 25 blocks of dubbed speech that the microphone does not hear at all.
  const std::vector<float> clip(30 * kVoiceFrame, 0.2f);
  dub_push(*session_dub_queue(*s_), 1, clip, 1.0f);
  std::array<float, 2 * kVoiceFrame> out;
  // 24 steps must give no echo report and the 25th exactly one, which pins the length of the
  // measuring window.
  for (int i = 0; i < 24; ++i) {
    std::array<float, kVoiceFrame> mic{};
    session_audio_tick(*s_, mic, nullptr, out);
  }
  EXPECT_TRUE(tr->of<DubEcho>().empty());
  std::array<float, kVoiceFrame> mic{};
  session_audio_tick(*s_, mic, nullptr, out);
  EXPECT_EQ(tr->of<DubEcho>(), (std::vector<DubEcho>{DubEcho{40.0f}}));

  const auto blocks = tr->of<MicBlock>();
  ASSERT_EQ(blocks.size(), 25u);
  EXPECT_TRUE(blocks.back().talk);
  EXPECT_EQ(blocks.back().len, kVoiceFrame);
}

TEST_F(VoiceStepTest, BusyTranslatorAndRoomStateCostOneRoundNotAWait) {
  auto tr = std::make_shared<RecordingTranslator>();
  session_set_translator(*s_, tr);
  tick();  // the talk flag of a free room: open
  // Throws away the first round's packet, so the count below covers the busy round alone.
  link_.take_sent();
  const float level = snap().mic_level;

  // The holder lets go only when released, or after a bound that a step
  // queued behind it would have to wait out.
  std::promise<void> held, release;
  bool released = false;
  std::thread holder([&] {
    MutexLock room(s_->room_mu);
    MutexLock translator(s_->translator_mu);
    held.set_value();
    released = release.get_future().wait_for(testing::kWaitBound) == std::future_status::ready;
  });
  // Without this wait the step could run before the holder has both locks, and the test would
  // prove nothing.
  held.get_future().wait();
  // Called directly: the session's own tasks would queue behind the holder.
  auto mic = tone(n_++);
  std::array<float, 2 * kVoiceFrame> out;
  session_audio_tick(*s_, mic, nullptr, out);
  release.set_value();
  // released is a plain bool written by the holder thread; the join makes it fit to read below.
  holder.join();

  EXPECT_TRUE(released);  // the step returned while both locks were held
  EXPECT_EQ(tr->of<MicBlock>().size(), 1u);  // only the round before
  EXPECT_EQ(voice_sent().size(), 1u);        // the last talk flag still held
  EXPECT_EQ(snap().mic_level, level);
  EXPECT_EQ(s_->voice.talk_busy.load(), 1u);
}

// One of the ten queued blocks is played before the detach. Had the other nine stayed, the next
// step would put 0.2 samples in the dub half. The gain is back at 1 right after the detach,
// without waiting for a step.
TEST_F(VoiceStepTest, TranslatorDetachRestoresDucksAndEmptiesTheDubQueue) {
  auto tr = std::make_shared<RecordingTranslator>();
  session_set_translator(*s_, tr);
  PeerVoice one(1);
  one.send_to(*s_);
  const std::vector<float> clip(10 * kVoiceFrame, 0.2f);
  dub_push(*session_dub_queue(*s_), 1, clip, 1.0f);
  tick();
  ASSERT_EQ(receiver(1)->target_gain, 0.251f);

  session_set_translator(*s_, nullptr);
  EXPECT_EQ(receiver(1)->target_gain, 1.0f);
  const auto out = tick();
  EXPECT_EQ(energy(std::span(out).last(kVoiceFrame)), 0.0f);
  EXPECT_EQ(receiver(1)->target_gain, 1.0f);
}

TEST_F(VoiceStepTest, TranslatorAttachedBeforeKnowingTheOwnConnection) {
  {
    // Removes the own peer's connection entry, so the identity must carry 0 in its place and still
    // be sent.
    RoomLock lock(*s_);
    s_->room.peer_conns.erase(2);
  }
  auto tr = std::make_shared<RecordingTranslator>();
  session_set_translator(*s_, tr);
  EXPECT_EQ(tr->of<TranslatorIdentity>(), (std::vector<TranslatorIdentity>{TranslatorIdentity{2, 0}}));
}

TEST_F(VoiceStepTest, SteadyStepDoesNotAllocate) {
  std::vector<std::unique_ptr<PeerVoice>> peers;
  for (uint32_t p : {1u, 3u, 4u, 5u}) peers.push_back(std::make_unique<PeerVoice>(p));
  set_room([](UiState& ui) { ui.muted = true; });
  std::array<float, 2 * kVoiceFrame> out;
  std::array<float, kVoiceFrame> room_block = tone(7, 0.1f);
  // Warm-up rounds: receivers and buffers that are made on first use are made here, outside the
  // counted steps.
  for (int i = 0; i < 20; ++i) {
    for (auto& p : peers) p->send_to(*s_);
    rt_.advance(20ms);
    auto mic = tone(i);
    session_audio_tick(*s_, mic, room_block.data(), out);
  }
  ASSERT_GT(energy(std::span(out).first(kVoiceFrame)), 0.0f);
  // Dubbed speech that ends inside the steps below: its samples stay for the translator to free.
  dub_push(*session_dub_queue(*s_), 3, std::vector<float>(2500, 0.1f), 1.0f);
  dub_push(*session_dub_queue(*s_), 4, std::vector<float>(700, 0.1f), 1.0f);
  for (int i = 0; i < 5; ++i) {
    for (auto& p : peers) p->send_to(*s_);
    rt_.advance(20ms);
    auto mic = tone(100 + i);
    // Opened after the packets and the tone are made, so that just the step's own allocations are
    // counted.
    testing::NoAllocScope guard;
    session_audio_tick(*s_, mic, room_block.data(), out);
    EXPECT_EQ(guard.count(), 0u);
  }

  // Talking adds only the queued packet: its bytes and at most one new block
  // of the link's send queue.
  set_room([](UiState& ui) { ui.muted = false; });
  // An uncounted first talking round; its packet is then drained, so the last check sees one
  // packet.
  tick();
  link_.take_sent();
  auto mic = tone(200);
  testing::NoAllocScope guard;
  session_audio_tick(*s_, mic, nullptr, out);
  EXPECT_LE(guard.count(), 2u);
  EXPECT_EQ(voice_sent().size(), 1u);
}

}  // namespace
}  // namespace hv::session
