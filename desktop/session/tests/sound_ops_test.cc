/*
 * Drives one session through its sound-share, volume, DAW-link, cue and app-data calls, then
 * checks what reached the relay link, the audio state and the published UI state. Each test calls
 * start_with() first, which joins the session as peer 2, and then acts either through session
 * calls or by writing the room's state under its lock. The DAW and end-to-end links are fakes that
 * record what they are asked and return fixed answers. Most checks read results directly, but the
 * share and mix tests poll against a real-time bound because the work there happens on its own
 * thread.
 */
#include <gmock/gmock.h>

#include <thread>

#include "desktop/records/media_header.h"
#include "desktop/session/src/audio_receive.h"
#include "desktop/session/src/report_figures.h"
#include "desktop/session/tests/session_fixture.h"
#include "desktop/session/voice.h"
#include "testing/notifier.h"

namespace hv::session {
namespace {

using ::testing::ElementsAre;
using nlohmann::json;

// Records each request from the session. Tests hold the same object as the session and edit
// `status` directly, so the next snapshot() shows the change.
class FakeDawLink : public audio::DawLink {
 public:
  void set_low_delay(bool on) override { low_delay.push_back(on); }
  audio::DawLinkStatus snapshot() override { return status; }
  // A "voice" source counts as having no delay even when delay_ms is positive; the default status
  // (source "app", 85 ms) does have one.
  bool has_delay() override { return status.source != "voice" && status.delay_ms > 0; }
  bool plugin_fresh() noexcept override { return status.plugin_fresh; }
  audio::DawRender attach(uint32_t rate, uint32_t max_block, std::chrono::milliseconds latency) override {
    // The latency is stored as a plain millisecond count, so one array comparison covers all three
    // arguments.
    attached.push_back({rate, max_block, static_cast<uint32_t>(latency.count())});
    return {};
  }
  void relay_copy(bool wanted, int64_t own_uid, std::shared_ptr<audio::SoundBlockSink> input) override {
    // Only the presence of the input is kept, which is enough to tell a request with a sink from
    // one without.
    copies.push_back({wanted, own_uid, input != nullptr});
  }
  void set_playback(bool) override {}
  void set_volume(float) override {}
  void stop() override { ++stops; }

