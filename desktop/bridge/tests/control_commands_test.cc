// The remote-control commands as the main, control-request and banner
// windows call them, between two real sessions of a room.
#include <gtest/gtest.h>

#include "desktop/bridge/tests/sync_room.h"

namespace hv::bridge {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

using ControlCommands = SyncRoom;

// Every row is a window, a command, its payload and the exact answer. Together the rows fix the
// order of the checks. Arguments are read before the session is looked up, so a string in
// `forSession` or a missing `peer` gives an argument error although there is no session either.
// The same holds for `reset_screen_permission`: a number as `id` is reported ahead of the macOS
// answer, while a missing `id` is accepted. `control_request_info` and `clear_auto_allow` need no
// session and answer null.
TEST_F(ControlCommands, OutsideASession) {
  expect_answers(f_, {
      {"main", "request_control", "{}", "error: not in a session"},
      {"control-request", "allow_control", R"({"peer":7,"mouseOnly":true,"forSession":true})",
       "error: not in a session"},
      {"control-request", "deny_control", R"({"peer":7})", "error: not in a session"},
      {"control-banner", "revoke_control", R"({"reason":"stopped"})", "error: not in a session"},
      {"control-request", "allow_control", R"({"peer":7,"forSession":"yes"})",
       "error: invalid args `forSession` for command `allow_control`: invalid type: string \"yes\", expected a "
       "boolean"},
      {"control-request", "allow_control", R"({"mouseOnly":true})",
       "error: invalid args `peer` for command `allow_control`: command allow_control missing required key peer"},
      {"control-banner", "revoke_control", R"({"reason":3})",
       "error: invalid args `reason` for command `revoke_control`: invalid type: integer `3`, expected a string"},
      {"control-request", "control_request_info", "{}", "null"},
      {"main", "clear_auto_allow", "{}", "null"},
      {"main", "reset_screen_permission", "{}", "error: Only needed on macOS"},
      {"main", "reset_screen_permission", R"({"id":"screen"})", "error: Only needed on macOS"},
      {"main", "reset_screen_permission", R"({"id":3})",
       "error: invalid args `id` for command `reset_screen_permission`: invalid type: integer `3`, expected a "
       "string"},
      // Grants per window.
      {"share-frame", "allow_control", R"({"peer":7})", "error: Command allow_control not allowed by ACL"},
      {"control-banner", "deny_control", R"({"peer":7})", "error: Command deny_control not allowed by ACL"},
  });
  EXPECT_TRUE(f_.app().auto_allow.get().empty());

  // A request on show outside a session: its seconds, no label.
  const Clock::TimePoint now = f_.app().ports.clock->now();
  // The request is dated 61 seconds before the app's clock, and the answer must say `left` 0: the
  // remaining time stops at zero and does not turn negative for an old request.
  f_.app().shown_control_request.set(shell::ShownControlRequest{5, "Bo", now - 61s});
  EXPECT_EQ(call_from("control-request", "control_request_info"),
            R"({"avatar":"","display":"","left":0,"name":"Bo","peer":5})");
}

// The commands themselves only answer null, so their effect is read from what the session sent to
// the relay, in call order.
TEST_F(ControlCommands, AnswersAndRevocationsReachTheRelay) {
  start_room();
  const uint32_t guest = guest_peer();
  const std::string peer = std::to_string(guest);
  // Taken once the room is up, so that the messages of joining are not compared with the expected
  // list below.
  const size_t from = mark();
  const struct {
    const char* window;
    const char* name;
    std::string payload;
  } kCalls[] = {
      {"control-request", "allow_control", R"({"peer":7})"},
      {"control-request", "allow_control", R"({"peer":7,"mouseOnly":null,"forSession":null})"},
      {"control-request", "deny_control", R"({"peer":8})"},
      {"control-banner", "revoke_control", R"({"reason":"given back, now!"})"},
      {"control-banner", "revoke_control", R"({"reason":")" + std::string(40, 'a') + R"("})"},
      {"control-banner", "revoke_control", R"({"reason":"-----"})"},
      {"main", "request_control", "{}"},
  };
  for (const auto& c : kCalls) {
    SCOPED_TRACE(std::string(c.name) + " " + c.payload);
    EXPECT_EQ(call_from(c.window, c.name, c.payload), "null");
  }
  // The list must match whole, so one extra or reordered message fails. A null option counts as a
  // missing one: both grants go out alike. The reason is filtered before sending: "given back,
  // now!" loses its spaces, comma and exclamation mark, 40 letters are cut to 24, and "-----"
  // leaves nothing, yet the revocation is still sent with an empty reason.
  EXPECT_EQ(sent_since(from), (std::vector<json>{
                                  {{"t", "control_grant"}, {"peer", 7}},
                                  {{"t", "control_grant"}, {"peer", 7}},
                                  {{"t", "control_deny"}, {"peer", 8}},
                                  {{"t", "control_revoke"}, {"reason", "givenbacknow"}},
                                  {{"t", "control_revoke"}, {"reason", std::string(24, 'a')}},
                                  {{"t", "control_revoke"}, {"reason", ""}},
                                  {{"t", "control_request"}},
                              }));
  // Neither grant asked to last for the session, and a null `forSession` counts as no, so no user
  // is remembered.
  EXPECT_TRUE(f_.app().auto_allow.get().empty());
  EXPECT_TRUE(last_state().control_requested);
}

// A grant for the session is remembered under the user's uid, not the peer number, because the
// relay hands out a new peer number when someone reconnects.
TEST_F(ControlCommands, AGrantForTheSessionSurvivesAReconnect) {
  start_room();
  const uint32_t guest = guest_peer();
  // Zero stands for "guest not found". The assertion below stops the test then, since the
  // remembered grant could not be checked without the uid.
  int64_t guest_uid = 0;
  for (const session::Peer& p : last_state().peers)
    if (p.peer == guest) guest_uid = p.uid;
  ASSERT_GT(guest_uid, 0);
  EXPECT_EQ(call_from("control-request", "allow_control",
                      R"({"peer":)" + std::to_string(guest) + R"(,"mouseOnly":true,"forSession":true})"),
            "null");
  // The key is the guest's uid and the value says whether the grant is mouse-only.
  EXPECT_EQ(f_.app().auto_allow.get(), (std::map<int64_t, bool>{{guest_uid, true}}));

  // The guest comes back as peer 905 and asks again: granted mouse-only, no window.
  const uint32_t me = last_state().me;
  // Marked before the relay speaks. The automatic grant may go out at once, and with a later mark
  // it could lie before the first index searched.
  const size_t from = mark();
  // This list must arrive before the request. The request names only peer 905, so the session
  // needs the list to tie that number to the uid it remembered.
  relay_.send_text(0, json{{"t", "peers"},
                           {"peers", {{{"peer", me}, {"uid", me}, {"name", "Host"}, {"host", true}},
                                      {{"peer", 905}, {"uid", guest_uid}, {"name", "Guest"}}}}}
                          .dump());
  relay_.send_text(0, R"({"t":"control_request","peer":905,"name":"Guest"})");
  // The grant is sent without any call from the test, so it has to be waited for. Texts that are
  // not JSON parse to a discarded value and simply do not match.
  ASSERT_TRUE(relay_.wait_until([&] {
    const auto texts = relay_.connection(0).texts;
    for (size_t i = from; i < texts.size(); ++i)
      if (json::parse(texts[i], nullptr, false) == json{{"t", "control_grant"}, {"peer", 905}}) return true;
    return false;
  }));
  EXPECT_FALSE(f_.app().shown_control_request.get());
}

TEST_F(ControlCommands, ABlockedRoomOnlyShowsTheNote) {
  start_room();
  relay_.send_text(0, R"({"t":"lock","lock":["control"]})");
  // The lock has arrived once a later message's effect shows.
  relay_.send_text(0, R"({"t":"hand","peer":7,"uid":70,"name":"Seven"})");
  ASSERT_TRUE(wait_state([](const session::UiState& s) { return !s.hands.empty(); }));
  // Marked after the lock has taken effect, so that only what `request_control` causes is looked
  // at.
  const size_t from = mark();
  // Being blocked is not a command error: the answer is null, the user learns of it through the
  // note in the state, and nothing is sent to the relay.
  EXPECT_EQ(call("request_control"), "null");
  EXPECT_EQ(last_state().control_note, "Remote control opens once you both add each other as contacts.");
  EXPECT_FALSE(last_state().control_requested);
  EXPECT_TRUE(sent_since(from).empty());
}

}  // namespace
}  // namespace hv::bridge
