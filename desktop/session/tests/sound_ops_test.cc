#include <gmock/gmock.h>

#include <thread>

#include "desktop/session/src/audio_receive.h"
#include "desktop/session/tests/session_fixture.h"
#include "desktop/session/voice.h"
#include "testing/notifier.h"

namespace hv::session {
namespace {

using ::testing::ElementsAre;
using nlohmann::json;

class FakeDawLink : public DawLink {
 public:
  void set_low_delay(bool on) override { low_delay.push_back(on); }
  DawDelay delay() override { return {true, 85.0}; }
  std::vector<bool> low_delay;
};

// Counts what the session asks the end-to-end link to seal.
class SealingE2e : public E2eLink {
 public:
  std::vector<Bytes> join(const nlohmann::json&, const std::vector<std::pair<uint32_t, int64_t>>&) override {
    return {};
  }
  E2eInbound control_in(Bytes) override { return {}; }
  std::vector<Bytes> poll() override { return {}; }
  E2eView ui_state() override { return {}; }
  std::vector<Bytes> send_app_message(bool) override { return {}; }
  void set_present(const std::vector<std::pair<uint32_t, int64_t>>&) override {}
  std::optional<Bytes> forward_app_message(ByteSpan data) override {
    forwarded.emplace_back(data.begin(), data.end());
    return Bytes{0xE2};
  }
  std::vector<Bytes> forwarded;
};

class SoundOpsTest : public SessionTest {
 protected:
  void start_with(JoinConfig config = {}) {
    start(std::move(config));
    welcome({{"peer", 2}, {"host", 1}, {"role", "musician"},
             {"peers", json::array({{{"peer", 1}, {"uid", 10}}, {{"peer", 2}, {"uid", 20}}})}});
  }
  void set_ui(const std::function<void(UiState&)>& f) {
    RoomLock lock(*s_);
    f(s_->room.ui);
  }
  std::vector<testing::SentMessage> sent() { return link_.take_sent(); }
  void check_app_data_limit(SealingE2e* e2e);
};

using SentMessage = testing::SentMessage;

TEST_F(SoundOpsTest, SoundPolicyDecidesWhoMayShare) {
  start_with();
  const struct {
    const char* policy;
    const char* role;
    bool host, allowed;
  } kCases[] = {
      {"everyone", "listener", false, true},
      {"host", "owner", false, false},
      {"host", "musician", true, true},
      {"musicians", "listener", false, false},
      {"musicians", "owner", false, true},
      {"", "musician", false, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.policy) + "/" + c.role);
    set_ui([&](UiState& ui) {
      ui.sound_policy = c.policy;
      ui.my_role = c.role;
      ui.i_am_host = c.host;
    });
    session_stop_sound_share(*s_);
    control();
    auto capture = std::make_shared<SoundCapture>();
    const size_t states = num_states();
    auto r = session_start_sound_share(*s_, {capture}, "  Synth  ");
    if (c.allowed) {
      ASSERT_TRUE(r);
      EXPECT_THAT(control(), ElementsAre(R"({"label":"Synth","on":true,"t":"sound"})"));
      EXPECT_GT(num_states(), states);
      EXPECT_GT(capture.use_count(), 1);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), kSoundShareRefused);
      EXPECT_TRUE(control().empty());
      EXPECT_EQ(num_states(), states);
      EXPECT_EQ(capture.use_count(), 1);  // the refused share let go of the capture
    }
  }
}

TEST_F(SoundOpsTest, NewShareStopsTheRunningOneFirst) {
  start_with();
  ASSERT_TRUE(session_start_sound_share(*s_, {}, "Guitar"));
  ASSERT_TRUE(session_start_sound_share(*s_, {}, ""));
  EXPECT_THAT(control(), ElementsAre(R"({"label":"Guitar","on":true,"t":"sound"})", R"({"on":false,"t":"sound"})",
                                     R"({"label":"Computer sound","on":true,"t":"sound"})"));
  session_stop_sound_share(*s_);
  session_stop_sound_share(*s_);
  EXPECT_THAT(control(), ElementsAre(R"({"on":false,"t":"sound"})"));
}

TEST_F(SoundOpsTest, VolumesAreClampedAndKeptForMembersWithoutReceivers) {
  start_with();
  audio_->sounds.clear();
  {
    MutexLock lock(audio_->room_sound->mu);
    audio::sound_receiver_announce(*audio_->room_sound, 1, true, "Hana", "Piano", 0);
  }
  const struct {
    float volume;
    float want;
  } kCases[] = {{3.5f, 2.0f}, {-1.0f, 0.0f}, {0.7f, 0.7f}, {2.0f, 2.0f}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.volume);
    session_set_peer_volume(*s_, 9, c.volume);
    EXPECT_EQ(last_state().peers.size(), 2u);
    {
      MutexLock lock(audio_->voice_rx->mu);
      EXPECT_EQ(audio_->voice_rx->table.volumes.at(9), c.want);
    }
    {
      RoomLock lock(*s_);
      EXPECT_EQ(s_->room.peer_volumes.at(9), c.want);
    }
    session_set_sound_volume(*s_, 1, c.volume, true);
    session_set_sound_volume(*s_, 8, c.volume, false);
    MutexLock lock(audio_->room_sound->mu);
    EXPECT_EQ(audio_->room_sound->receivers.at(1).setting, (audio::SoundSetting{c.want, true}));
    EXPECT_EQ(audio_->room_sound->settings.at(8), (audio::SoundSetting{c.want, false}));
  }
}