  struct Copy {
    bool wanted;
    int64_t own_uid;
    bool with_input;
    bool operator==(const Copy&) const = default;
  };
  audio::DawLinkStatus status{.source = "app", .delay_ms = 85.0};
  std::vector<bool> low_delay;
  std::vector<std::array<uint32_t, 3>> attached;
  std::vector<Copy> copies;
  int stops = 0;
};

// Discards what it is given; it exists so that the relay copy has a non-null input to pass on.
class NullSink final : public audio::SoundBlockSink {
 public:
  void push_sounds(std::span<const float>) noexcept override {}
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
    // Keeps the unsealed bytes, then returns a one-byte marker in place of a sealed message, so a
    // test can tell the link's output from the plain data.
    forwarded.emplace_back(data.begin(), data.end());
    return Bytes{0xE2};
  }
  std::vector<Bytes> forwarded;
};

class SoundOpsTest : public SessionTest {
 protected:
  // After this the session is peer 2 (uid 20, musician) in a room hosted by peer 1 (uid 10). The
  // uids matter to the DAW tests, which compare them with the DAW host's uid.
  void start_with(JoinConfig config = {}) {
    start(std::move(config));
    welcome({{"peer", 2}, {"host", 1}, {"role", "musician"},
             {"peers", json::array({{{"peer", 1}, {"uid", 10}}, {{"peer", 2}, {"uid", 20}}})}});
  }
  // Writes the room's UI state under its lock, so a case can set policy and role without playing
  // relay messages.
  void set_ui(const std::function<void(UiState&)>& f) {
    RoomLock lock(*s_);
    f(s_->room.ui);
  }
  // Takes the messages out of the link, so each call returns only what was sent since the previous
  // one.
  std::vector<testing::SentMessage> sent() { return link_.take_sent(); }
  void check_app_data_limit(SealingE2e* e2e);
};

using SentMessage = testing::SentMessage;

TEST_F(SoundOpsTest, SoundPolicyDecidesWhoMayShare) {
  start_with();
  // Under "host" only the host flag counts: an owner who is not host is refused, while a hosting
  // musician may share. Under "musicians" an owner passes and a listener does not. An empty policy
  // lets a musician share.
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
    // The cases run in one session, so a share left by an allowed case is stopped and its control
    // messages are drained before the next case is measured.
    session_stop_sound_share(*s_);
    control();
    auto capture = std::make_shared<SoundCapture>();
    const size_t states = num_states();
    auto r = session_start_sound_share(*s_, {capture}, "  Synth  ");
    if (c.allowed) {
      ASSERT_TRUE(r);
      // The label goes out trimmed: "  Synth  " becomes "Synth".
      EXPECT_THAT(control(), ElementsAre(R"({"label":"Synth","on":true,"t":"sound"})"));
      EXPECT_GT(num_states(), states);
      // A running share holds its own reference to the capture beside the test's.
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
  // An empty label is replaced by "Computer sound", and the running share is announced as off
  // before the new one is announced as on.
  ASSERT_TRUE(session_start_sound_share(*s_, {}, ""));
  EXPECT_THAT(control(), ElementsAre(R"({"label":"Guitar","on":true,"t":"sound"})", R"({"on":false,"t":"sound"})",
                                     R"({"label":"Computer sound","on":true,"t":"sound"})"));
  session_stop_sound_share(*s_);
  // Stopping again with no share running sends nothing, so the check below sees a single off
  // message.
  session_stop_sound_share(*s_);
  EXPECT_THAT(control(), ElementsAre(R"({"on":false,"t":"sound"})"));
}

TEST_F(SoundOpsTest, ShareSendsItsInputsAsSharedSoundFramesAndReportsItself) {
  start_with();
  control();
  auto input = std::make_shared<audio::SoundInput>(1.0f);
  ASSERT_TRUE(session_start_sound_share_sources(*s_, SoundShareSources{.captures = {}, .inputs = {input}}, "Synth"));
  std::optional<std::string> first;
  const auto deadline = std::chrono::steady_clock::now() + testing::kWaitBound;
  while (!first && std::chrono::steady_clock::now() < deadline) {
    for (const SentMessage& m : sent()) {
      // One batch may hold several frames; keeping only the first makes the sequence check below
      // meaningful, since later frames must not overwrite it.
      if (!first && !m.text && m.traffic == relay::TrafficClass::kAudio) first = m.payload;
    }
    if (!first) std::this_thread::yield();
  }
  ASSERT_TRUE(first);
  const auto head = records::media_header_parse(ByteSpan(reinterpret_cast<const uint8_t*>(first->data()), first->size()));
  ASSERT_TRUE(head);
  EXPECT_EQ(head->kind, records::MediaKind::kSharedSound);
  // Sequence numbers start at 0 with the share's first frame.
  EXPECT_EQ(head->seq, 0u);
  // The share counts a frame once it has handed it on, just after the send.
  auto mine = report_my_sound(*s_);
  // Reuses the deadline of the loop above, so both waits together stay within one bound.
  while (mine && mine->frames == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
    mine = report_my_sound(*s_);
  }
  ASSERT_TRUE(mine);
  EXPECT_TRUE(mine->active);
  EXPECT_EQ(mine->label, "Synth");
  EXPECT_GE(mine->frames, 1u);
  // One input gives one peak entry.
  EXPECT_EQ(mine->peaks.size(), 1u);
  session_stop_sound_share(*s_);
}

TEST_F(SoundOpsTest, VolumesAreClampedAndKeptForMembersWithoutReceivers) {
  start_with();
  audio_->sounds.clear();
  {
    MutexLock lock(audio_->room_sound->mu);
    // Peer 1 now has a sound receiver while peers 8 and 9 have none, which gives both places where
    // a setting can be stored.
    audio::sound_receiver_announce(*audio_->room_sound, 1, true, "Hana", "Piano", 0);
  }
  const struct {
    float volume;
    // The expected value is the request limited to 0.0 to 2.0: 3.5 becomes 2.0, -1.0 becomes 0.0,
    // and 0.7 stays.
    float want;
  } kCases[] = {{3.5f, 2.0f}, {-1.0f, 0.0f}, {0.7f, 0.7f}, {2.0f, 2.0f}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.volume);
    session_set_peer_volume(*s_, 9, c.volume);
    // Peer 9 is not in the room; setting its volume keeps the value but adds no entry to the
    // published peers.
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
    // Peer 1's setting lands on its receiver, while peer 8's waits in `settings` because it has no
    // receiver.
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
      // Two receivers exist before the switch, so the loop below proves that existing ones are
      // changed and not only the table's flag.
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
      // Low delay lowers both limits of the target, from 60 to 40 ms and from 400 to 200 ms;
      // switching it off must restore them.
      EXPECT_EQ(r->min_target_ms, on ? 40.0 : 60.0);
      EXPECT_EQ(r->max_target_ms, on ? 200.0 : 400.0);
    }
  }
  EXPECT_THAT(daw->low_delay, ElementsAre(true, false));
  // The figure comes from the fake's default status.
  EXPECT_EQ(session_daw_delay_ms(*s_), 85.0);
}

