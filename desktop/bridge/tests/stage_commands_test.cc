// The stage and voice commands between two real sessions of a room.
#include <gtest/gtest.h>

#include "desktop/bridge/tests/sync_room.h"

namespace hv::bridge {
namespace {

using nlohmann::json;

using StageCommands = SyncRoom;

// Calls the stage and voice commands first without a session, then in a room, where it separates
// what goes to the relay from what stays in this client. Messages are compared as the complete
// list sent since a mark, so an extra one fails a test just as a missing one does. Changes that
// stay local are read from the last published UI state instead. That state is expected to be out
// before the command answers, so no wait is needed after a call; only messages fed in from the
// relay have to be waited for.
TEST_F(StageCommands, OutsideASessionNothingIsCalled) {
  // Valid payloads reach the session check and stop there. Faulty ones are refused earlier with a
  // decoding error, so a page learns about a wrong argument even outside a session. The uid of -3
  // is valid because user ids are signed, whereas a peer of -1 is not.
  expect_answers(f_, {
      {"main", "host_request", "{}", "error: not in a session"},
      {"main", "set_muted", R"({"muted":true})", "error: not in a session"},
      {"main", "set_volume", R"({"peer":5,"volume":1})", "error: not in a session"},
      {"main", "voice_permit", R"({"uid":-3,"allow":true})", "error: not in a session"},
      {"main", "mute_all", R"({"on":true})", "error: not in a session"},
      {"main", "raise_hand", R"({"up":true})", "error: not in a session"},
      {"main", "grant_speak", R"({"uid":4,"allow":false})", "error: not in a session"},
      {"main", "dismiss_hand", R"({"peer":2})", "error: not in a session"},
      {"main", "lower_all_hands", "{}", "error: not in a session"},
      {"main", "dismiss_host_ask", R"({"peer":2})", "error: not in a session"},
      {"main", "dismiss_note", "{}", "error: not in a session"},
      // Decoding comes first.
      {"main", "set_muted", R"({"muted":1})",
       "error: invalid args `muted` for command `set_muted`: invalid type: integer `1`, expected a boolean"},
      {"main", "voice_permit", R"({"uid":2.5,"allow":true})",
       "error: invalid args `uid` for command `voice_permit`: invalid type: floating point `2.5`, expected i64"},
      {"main", "set_volume", R"({"peer":-1,"volume":1})",
       "error: invalid args `peer` for command `set_volume`: invalid value: integer `-1`, expected u32"},
      {"main", "dismiss_hand", "{}", "error: invalid args `peer` for command `dismiss_hand`: command dismiss_hand missing "
                             "required key peer"},
  });
}

TEST_F(StageCommands, EachCommandSendsItsMessage) {
  start_room();
  // Taken after the room is up, so the messages of joining do not count.
  const size_t from = mark();
  const struct {
    const char* name;
    const char* payload;
  } kCalls[] = {
      {"host_request", "{}"},
      {"set_muted", R"({"muted":true})"},
      {"voice_permit", R"({"uid":-3,"allow":true})"},
      {"mute_all", R"({"on":true})"},
      {"raise_hand", R"({"up":true})"},
      {"grant_speak", R"({"uid":4,"allow":false})"},
      {"lower_all_hands", "{}"},
      {"dismiss_host_ask", R"({"peer":2})"},
      {"dismiss_note", "{}"},
  };
  // The commands answer "null" whether or not they send anything, so the answer alone does not
  // show which ones reached the relay; the list below does.
  for (const auto& c : kCalls) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call(c.name, c.payload), "null");
  }
  // Nine calls give seven messages, in the order of the calls: dismissing a host request or a note
  // is local and leaves no trace here. Lowering all hands is a "hand_lower" without a uid.
  EXPECT_EQ(sent_since(from), (std::vector<json>{
                                  {{"t", "host_request"}},
                                  // The session engine names the flag "muted" on the wire.
                                  {{"t", "voice_state"}, {"muted", true}},
                                  {{"t", "voice_permit"}, {"uid", -3}, {"allow", true}},
                                  {{"t", "mute_all"}, {"on", true}},
                                  {{"t", "hand"}, {"up", true}},
                                  {{"t", "speak_grant"}, {"uid", 4}, {"allow", false}},
                                  {{"t", "hand_lower"}},
                              }));
  // Muting also shows in the own UI state, not only on the wire.
  EXPECT_TRUE(last_state().muted);
}

TEST_F(StageCommands, VolumesAreClampedAndStayLocal) {
  start_room();
  const uint32_t guest = guest_peer();
  const size_t from = mark();
  // The volume is held to 0 to 2, so 3.5 becomes 2 and -1 becomes 0. The wanted values are exact
  // in binary, which lets the floats be compared for equality.
  const struct {
    const char* volume;
    float want;
  } kCases[] = {{"3.5", 2.0f}, {"-1", 0.0f}, {"1", 1.0f}, {"0.25", 0.25f}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.volume);
    // Counted before each call, since an older state would still show the previous volume.
    const size_t states = num_states();
    EXPECT_EQ(call("set_volume", R"({"peer":)" + std::to_string(guest) + R"(,"volume":)" + c.volume + "}"), "null");
    EXPECT_GT(num_states(), states) << "published before the answer";
    const session::UiState s = last_state();
    for (const session::Peer& p : s.peers)
      if (p.peer == guest) {
        EXPECT_EQ(p.volume, c.want);
      }
  }
  // Checked after the four calls: how loud a member is heard here is not told to the room.
  EXPECT_TRUE(sent_since(from).empty());
}

TEST_F(StageCommands, DismissingAHandWithoutUserIdSendsNothing) {
  start_room();
  // Two raised hands as the relay reports them: peer 7 without a user id, peer 8 with uid 80.
  relay_.send_text(0, R"({"t":"hand","peer":7,"name":"Seven"})");
  relay_.send_text(0, R"({"t":"hand","peer":8,"uid":80,"name":"Eight"})");
  // The relay's messages are handled apart from this thread, so both hands must have arrived
  // before one is dismissed.
  ASSERT_TRUE(wait_state([](const session::UiState& s) { return s.hands.size() == 2; }));
  const size_t from = mark();
  EXPECT_EQ(call("dismiss_hand", R"({"peer":7})"), "null");
  // The hand of peer 7 goes from the own list, and the other one stays untouched.
  EXPECT_EQ(last_state().hands, (std::vector<session::MemberRef>{{80, 8, "Eight"}}));
  EXPECT_EQ(call("dismiss_hand", R"({"peer":8})"), "null");
  EXPECT_TRUE(last_state().hands.empty());
  // The wire message names a hand by uid, so only peer 8 can be lowered for the room. For peer 7 a
  // message without a uid would read like the one that lowers all hands, so nothing is sent.
  EXPECT_EQ(sent_since(from), (std::vector<json>{{{"t", "hand_lower"}, {"uid", 80}}}));
}

}  // namespace
}  // namespace hv::bridge