TEST_F(SoundOpsTest, LowDelaySetsEveryVoiceReceiverAndTheDawPlayout) {
  start_with();
  auto daw = std::make_shared<FakeDawLink>();
  session_set_daw_link(*s_, daw);
  {
    MutexLock lock(audio_->voice_rx->mu);
    for (uint32_t peer : {1u, 3u}) {
      audio_->voice_rx->table.receivers.emplace(peer, std::move(*audio::voice_receiver_new({})));
    }
  }
  for (bool on : {true, false}) {
    SCOPED_TRACE(on);
    session_set_low_delay(*s_, on);
    EXPECT_EQ(last_state().low_delay, on);
    MutexLock lock(audio_->voice_rx->mu);
    EXPECT_EQ(audio_->voice_rx->table.low_delay, on);
    for (const auto& [peer, r] : audio_->voice_rx->table.receivers) {
      EXPECT_EQ(r->min_target_ms, on ? 40.0 : 60.0);
      EXPECT_EQ(r->max_target_ms, on ? 200.0 : 400.0);
    }
  }
  EXPECT_THAT(daw->low_delay, ElementsAre(true, false));
  EXPECT_EQ(session_daw_delay_ms(*s_), 85.0);
}

TEST_F(SoundOpsTest, DawReaderPlaysTheDawPlayoutAtTheDeviceRate) {
  start_with();
  std::shared_ptr<audio::LockedPlayout> playout;
  {
    MutexLock lock(audio_->room_sound->mu);
    playout = audio_->room_sound->daw_playout;
  }
  std::vector<float> stereo(2 * 9600);
  for (size_t i = 0; i < stereo.size(); i += 2) stereo[i] = stereo[i + 1] = 0.5f;
  playout->push(stereo);
  // The voice engine gets the reader only while the session has a DAW receive link.
  auto voice = session_voice(s_);
  EXPECT_FALSE(voice->daw_playout_attach(44100, 512, std::chrono::milliseconds(10)));
  session_set_daw_link(*s_, std::make_shared<FakeDawLink>());
  auto render = voice->daw_playout_attach(44100, 512, std::chrono::milliseconds(10));
  ASSERT_TRUE(render);
  std::vector<float> out(2 * 4410, 0.0f);
  EXPECT_TRUE(render->playout->render_add(out, 2, 1.0f));
  EXPECT_NEAR(out[2 * 100], 0.5f, 1e-6);
  EXPECT_NEAR(out[2 * 4409 + 1], 0.5f, 1e-6);
  // 4410 frames at 44.1 kHz drew 4096-frame chunks, about 4800 frames at 48 kHz each.
  EXPECT_LT(playout->buffered_frames(), 9600u - 4800u);
}

// 4,076 bytes go out (as a 4,096-byte message in an open room), 4,077 never.
void SoundOpsTest::check_app_data_limit(SealingE2e* e2e) {
  for (size_t len : {size_t{4076}, size_t{4077}, size_t{0}}) {
    SCOPED_TRACE(len);
    session_send_app_data(*s_, Bytes(len, 0x5A));
    std::vector<SentMessage> data;
    for (auto& m : sent()) {
      if (!m.text) data.push_back(m);
    }
    if (len > kMaxAppDataLen) {
      EXPECT_TRUE(data.empty());
      continue;
    }
    ASSERT_EQ(data.size(), 1u);
    if (e2e) {
      EXPECT_EQ(data[0].payload, "\xE2");
      EXPECT_EQ(e2e->forwarded.back().size(), len);
      continue;
    }
    ASSERT_EQ(data[0].payload.size(), 20 + len);
    const Bytes m(data[0].payload.begin(), data[0].payload.end());
    auto head = records::media_header_parse(m);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->kind, records::MediaKind::kAppData);
    EXPECT_EQ(head->peer, 0u);
    EXPECT_EQ(head->seq, 0u);
    EXPECT_EQ(head->flags, 0u);
  }
  if (e2e) {
    EXPECT_EQ(e2e->forwarded.size(), 2u);
  }
}

TEST_F(SoundOpsTest, AppDataLimitInAnOpenRoom) {
  start_with();
  check_app_data_limit(nullptr);
}

TEST_F(SoundOpsTest, AppDataLimitInAProtectedRoom) {
  auto e2e = std::make_shared<SealingE2e>();
  start_with(JoinConfig{.e2e = e2e});
  check_app_data_limit(e2e.get());
}

// "hv-sound-mix" runs the room sound mix every 3 ms of real time while the
// session lives, and not once after it has stopped.
TEST_F(SoundOpsTest, SoundMixThreadRunsUntilTheSessionStops) {
  start_with();
  audio::RoomSound& sound = *audio_->room_sound;
  {
    MutexLock lock(sound.mu);
    audio::sound_receiver_announce(sound, 1, true, "Hana", "", 0);
  }
  // The mix fills the ring from the receiver's buffer (silence while it
  // buffers) up to two blocks of 1024 frames plus 8704 values.
  auto ring_fill = [&] { return sound.ring->fill(); };
  // The mix thread tells no one when it ran: look until it has, within a
  // bound that only a mix that never runs reaches.
  const auto bound = std::chrono::steady_clock::now() + testing::kWaitBound;
  while (ring_fill() < 2 * 1024 + 8704 && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
  EXPECT_GE(ring_fill(), 2u * 1024 + 8704);

  session_stop(*s_);
  link_.ended(relay::EndReason::left());
  rt_.advance(std::chrono::milliseconds(60));
  ASSERT_TRUE(session_wait_finished(*s_, std::chrono::seconds(5)));
  // The mix thread has ended with the session: drained, the ring stays empty.
  std::vector<float> drain(audio::SampleRing::kCapacity);
  sound.ring->read(drain);
  {
    MutexLock lock(sound.mu);
    EXPECT_TRUE(sound.receivers.contains(1));
  }
  EXPECT_EQ(ring_fill(), 0u);
}

}  // namespace
}  // namespace hv::session