TEST_F(SoundOpsTest, OutputDevicesAttachToTheDawLinksPlayout) {
  start_with();
  // The voice engine gets a DAW playout only while the session has a DAW receive link.
  auto voice = session_voice(s_);
  EXPECT_FALSE(voice->daw_playout_attach(44100, 512, std::chrono::milliseconds(10)));
  auto daw = std::make_shared<FakeDawLink>();
  session_set_daw_link(*s_, daw);
  // The fake returns an empty DawRender, so a true result shows that an attachment was made, not
  // that there is sound to play.
  EXPECT_TRUE(voice->daw_playout_attach(44100, 8192, std::chrono::milliseconds(10)));
  EXPECT_THAT(daw->attached, ElementsAre(std::array<uint32_t, 3>{44100, 8192, 10}));
  daw->status.plugin_fresh = true;
  EXPECT_TRUE(voice->daw_plugin_fresh());
  session_stop(*s_);
  EXPECT_EQ(daw->stops, 1);
  // Stopping the session stops the link once and also lets go of it.
  EXPECT_EQ(session_daw_link(*s_), nullptr);
}

// The own entry (peer 2) has uid 20; the host of the DAW link decides the sender.
TEST_F(SoundOpsTest, PublicationTellsTheProgramMixWhoSendsTheDawAudio) {
  start_with();
  session_publish_state(*s_);
  EXPECT_EQ(audio_->program_inputs.back().daw_sender, 3);  // no DAW link
  auto daw = std::make_shared<FakeDawLink>();
  session_set_daw_link(*s_, daw);
  // Expected codes: 3 when there is no link or it is not welcomed, 0 when nobody hosts, 1 when the
  // host uid is the session's own 20, and 2 for another member. The first case has host uid 20 yet
  // gives 3, so the welcome is checked before the host.
  const struct {
    const char* name;
    bool welcomed;
    int64_t host_uid;
    uint8_t want;
  } kCases[] = {
      {"not welcomed", false, 20, 3}, {"nobody", true, 0, 0}, {"me", true, 20, 1}, {"other", true, 10, 2}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    daw->status.welcomed = c.welcomed;
    daw->status.host_uid = c.host_uid;
    session_publish_state(*s_);
    EXPECT_EQ(audio_->program_inputs.back().daw_sender, c.want);
  }
}

// A protected room counts as watchable only while its statement names a live
// broadcast: the watchers are outside its group.
TEST_F(SoundOpsTest, ProtectedRoomIsWatchableOnlyDuringALiveBroadcast) {
  struct BroadcastE2e final : SealingE2e {
    bool is_plain() override { return plain; }
    bool broadcast_live() override { return live; }
    bool plain = false, live = false;
  };
  auto e2e = std::make_shared<BroadcastE2e>();
  start_with(JoinConfig{.e2e = e2e});
  // Locked holds only when the room is neither plain nor live; either one alone is enough to clear
  // it.
  const struct {
    bool plain, live, locked;
  } kCases[] = {{false, false, true}, {false, true, false}, {true, false, false}};
  for (const auto& c : kCases) {
    e2e->plain = c.plain;
    e2e->live = c.live;
    session_publish_state(*s_);
    EXPECT_EQ(audio_->program_inputs.back().locked, c.locked) << c.plain << c.live;
  }
}

// The status report shows the DAW link's snapshot as it is, playout figures included.
TEST_F(SoundOpsTest, TheStatusReportShowsTheDawLinksSnapshot) {
  start_with();
  auto daw = std::make_shared<FakeDawLink>();
  daw->status = audio::DawLinkStatus{.host_name = "Ann",
                                     .codec_label = "FLAC 24-bit",
                                     .source = "plugin",
                                     .playout_codec = "FLAC 24-bit",
                                     .avg_depth_ms = 190.5,
                                     .total_delay_ms = 230.25,
                                     .kbps = 1411.5,
                                     .loss = 0.0125,
                                     .blocks_concealed = 7,
                                     .underruns = 2,
                                     .catch_ups = 1,
                                     .late = 3,
                                     .ring_ms = 21.5,
                                     .device_latency_ms = 10,
                                     .max_gap_ms = 60,
                                     .target_ms = 120,
                                     .active = true,
                                     .host_uid = 10,
                                     .delay_ms = 85.5,
                                     .host_peer = 1,
                                     .daw_volume_copy = 0.5f,
                                     .welcomed = true,
                                     .daw_audio_copy = false,
                                     .plugin_fresh = true};
  session_set_daw_link(*s_, daw);
  // Setting the link does not fill the view by itself; it stays at its default until the report
  // runs.
  EXPECT_EQ(snap().daw, DawView{});
  rt_.advance(std::chrono::milliseconds(500));  // through the next status report
  // The values are positional and in a different order from the snapshot. All twelve playout
  // numbers differ, so two swapped figures would fail the comparison.
  const DawView want{true, 1, 10, "Ann", "FLAC 24-bit", false, 0.5f, true, 85.5, "plugin",
                     DawPlayout{true, "FLAC 24-bit", 190.5, 120, 230.25, 1411.5, 0.0125, 7, 2, 1, 3, 21.5, 10, 60}};
  EXPECT_EQ(snap().daw, want);
}

