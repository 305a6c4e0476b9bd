// The received-sound, sound-policy and back-to-back commands.
#include <gtest/gtest.h>

#include "desktop/bridge/tests/sync_room.h"
#include "testing/fake_clock.h"

namespace hv::bridge {
namespace {

using nlohmann::json;

using SoundCommands = SyncRoom;

// Checks the commands at three depths: refusals with no session, the messages they put on the wire
// in a room, and the timing of a back-to-back plan on a clock that is moved by hand. A call passes
// argument decoding first, then the command's own check of the value, then the search for a
// session, so the error text tells how far it came. The last test starts its own session on the
// held clock in place of the room's, and has to end it before that clock goes away.
TEST_F(SoundCommands, OutsideASession) {
  // The complaint about a missing "muted" or a wrong type comes although there is no session
  // either. 4294967296 is 2^32, one more than a u32 can hold.
  expect_answers(f_, {
      {"main", "sound_policy", R"({"who":"Host"})", "error: bad choice"},
      {"main", "sound_policy", R"({"who":"host"})", "error: not in a session"},
      {"main", "sound_policy", R"({"who":1})",
       "error: invalid args `who` for command `sound_policy`: invalid type: integer `1`, expected a string"},
      {"main", "sound_volume", R"({"peer":4,"volume":0.8})",
       "error: invalid args `muted` for command `sound_volume`: command sound_volume missing required key muted"},
      {"main", "sound_volume", R"({"peer":4,"volume":0.8,"muted":true})", "error: not in a session"},
      {"main", "sound_stop_peer", R"({"peer":4294967296})",
       "error: invalid args `peer` for command `sound_stop_peer`: invalid value: integer `4294967296`, expected u32"},
      {"main", "sound_stop_peer", R"({"peer":4})", "error: not in a session"},
      {"main", "sound_level", R"({"input":0,"level":1.5})", "error: not in a session"},
      {"main", "b2b_start", R"({"peer":4})", "error: not in a session"},
      {"main", "b2b_stop", "{}", "error: not in a session"},
      {"main", "b2b_cue", R"({"on":true})", "error: not in a session"},
      {"main", "b2b_plan", R"({"bars":4})", "error: not in a session"},
      {"main", "b2b_hand", R"({"bars":4})", "error: not in a session"},
  });
}

TEST_F(SoundCommands, EachCommandSendsItsMessage) {
  start_room();
  // Marks the messages sent so far, so those from joining the room are not compared.
  const size_t from = mark();
  const struct {
    const char* name;
    const char* payload;
    const char* want;
  } kCalls[] = {
      {"sound_volume", R"({"peer":4,"volume":0.8,"muted":true})", "null"},
      {"sound_stop_peer", R"({"peer":4})", "null"},
      {"sound_level", R"({"input":18446744073709551615,"level":1.5})", "null"},  // no share: nothing changes
      {"sound_policy", R"({"who":"musicians"})", "null"},
      {"sound_policy", R"({"who":"Host"})", "error: bad choice"},
      {"b2b_start", R"({"peer":4})", "null"},
      {"b2b_cue", R"({"on":true})", "null"},
      {"b2b_plan", R"({"bars":16})", R"({"by":"now","fade_ms":30720,"in_ms":250})"},
      {"b2b_hand", R"({"bars":16})", R"("now")"},
      {"b2b_stop", "{}", "null"},
  };
  for (const auto& c : kCalls) {
    SCOPED_TRACE(c.name);
    const size_t states = num_states();
    EXPECT_EQ(call(c.name, c.payload), c.want);
    // These two change what the page shows, so a new state has to be out by the time the command
    // returns.
    if (std::string_view(c.name) == "b2b_cue" || std::string_view(c.name) == "sound_volume") {
      EXPECT_GT(num_states(), states) << "published before the answer";
    }
  }
  // Volume, level, cue and plan send nothing, nor does the refused policy. The hand-over carries
  // the same 250 and 30720 that the plan announced.
  EXPECT_EQ(sent_since(from), (std::vector<json>{
                                  {{"t", "sound_stop"}, {"peer", 4}},
                                  {{"t", "sound_policy"}, {"who", "musicians"}},
                                  {{"t", "b2b_start"}, {"with", 4}},
                                  {{"t", "b2b_hand"}, {"in_ms", 250}, {"fade_ms", 30720}},
                                  {{"t", "b2b_stop"}},
                              }));
}

// The plan from the member's own DAW transport, at a moment the test holds still.
TEST_F(SoundCommands, ThePlanFollowsTheDawTransport) {
  hv::testing::FakeClock clock;
  // A runtime of its own on the held clock, so no time passes between the transport report and the
  // plan and the milliseconds come out exact.
  session::ThreadedSessionRuntime still{clock};
  auto s = session::session_start(still, relay_runtime_, {.cid = "solo", .daw_receive = false}, tickets_, nullptr,
                                  nullptr, [](const session::UiState&) {});
  ASSERT_TRUE(s.ok());
  sessions_.push_back(*s);
  // The commands find their session through the app, so this one has to be put there before the
  // first call.
  f_.app().session.set(*s);
  const struct {
    double ppq;
    const char* bars;
    const char* want;
  } kCases[] = {
      // 120 bpm in 4/4: a beat is 500 ms, a bar 2000 ms.
      {2.5, "8", R"({"by":"bar","fade_ms":16000,"in_ms":750})"},
      {3.8, "3", R"({"by":"bar","fade_ms":8000,"in_ms":2100})"},  // 100 ms to the bar line, plus one bar
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.ppq);
    session::session_send_transport(**s, {.bpm = 120, .ppq = c.ppq, .num = 4, .den = 4, .playing = true});
    EXPECT_EQ(call("b2b_plan", std::string(R"({"bars":)") + c.bars + "}"), c.want);
  }
  // Reported 2 s ago: no grid.
  clock.advance(std::chrono::seconds(2));
  // Back to 1920 ms a bar, and 3 bars are again taken as 4: 7680 ms.
  EXPECT_EQ(call("b2b_plan", R"({"bars":3})"), R"({"by":"now","fade_ms":7680,"in_ms":250})");
  f_.app().session.set(nullptr);
  session::session_stop(**s);
  // The session's timers run on the held clock: move it until they have ended.
  bool finished = false;
  // Up to 400 rounds, each moving the held clock by 100 ms and waiting at most 50 ms of real time
  // for the session's end.
  for (int i = 0; i < 400 && !finished; ++i) {
    clock.advance(std::chrono::milliseconds(100));
    finished = session::session_wait_finished(**s, std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(finished);
  // The fixture's list outlives this body, but the clock and runtime the session was started on
  // are locals, so its entry is dropped here.
  sessions_.clear();
}

}  // namespace
}  // namespace hv::bridge
