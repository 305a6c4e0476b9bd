/*
 * Plays relay messages into a session and checks what each one does to the room, the published
 * state, the audio double and the input injector. Two fixtures set the scene: one with a host and
 * this member for the single messages, one with a bare welcome for the member list, whose entries
 * are merged with hands, connections and sounds already known. Many messages are malformed, too
 * long or too many on purpose, since the limits and fallbacks for such input are part of what is
 * checked. State is read with snap() for the current room or last_state() for what was last
 * published.
 */
#include <gmock/gmock.h>

#include "desktop/session/tests/session_fixture.h"

namespace hv::session {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using nlohmann::json;

// Ann, member 1, is the host, and this session is member 2 with the owner role. The cases rely on
// these ids, for example when a message names member 2 to mean this session.
class DispatchTest : public SessionTest {
 protected:
  void SetUp() override {
    start();
    welcome({{"peer", 2}, {"role", "owner"}, {"host", 1},
             {"peers", json::array({{{"peer", 1}, {"name", "Ann"}, {"conn", 1}}, {{"peer", 2}, {"name", "Me"}, {"conn", 2}}})}});
  }
};

TEST_F(DispatchTest, EveryMessagePublishesExceptMove) {
  // Messages with no type, a type that isn't a string, an unknown type, or no object at all each
  // still publish once, which makes four.
  const size_t before = num_states();
  message({{"no_t", 1}});
  message({{"t", 5}});
  message({{"t", "unknown"}});
  message(json::array());
  EXPECT_EQ(num_states() - before, 4u);
  // A move leaves the count at four; its trace is an event in the diagnostics instead.
  message({{"t", "move"}, {"epoch", 3}, {"relay", "eu-2"}});
  EXPECT_EQ(num_states() - before, 4u);
  EXPECT_EQ(shell::diag_take_pending(*s_->diag).events.back().detail, "epoch 3 to eu-2");
}

// Each case plays its messages in order and checks the state published after the last one. Cases
// with two messages first build up something for the second to clear, replace or leave alone.
TEST_F(DispatchTest, MessageEffects) {
  const struct {
    const char* name;
    std::vector<json> messages;
    std::function<void(const UiState&)> check;
  } kCases[] = {
      {"hand listed once, peer 0 ignored",
       {{{"t", "hand"}, {"peer", 5}, {"uid", 50}, {"name", "E"}}, {{"t", "hand"}, {"peer", 5}}, {{"t", "hand"}}},
       [](const UiState& s) { EXPECT_EQ(s.hands, (std::vector<MemberRef>{{50, 5, "E"}})); }},
      {"mute_all off empties hands",
       {{{"t", "hand"}, {"peer", 5}}, {{"t", "mute_all"}, {"on", false}, {"by", "Ann"}}},
       [](const UiState& s) {
         // Letting everyone talk makes the raised hands pointless, so the queue is emptied.
         EXPECT_TRUE(s.hands.empty());
         EXPECT_EQ(s.speak_note, "Ann let everyone talk again.");
       }},
      {"mute_all on without by",
       {{{"t", "mute_all"}, {"on", true}}},
       [](const UiState& s) {
         EXPECT_TRUE(s.mute_all);
         EXPECT_EQ(s.speak_note, " muted everyone. Raise your hand to speak.");
       }},
      {"b2b plans a handover",
       {{{"t", "b2b"}, {"on", true}, {"a", 1}, {"b", 2}, {"air", 1}, {"to", 2}, {"in_ms", 2000}, {"fade_ms", 4000}}},
       [](const UiState& s) { EXPECT_EQ(s.b2b, (B2bView{true, 1, 2, 1, 2, 2000, 0, 4000})); }},
      {"b2b with a bad id clears it",
       {{{"t", "b2b"}, {"on", true}, {"a", 1}, {"b", 2}, {"air", 1}}, {{"t", "b2b"}, {"on", true}, {"a", "1"}, {"b", 2}, {"air", 2}}},
       [](const UiState& s) { EXPECT_EQ(s.b2b, B2bView{}); }},
      {"speak", {{{"t", "speak"}, {"by", "Ann"}, {"allow", true}}},
       [](const UiState& s) { EXPECT_EQ(s.speak_note, "Ann gave you the word - unmute to talk."); }},
      {"rec for me sets my_rec", {{{"t", "rec"}, {"peer", 2}, {"on", true}, {"uid", 9}, {"name", "Me"}}},
       [](const UiState& s) {
         // The message names member 2, so it sets the own flag as well as the list entry.
         EXPECT_TRUE(s.my_rec);
         EXPECT_EQ(s.recording, (std::vector<MemberRef>{{9, 2, "Me"}}));
       }},
      {"rec without a flag removes", {{{"t", "rec"}, {"peer", 4}, {"on", true}}, {{"t", "rec"}, {"peer", 4}}},
       [](const UiState& s) { EXPECT_TRUE(s.recording.empty()); }},
      {"rec_denied default reason", {{{"t", "rec_denied"}}},
       [](const UiState& s) { EXPECT_EQ(s.rec_note, "Recording is not allowed."); }},
      {"cursor set, capped, cleared", {{{"t", "cursor"}, {"x", 70000}, {"y", 5}}},
       [](const UiState& s) { EXPECT_EQ(s.host_cursor, std::make_optional(std::make_pair<uint16_t, uint16_t>(65535, 5))); }},
      {"cursor off", {{{"t", "cursor"}, {"x", 1}, {"y", 1}}, {{"t", "cursor"}, {"on", false}}},
       [](const UiState& s) { EXPECT_FALSE(s.host_cursor); }},
      {"cursor with one coordinate keeps it", {{{"t", "cursor"}, {"x", 1}, {"y", 2}}, {{"t", "cursor"}, {"x", 9}}},
       [](const UiState& s) { EXPECT_EQ(s.host_cursor->first, 1); }},
      {"transport bounds", {{{"t", "transport"}, {"bpm", 0.5}, {"ppq", 1}}},
       [](const UiState& s) { EXPECT_FALSE(s.transport); }},
      {"transport signature", {{{"t", "transport"}, {"bpm", 999}, {"ppq", 1.5}, {"num", 0}, {"den", 40}, {"playing", true}}},
       [](const UiState& s) {
         // Leaves the check early when there is no transport, since the lines below read through
         // the optional.
         ASSERT_TRUE(s.transport);
         // A signature out of range is moved to the nearest limit, 0 to 1 and 40 to 32, and the
         // transport is kept. A bpm of 0.5, in the case above, drops the whole transport.
         EXPECT_EQ(s.transport->num, 1u);
         EXPECT_EQ(s.transport->den, 32u);
         EXPECT_TRUE(s.transport->playing);
       }},
      {"watchers", {{{"t", "watchers"}, {"n", 5000000}}}, [](const UiState& s) { EXPECT_EQ(s.watchers, 1000000u); }},
      {"sound_policy", {{{"t", "sound_policy"}, {"who", "everyone-and-more-than-16"}}},
       [](const UiState& s) { EXPECT_EQ(s.sound_policy, "everyone-and-mor"); }},
      {"screen paused only when on", {{{"t", "screen"}, {"on", false}, {"paused", "dark"}}},
       [](const UiState& s) {
         EXPECT_FALSE(s.screen_on);
         // The reason "dark" is ignored because the screen is off.
         EXPECT_EQ(s.screen_paused, "");
       }},
      {"screen fields", {{{"t", "screen"}, {"on", true}, {"w", 800}, {"h", 600}, {"os", "windows"}, {"paused", "other"}}},
       [](const UiState& s) {
         EXPECT_TRUE(s.screen_on);
         EXPECT_EQ(s.screen_w, 800u);
         EXPECT_EQ(s.screen_os, "windows");
         // The screen is on here, but "other" isn't a known reason for a pause, so none is shown.
         EXPECT_EQ(s.screen_paused, "");
       }},
      {"host naming me", {{{"t", "host"}, {"peer", 2}, {"name", std::string(100, 'n')}}},
       [](const UiState& s) {
         // Being host follows from the member id in the message; the name is just for display and
         // is cut to 64 characters.
         EXPECT_TRUE(s.i_am_host);
         EXPECT_EQ(s.host_name, std::string(64, 'n'));
       }},
      {"host_policy unlock clears asks", {{{"t", "host_ask"}, {"peer", 5}}, {{"t", "host_policy"}, {"lock", false}}},
       [](const UiState& s) { EXPECT_TRUE(s.host_asks.empty()); }},
      {"host_ask from the host ignored", {{{"t", "host_ask"}, {"peer", 1}}},
       [](const UiState& s) { EXPECT_TRUE(s.host_asks.empty()); }},
      {"host_ask_sent nobody", {{{"t", "host_ask_sent"}, {"to", 0}}},
       [](const UiState& s) {
         // The request counts as made even though it reached nobody; the note tells the user to
         // ask again.
         EXPECT_TRUE(s.host_asked);
         EXPECT_EQ(s.control_note, "Nobody who decides is here right now. Ask again when the owner or a co-host is in.");
       }},
      {"error host_locked with screen lock", {{{"t", "error"}, {"code", "host_locked"}, {"lock", "screen"}}},
       [](const UiState& s) {
         // One refusal sets two locks: the code locks the host role, and the lock field locks the
         // screen.
         EXPECT_TRUE(s.host_lock);
         EXPECT_TRUE(s.screen_locked);
         EXPECT_EQ(s.control_note, "Screen sharing opens once you both add each other as contacts.");
       }},
      {"error other code shows msg", {{{"t", "error"}, {"code", "x"}, {"msg", std::string(130, 'm')}}},
       [](const UiState& s) { EXPECT_EQ(s.control_note, std::string(120, 'm')); }},
      {"control from holder to nobody", {{{"t", "control"}, {"peer", 2}}, {{"t", "control"}, {"peer", 0}, {"reason", "esc"}}},
       [](const UiState& s) {
         EXPECT_EQ(s.control_holder, 0u);
         // The message carries no name, so the note uses the host's, known from the welcome.
         EXPECT_EQ(s.control_note, "Ann took control back");
       }},
      {"control to me", {{{"t", "control"}, {"peer", 2}, {"name", "Me"}}},
       [](const UiState& s) {
         EXPECT_TRUE(s.i_have_control);
         EXPECT_EQ(s.control_holder_name, "Me");
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // All cases share one session, so each starts with a new welcome, and the fields cleared below
    // can't carry over from the case before.
    welcome({{"peer", 2}, {"role", "owner"}, {"host", 1},
             {"peers", json::array({{{"peer", 1}, {"name", "Ann"}}, {{"peer", 2}, {"name", "Me"}}})}});
    {
      // The block ends the lock before messages are played in.
      RoomLock lock(*s_);
      room().ui.hands.clear();
      room().ui.recording.clear();
      room().ui.host_cursor.reset();
      room().ui.transport.reset();
      room().ui.host_asks.clear();
      room().ui.control_note.clear();
    }
    for (const json& m : c.messages) message(m);
    c.check(last_state());
  }
}

// Each loop sends one entry more than its list holds, from different members so that no entry
// replaces another.
TEST_F(DispatchTest, RoomListCaps) {
  for (uint32_t p = 10; p < 10 + 33; ++p) message({{"t", "hand"}, {"peer", p}});
  EXPECT_EQ(snap().hands.size(), 32u);
  for (uint32_t p = 10; p < 10 + 17; ++p) message({{"t", "rec"}, {"peer", p}, {"on", true}});
  EXPECT_EQ(snap().recording.size(), 16u);
  // Members 10 to 26 ask. The seventeenth pushes out member 10, so the list starts with 11: for
  // these requests the newest ones are kept.
  for (uint32_t p = 10; p < 10 + 17; ++p) message({{"t", "host_ask"}, {"peer", p}});
  ASSERT_EQ(snap().host_asks.size(), 16u);
  EXPECT_EQ(snap().host_asks.front().peer, 11u);  // the oldest was pushed out
  // Members 10 to 42 report, which is 33, so 42 is the one beyond the limit.
  for (uint32_t p = 10; p < 10 + 33; ++p) message({{"t", "rx_stats"}, {"peer", p}, {"rf", 1}, {"fec", 1}});
  EXPECT_EQ(room().viewer_stats.size(), 32u);
  EXPECT_EQ(room().refine_wanted.size(), 32u);
  EXPECT_FALSE(room().viewer_views.contains(42));
}

TEST_F(DispatchTest, PointsReplaceExpireAndCap) {
  message({{"t", "point"}, {"peer", 4}, {"x", 1}, {"y", 1}, {"tag", "1:02.5 ab/c"}});
  // A member has one point at a time, so this replaces the first. Its tag of 20 digits is cut to
  // 16.
  message({{"t", "point"}, {"peer", 4}, {"x", 2}, {"y", 2}, {"tag", "12345678901234567890"}});
  ASSERT_EQ(snap().points.size(), 1u);
  EXPECT_EQ(snap().points[0].x, 2);
  EXPECT_EQ(snap().points[0].tag, "1234567890123456");
  message({{"t", "point"}, {"peer", 4}, {"x", 1}});  // no y: ignored
  EXPECT_EQ(snap().points.size(), 1u);
  // After three seconds the point of member 4 has expired. It is gone once the next point arrives,
  // which leaves member 5 alone in the list.
  rt_.fake_clock().advance(3000ms);
  message({{"t", "point"}, {"peer", 5}, {"x", 1}, {"y", 1}, {"tag", "1:02.5 ab/c"}});
  ASSERT_EQ(snap().points.size(), 1u);
  EXPECT_EQ(snap().points[0].peer, 5u);
  // The tag keeps its leading position and loses the text after it.
  EXPECT_EQ(snap().points[0].tag, "1:02.5");
  for (uint32_t p = 10; p < 10 + 17; ++p) message({{"t", "point"}, {"peer", p}, {"x", 1}, {"y", 1}});
  EXPECT_EQ(snap().points.size(), 16u);
}

// Values above their limits are lowered to them: 90000 ms late becomes 60000, 20000 lost becomes
// 10000 and a width of 99999 becomes 16384. The view comes in ten-thousandths of the picture, so
// 1000 is 0.1 and 5000 is 0.5.
TEST_F(DispatchTest, RxStatsReadsAndClamps) {
  message({{"t", "rx_stats"}, {"peer", 7}, {"lateMs", 90000}, {"lost", 20000}, {"needW", 99999}, {"rf", 1},
           {"vx", 1000}, {"vy", 2000}, {"vw", 5000}, {"vh", 5000}});
  // This refers to the stored entry, so it is checked before the next report from member 7 changes
  // it.
  const RxStats& st = room().viewer_stats.at(7);
  EXPECT_EQ(st.late_ms, 60000);
  EXPECT_EQ(st.lost, 10000u);
  EXPECT_EQ(st.need_w, 16384);
  EXPECT_TRUE(st.rf);
  EXPECT_EQ(st.view, (ViewRegion{0.1, 0.2, 0.5, 0.5}));
  // A view with no width is no view, and it also removes the one from the earlier report.
  message({{"t", "rx_stats"}, {"peer", 7}, {"vx", 0}, {"vy", 0}, {"vw", 0}, {"vh", 10}});
  EXPECT_FALSE(room().viewer_stats.at(7).view);
  message({{"t", "rx_stats"}, {"lateMs", 1}});  // no member id
  EXPECT_EQ(room().viewer_stats.size(), 1u);
}

// A lock that arrives while sharing must not leave a key pressed on the sharer's machine. The
// recording injector shows the release that the session sends for it.
TEST_F(DispatchTest, LockWhileSharingStopsSharingAndReleasesInput) {
  struct Recorder : video::InputInjector {
    void input_inject(const records::InputEvent& e) override { events.push_back(e); }
    bool escape_held() override { return false; }
    std::vector<records::InputEvent> events;
  };
  auto injector = std::make_shared<Recorder>();
  {
    // Sets up a running share with key 4 held directly in the room, without a real capture or a
    // remote member.
    RoomLock lock(*s_);
    room().injector = injector;
    room().ui.sharing = true;
    room().input_guard.armed = true;
    room().input_guard.held_keys = {4};
  }
  message({{"t", "control_request_sent"}});
  // The lock field is a list of what is locked. This one ends the share, and the single injected
  // event is key 4 going up.
  message({{"t", "lock"}, {"lock", {"screen", "control"}}});
  EXPECT_FALSE(snap().sharing);
  EXPECT_TRUE(snap().screen_locked);
  EXPECT_THAT(injector->events, ElementsAre(records::InputEvent(records::InputKey{4, false})));
  // A plain string isn't taken as a list, so after this message the screen is no longer locked.
  message({{"t", "lock"}, {"lock", "screen"}});
  EXPECT_FALSE(last_state().screen_locked);
}

TEST_F(DispatchTest, SoundAndSoundStopped) {
  struct Share : SoundShare {
    void announce() override {}
    void stop() override { stopped = true; }
    bool stopped = false;
  };
  // Another member's sound gets a receiver in the audio double, so the set holds 4 and not this
  // session's own id.
  message({{"t", "sound"}, {"peer", 4}, {"on", true}});
  message({{"t", "sound"}, {"peer", 2}, {"on", true}});  // my own: not a receiver
  EXPECT_EQ(audio_->sounds, (std::set<uint32_t>{4}));
  // The test keeps its own reference, so it can still read the flag after the session has let go
  // of the share.
  auto share = std::make_shared<Share>();
  session_set_sound_share(*s_, share);
  message({{"t", "sound_stopped"}});
  EXPECT_TRUE(share->stopped);
  // The session both stops the share and forgets it, so the handle is empty afterwards.
  EXPECT_EQ(session_sound_share_handle(*s_), nullptr);
  EXPECT_EQ(last_state().sound_note, "The host stopped your shared sound.");
}

// The welcome names no members, so the lists come from the peers messages of each test.
class PeerListTest : public SessionTest {
 protected:
  void SetUp() override {
    start();
    welcome({{"peer", 2}});
  }
  // Takes any JSON value and not just an array, so that NonArrayChangesNothing can send wrong
  // types through it.
  void peers(json list) { message({{"t", "peers"}, {"peers", std::move(list)}}); }
};

// The first list leaves the queue as 5, 6. In the second, 8 and 7 have places 1 and 2 and go first
// in that order. Members 6 and 5 have no place, so they follow in their earlier order, 5 before 6,
// although the message lists them the other way round.
TEST_F(PeerListTest, HandsFollowQueuePlaceThenEarlierOrder) {
  peers({{{"peer", 5}, {"hand", true}}, {{"peer", 6}, {"hand", true}}});
  peers({{{"peer", 7}, {"hand", true}, {"handPos", 2}},
         {{"peer", 6}, {"hand", true}},
         {{"peer", 5}, {"hand", true}},
         {{"peer", 8}, {"hand", true}, {"handPos", 1}}});
  std::vector<uint32_t> order;
  for (const auto& h : snap().hands) order.push_back(h.peer);
  EXPECT_THAT(order, ElementsAre(8, 7, 5, 6));
}

TEST_F(PeerListTest, FieldRulesAndCaps) {
  json list = json::array();
  // The muted value is the number 0 and not false, so the member still counts as muted. The
  // version keeps just its digits and dots.
  list.push_back({{"peer", 1}, {"muted", 0}, {"name", std::string(70, 'x')}, {"ver", "v1.2-rc"}, {"role", "owner"}});
  list.push_back({{"peer", 2}, {"muted", false}, {"talk", true}, {"hand", true}, {"rec", true}});
  list.push_back("not an object");
  list.push_back({{"peer", 1}, {"conn", 9}});
  // With the four entries above this makes 74, of which the first 64 are kept.
  for (int i = 0; i < 70; ++i) list.push_back({{"peer", 100 + i}, {"hand", true}});
  peers(list);
  const UiState st = snap();
  ASSERT_EQ(st.peers.size(), 64u);
  EXPECT_TRUE(st.peers[0].muted);
  EXPECT_EQ(st.peers[0].name, std::string(64, 'x'));
  EXPECT_EQ(st.peers[0].ver, "1.2");
  EXPECT_FALSE(st.peers[1].muted);
  // An entry that isn't an object becomes a default member and keeps its place, so the indexes
  // below still match the message.
  EXPECT_EQ(st.peers[2], Peer{});
  EXPECT_EQ(st.peers[3].peer, 1u);  // duplicates both stay
  EXPECT_EQ(st.hands.size(), 32u);
  // The own entry, member 2, sets the rights and the raised hand of this session.
  EXPECT_TRUE(st.can_talk);
  EXPECT_TRUE(st.my_hand);
  EXPECT_FALSE(st.my_rec);  // a listed rec never sets my_rec
  // Both entries for member 1 stay in the list, but the connections are kept by member id, where
  // there is room for one.
  EXPECT_EQ(room().peer_conns.at(1), 9u);  // the later entry wins
}

// A voice is reset when a known connection gives way to another known one. Member 4 goes from 7 to
// 9 and is reset; 5 goes to 0 and 6 comes from 0, and neither is.
TEST_F(PeerListTest, ConnectionChangesResetVoiceAndDepartedSoundsGo) {
  message({{"t", "sound"}, {"peer", 4}, {"on", true}});
  peers({{{"peer", 4}, {"conn", 7}}, {{"peer", 5}, {"conn", 7}}, {{"peer", 6}, {"conn", 0}}});
  peers({{{"peer", 4}, {"conn", 9}}, {{"peer", 5}, {"conn", 0}}, {{"peer", 6}, {"conn", 9}}});
  EXPECT_THAT(audio_->voice_resets, ElementsAre(4));
  // Member 4 is still listed, so its sound survives the new connection; the empty list below
  // removes it.
  EXPECT_EQ(audio_->sounds, (std::set<uint32_t>{4}));
  peers(json::array());
  EXPECT_TRUE(snap().peers.empty());
  EXPECT_TRUE(audio_->sounds.empty());
}

// An empty array clears the members, but a string, an object or a missing field is no list at all
// and leaves members and hands as they were.
TEST_F(PeerListTest, NonArrayChangesNothing) {
  peers({{{"peer", 4}, {"hand", true}}});
  peers("text");
  peers(json::object());
  message({{"t", "peers"}});
  EXPECT_EQ(snap().peers.size(), 1u);
  EXPECT_EQ(snap().hands.size(), 1u);
}

// Levels, volumes and the own mark aren't in the peers message; they are filled in on publishing.
// Member 5 has no level and gets 0, member 4 has no volume set and gets 1, and the 3.0 asked for
// member 5 is capped at 2.
TEST_F(PeerListTest, PublishRefreshesLevelVolumeAndMe) {
  audio_->levels = {{4, 0.5f}};
  peers({{{"peer", 2}}, {{"peer", 4}}, {{"peer", 5}}});
  session_set_peer_volume(*s_, 5, 3.0f);
  const UiState st = last_state();
  EXPECT_TRUE(st.peers[0].me);
  EXPECT_EQ(st.peers[1].level, 0.5f);
  EXPECT_EQ(st.peers[2].level, 0.0f);
  EXPECT_EQ(st.peers[1].volume, 1.0f);
  EXPECT_EQ(st.peers[2].volume, 2.0f);
}

// The flags are read again at each publication, so the lock comes and goes with them and no relay
// message is needed.
TEST_F(PeerListTest, ScreenLockFollowsServicePermission) {
  link_.tickets()->set_flags({.screen_refused = true});
  session_publish_state(*s_);
  EXPECT_TRUE(last_state().screen_locked);
  link_.tickets()->set_flags({});
  session_publish_state(*s_);
  EXPECT_FALSE(last_state().screen_locked);
}

}  // namespace
}  // namespace hv::session
