/*
 * Drives a session with scripted link events (a welcome, a reconnect, an end) and checks the UI
 * state and diagnostics that result. The tests start a session, feed events through link_ or the
 * welcome() and message() helpers, then read the outcome with last_state() or snap(). Where link_
 * is called directly, pump() runs before last_state() is read, so that the event has been handled
 * by then. Tests that loop over several cases end one session and wait for it to finish before the
 * next start().
 */
#include <gmock/gmock.h>

#include "desktop/session/tests/session_fixture.h"

namespace hv::session {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using nlohmann::json;

// Ann's entry has no hand or ver, and Bo's has no host or muted. Tests using this list therefore
// also cover the values shown for absent fields: hand false and an empty ver for Ann, host false
// and muted true for Bo.
const json kPeers = json::array({
    {{"peer", 1}, {"uid", 100}, {"name", "Ann"}, {"role", "owner"}, {"host", true}, {"muted", false}, {"talk", true}, {"conn", 7}},
    {{"peer", 2}, {"uid", 200}, {"name", "Bo"}, {"role", "musician"}, {"talk", true}, {"hand", true}, {"handPos", 1}, {"ver", "0.4.12-beta"}},
});

TEST_F(SessionTest, WelcomeGivesTheExactState) {
  start();
  link_.welcome({{"peer", 2}, {"conn", 9}, {"role", "musician"}, {"host", 1}, {"peers", kPeers},
                 {"screen", {{"on", true}, {"w", 1920}, {"h", 1080}, {"label", "Display 1"}}},
                 {"minApp", "v0.4.12-beta"}, {"watchers", 3}});
  pump();
  // Going live sends one control message that reports this member as muted, which agrees with
  // "muted":true in the state below.
  EXPECT_THAT(control(), ElementsAre(R"({"muted":true,"t":"voice_state"})"));
  const std::string got = ui_state_json(last_state());
  const std::string want =
      R"({"status":"live","e2e":null,"stop_reason":"","me":2,"my_role":"musician","can_host":true,"can_talk":true,)"
      R"("host":1,"host_name":"Ann","i_am_host":false,"peers":[)"
      R"({"peer":1,"uid":100,"name":"Ann","role":"owner","host":true,"muted":false,"talk":true,"control":false,)"
      R"("hand":false,"hand_pos":0,"ver":"","rec":false,"level":0,"volume":1,"me":false},)"
      R"({"peer":2,"uid":200,"name":"Bo","role":"musician","host":false,"muted":true,"talk":true,"control":false,)"
      R"("hand":true,"hand_pos":1,"ver":"0.4.12","rec":false,"level":0,"volume":1,"me":true}],)"
      R"("screen_on":true,"screen_w":1920,"screen_h":1080,"screen_label":"Display 1","screen_os":"","screen_daw":"",)"
      R"("screen_paused":"","sharing":false,"cameras":[],"my_camera":false,"low_delay":false,"control_holder":0,)"
      R"("control_holder_name":"","i_have_control":false,"control_requests":[],"control_requested":false,)"
      R"("control_request_left":0,"control_note":"","muted":true,"ptt":false,"ptt_held":false,"mic_level":0,)";
  // Only the text up to mic_level is compared exactly, so a field renamed, moved or added before
  // that point fails here. The later fields are searched for singly, and their position does not
  // matter.
  EXPECT_EQ(got.substr(0, want.size()), want);
  EXPECT_NE(got.find(R"("my_hand":true,"hands":[[2,200,"Bo"]],)"), std::string::npos) << got;
  // The leading v and the suffix are both cut: "v0.4.12-beta" becomes "0.4.12", just as Bo's
  // version does in the peer list.
  EXPECT_NE(got.find(R"("min_app":"0.4.12",)"), std::string::npos) << got;
  EXPECT_NE(got.find(R"("watchers":3,)"), std::string::npos) << got;
  EXPECT_NE(got.find(R"("sound_policy":"musicians",)"), std::string::npos) << got;
}

// A missing role counts as musician, and an explicit talk flag overrides what the role would give.
// The watcher count is clamped to 0..1,000,000, so -3 becomes 0. Control 0 means that nobody holds
// it, so it must not match a member id that is also 0. A welcome that is an array still takes the
// session live, with defaults.
TEST_F(SessionTest, WelcomeFieldDefaults) {
  const struct {
    const char* name;
    json welcome;
    std::function<void(const UiState&)> check;
  } kCases[] = {
      {"no role", {{"peer", 3}}, [](const UiState& s) {
         EXPECT_EQ(s.my_role, "musician");
         EXPECT_TRUE(s.can_host);
         EXPECT_TRUE(s.can_talk);
       }},
      {"listener without talk", {{"peer", 3}, {"role", "listener"}}, [](const UiState& s) {
         EXPECT_FALSE(s.can_host);
         EXPECT_FALSE(s.can_talk);
       }},
      {"musician who may not talk", {{"peer", 3}, {"role", "musician"}, {"talk", false}}, [](const UiState& s) {
         EXPECT_TRUE(s.can_host);
         EXPECT_FALSE(s.can_talk);
       }},
      {"watchers capped", {{"watchers", 5000000}}, [](const UiState& s) { EXPECT_EQ(s.watchers, 1000000u); }},
      {"negative watchers", {{"watchers", -3}}, [](const UiState& s) { EXPECT_EQ(s.watchers, 0u); }},
      {"control is me", {{"peer", 3}, {"control", 3}}, [](const UiState& s) { EXPECT_TRUE(s.i_have_control); }},
      {"control 0 with me 0", {{"control", 0}}, [](const UiState& s) { EXPECT_FALSE(s.i_have_control); }},
      {"locks", {{"lock", {"screen", "control"}}}, [](const UiState& s) {
         EXPECT_TRUE(s.screen_locked);
         EXPECT_TRUE(s.control_locked);
       }},
      {"not an object", json::array(), [](const UiState& s) { EXPECT_EQ(s.status, "live"); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    start();
    link_.welcome(c.welcome);
    pump();
    c.check(last_state());
    // The next case starts a new session, so this one is ended, the fake clock is moved on and the
    // finish is awaited first.
    link_.ended(relay::EndReason::left());
    rt_.advance(60ms);
    ASSERT_TRUE(session_wait_finished(*s_, std::chrono::seconds(5)));
  }
}

TEST_F(SessionTest, WelcomeRegistersOtherMembersSoundsOnly) {
  start();
  welcome({{"peer", 3}, {"sounds", json::array({{{"peer", 3}}, {{"peer", 4}, {"name", "X"}}, {{"peer", 0}}, 5})}});
  // Entry 3 is this member, 0 is no member id and the bare 5 is not an object, which leaves only
  // member 4.
  EXPECT_EQ(audio_->sounds, (std::set<uint32_t>{4}));
}

TEST_F(SessionTest, SecondWelcomeLogsReconnectedAndResetsControlRequests) {
  start();
  welcome({{"peer", 1}, {"host", 1}, {"peers", kPeers}});
  message({{"t", "control_request"}, {"peer", 2}, {"name", "Bo"}});
  ASSERT_EQ(snap().control_requests.size(), 1u);
  link_.reconnecting("wss://relay.example/session/ws?token=abc timed out");
  welcome({{"peer", 1}, {"host", 1}, {"peers", kPeers}});
  // Bo's request was pending when the link dropped. The second welcome clears it, although Bo is
  // still in the peer list.
  EXPECT_TRUE(snap().control_requests.empty());
  const std::vector<records::DiagEvent> events = shell::diag_take_pending(*s_->diag).events;
  std::vector<std::string> kinds;
  for (const auto& e : events) kinds.push_back(e.kind);
  EXPECT_THAT(kinds, ElementsAre("join", "reconnect", "reconnected"));
  // The detail is built from the welcome's own fields and their defaults. Peer 1's entry in kPeers
  // says owner and conn 7, yet the event shows musician and conn 0.
  EXPECT_EQ(events[0].detail, "peer 1 role musician conn 0");
}

TEST_F(SessionTest, ReconnectingKeepsPeersAndNeverShowsTheAddress) {
  start();
  welcome({{"peer", 2}, {"host", 1}, {"peers", kPeers}, {"control", 2}});
  link_.reconnecting("wss://relay.example/session/ws?token=secret&cid=x no traffic for 4 s");
  pump();
  const UiState st = last_state();
  EXPECT_EQ(st.status, "reconnecting");
  // The whole address, query included, is replaced by [addr] and the words after it are kept. With
  // nothing after the address, as in the second call, only [addr] remains.
  EXPECT_EQ(st.stop_reason, "[addr] no traffic for 4 s");
  EXPECT_EQ(st.peers.size(), 2u);
  // Member 2 held control before the drop. Control is given up as soon as the link is lost, while
  // the peer list stays on show.
  EXPECT_EQ(st.control_holder, 0u);
  EXPECT_FALSE(st.i_have_control);
  link_.reconnecting("https://relay.example/x?token=secret");
  pump();
  EXPECT_EQ(last_state().stop_reason, "[addr]");
}

// The named reasons map to fixed sentences, while with_text reaches stop_reason word for word. In
// both cases the status is "stopped".
TEST_F(SessionTest, EndedReasons) {
  const struct {
    relay::EndReason reason;
    const char* text;
  } kCases[] = {
      {relay::EndReason::left(), "You left the session"},
      {relay::EndReason::removed(), "You were removed from this session"},
      {relay::EndReason::session_ended(), "The session has ended"},
      {relay::EndReason::signed_out(), "You were signed out - sign in with Halvern again"},
      {relay::EndReason::with_text("Relay is full"), "Relay is full"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    start();
    welcome({{"peer", 1}});
    link_.ended(c.reason);
    pump();
    EXPECT_EQ(last_state().status, "stopped");
    EXPECT_EQ(last_state().stop_reason, c.text);
    rt_.advance(60ms);
    ASSERT_TRUE(session_wait_finished(*s_, std::chrono::seconds(5)));
  }
}

}  // namespace
}  // namespace hv::session