TEST_F(SoundOpsTest, TheRelayCopyIsAskedForWhileHostingAndDroppedOnce) {
  start_with();
  auto daw = std::make_shared<FakeDawLink>();
  daw->status.welcomed = true;
  // Uid 20 is the session's own, so this member is the one hosting the DAW link.
  daw->status.host_uid = 20;
  session_set_daw_link(*s_, daw);
  audio_->relay_copy_input = std::make_shared<NullSink>();
  session_publish_state(*s_);
  EXPECT_TRUE(daw->copies.empty());  // the program mix does not want it
  audio_->wants_relay_copy = true;
  session_publish_state(*s_);
  session_publish_state(*s_);
  daw->status.host_uid = 10;  // another member hosts now
  session_publish_state(*s_);
  session_publish_state(*s_);
  using Copy = FakeDawLink::Copy;
  // Five publications give three requests: none while the mix does not want the copy, one for each
  // of the two while hosting, and a single drop after uid 10 takes over. The drop still passes the
  // input.
  EXPECT_THAT(daw->copies, ElementsAre(Copy{true, 20, true}, Copy{true, 20, true}, Copy{false, 20, true}));
}

TEST_F(SoundOpsTest, CueSetsTheHandoverFlagAndPublishes) {
  start_with();
  // Throws away what the join sent, so the final check covers the cue calls alone.
  sent();
  for (bool on : {true, false}) {
    const size_t published = num_states();
    session_b2b_cue(*s_, on);
    EXPECT_EQ(audio_->b2b->cue.load(), on);
    EXPECT_GT(num_states(), published);
  }
  EXPECT_TRUE(sent().empty());  // nothing goes to the relay
}

// 4,076 bytes go out (as a 4,096-byte message in an open room), 4,077 never.
void SoundOpsTest::check_app_data_limit(SealingE2e* e2e) {
  for (size_t len : {size_t{4076}, size_t{4077}, size_t{0}}) {
    SCOPED_TRACE(len);
    // In an open room a 20-byte header precedes the data, so 4,076 bytes make 4,096. The zero
    // length shows that empty data is still sent, as a bare header.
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
      // The link's output goes out unchanged, and what the link was given is the data alone,
      // without the 20-byte header.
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
    // Holds for the second message too (the empty one), so app data does not count its sequence
    // up.
    EXPECT_EQ(head->seq, 0u);
    EXPECT_EQ(head->flags, 0u);
  }
  if (e2e) {
    // Only lengths 4,076 and 0 reached the link; the oversized data was dropped before sealing.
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
    // Gives the mix a receiver to draw from.
    audio::sound_receiver_announce(sound, 1, true, "Hana", "", 0);
  }
  // The mix fills the ring from the receiver's buffer (silence while it
  // buffers) up to two blocks of 1024 frames plus 8704 values.
  auto ring_fill = [&] { return sound.ring->fill(); };
  // The mix thread tells no one when it ran: look until it has, within a
  // bound that only a mix that never runs reaches.
  const auto bound = std::chrono::steady_clock::now() + testing::kWaitBound;
  while (ring_fill() < 2 * 1024 + 8704 && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
  // The loop above also ends on its bound, so the level of 10,752 values has to be checked again
  // here.
  EXPECT_GE(ring_fill(), 2u * 1024 + 8704);

  session_stop(*s_);
  // The test plays the link's end and moves the fake clock, since the session needs both before
  // the wait below can succeed.
  link_.ended(relay::EndReason::left());
  rt_.advance(std::chrono::milliseconds(60));
  ASSERT_TRUE(session_wait_finished(*s_, std::chrono::seconds(5)));
  // The mix thread has ended with the session: drained, the ring stays empty.
  std::vector<float> drain(audio::SampleRing::kCapacity);
  sound.ring->read(drain);
  {
    MutexLock lock(sound.mu);
    // The receiver is still there, so a mix that ran again would have something to write; the
    // empty ring therefore shows that the thread ended.
    EXPECT_TRUE(sound.receivers.contains(1));
  }
  EXPECT_EQ(ring_fill(), 0u);
}

}  // namespace
}  // namespace hv::session
