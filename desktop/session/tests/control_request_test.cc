/*
 * Tests requests for remote control from both sides: the member who asks and the host who answers,
 * then the notes shown when control ends. Relay messages go in through message() and welcome(),
 * and results are read from the UI state and from the messages the session sent. Reading control()
 * also takes those messages away, so a bare call clears what earlier steps sent. Timeouts are
 * reached by advancing the test's clock.
 */
#include <gmock/gmock.h>

#include "desktop/session/tests/session_fixture.h"

namespace hv::session {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using nlohmann::json;

class ControlRequestTest : public SessionTest {
 protected:
  void SetUp() override {
    start();
    // The session under test is peer 2 and the host is peer 1. The host's name is empty, so the
    // notes in these tests say "The host"; the reconnect test names her Ann.
    welcome({{"peer", 2}, {"host", 1}, {"peers", json::array({{{"peer", 1}, {"name", ""}}, {{"peer", 2}}})}});
  }
};

TEST_F(ControlRequestTest, TtlFromTheRelay) {
  const struct {
    json ttl;
    // Short and long times are held to 10 to 120 s: 5 gives 10 and 500 gives 120. A time that is
    // not a whole number, or is left out, gives 60.
    uint32_t want;
  } kCases[] = {{5, 10}, {500, 120}, {30.5, 60}, {nullptr, 60}, {30, 30}};
  for (const auto& c : kCases) {
    session_request_control(*s_);
    json m = {{"t", "control_request_sent"}};
    // A null in the table stands for a message without the "ttl" key.
    if (!c.ttl.is_null()) m["ttl"] = c.ttl;
    message(m);
    EXPECT_EQ(snap().control_request_left, c.want);
    // Leaves nothing pending, so the next case starts afresh and the message after the loop meets
    // no request.
    session_cancel_control_request(*s_);
  }
  message({{"t", "control_request_sent"}, {"ttl", 30}});  // nothing pending: no change
  EXPECT_EQ(snap().control_request_left, 0u);
}

TEST_F(ControlRequestTest, OwnRequestCountsDownAndLapses) {
  session_request_control(*s_);
  // Takes the request itself out of the sent messages, so the last check sees the cancel alone.
  control();
  message({{"t", "control_request_sent"}, {"ttl", 10}});
  // 4.5 s of the 10 are left, and the state shows 5.
  rt_.advance(5500ms, 5ms);
  EXPECT_EQ(last_state().control_request_left, 5u);
  // Now 10.5 s in all, past the 10 s limit. The session ends the request itself, without a message
  // from the relay, and tells the relay so.
  rt_.advance(5000ms, 5ms);
  EXPECT_FALSE(last_state().control_requested);
  EXPECT_EQ(last_state().control_note, "The host didn't answer - ask again when they are back");
  EXPECT_THAT(control(), ElementsAre(R"({"reason":"expired","t":"control_cancel"})"));
}

TEST_F(ControlRequestTest, RequestEndings) {
  const struct {
    json message;
    const char* note;
  } kCases[] = {
      {{{"t", "control_denied"}}, "The host said no to your control request"},
      {{{"t", "control_request_ended"}, {"reason", "host_changed"}}, "The host changed - ask again if you still need control"},
      {{{"t", "control_request_ended"}, {"reason", "screen_off"}}, "The host stopped sharing - your control request ended"},
      {{{"t", "control_request_ended"}, {"reason", "odd"}}, "The host reconnected - your control request ended, ask again"},
      {{{"t", "lock"}, {"lock", {"control"}}}, ""},
      {{{"t", "error"}, {"code", "slow_down"}}, "You asked a moment ago. The owner sees your request."},
  };
  // Each ending must clear both the request and its countdown. An unknown reason such as "odd"
  // gets the reconnect note, and a control lock leaves the note empty.
  for (const auto& c : kCases) {
    session_request_control(*s_);
    message(c.message);
    EXPECT_FALSE(snap().control_requested) << c.message;
    EXPECT_EQ(snap().control_request_left, 0u);
    EXPECT_EQ(snap().control_note, c.note);
  }
}

// The own request outlives a reconnect: the new connection is asked again
// and the countdown goes on, unless the welcome shows it can't.
TEST_F(ControlRequestTest, PendingRequestAcrossAReconnect) {
  const json kPeers = json::array({{{"peer", 1}, {"name", "Ann"}}, {{"peer", 2}}, {{"peer", 3}, {"name", "Cy"}}});
  const json kSharing = {{"on", true}, {"w", 1280}, {"h", 720}};
  const struct {
    const char* name;
    json welcome;
    bool goes_on;
    const char* note;
  } kCases[] = {
      {"same host, still sharing", {{"peer", 2}, {"host", 1}, {"peers", kPeers}, {"screen", kSharing}}, true, ""},
      {"another host", {{"peer", 2}, {"host", 3}, {"peers", kPeers}, {"screen", kSharing}}, false,
       "The host changed - ask again if you still need control"},
      {"no screen", {{"peer", 2}, {"host", 1}, {"peers", kPeers}}, false, "Ann stopped sharing - your control request ended"},
      {"control locked", {{"peer", 2}, {"host", 1}, {"peers", kPeers}, {"screen", kSharing}, {"lock", {"control"}}},
       false, "Remote control opens once you both add each other as contacts."},
      {"granted meanwhile", {{"peer", 2}, {"host", 1}, {"peers", kPeers}, {"screen", kSharing}, {"control", 2}}, false, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Every case starts from the same connection with Ann sharing, so only the second welcome
    // differs.
    welcome({{"peer", 2}, {"host", 1}, {"peers", kPeers}, {"screen", kSharing}});
    session_request_control(*s_);
    message({{"t", "control_request_sent"}, {"ttl", 30}});
    rt_.advance(4000ms, 50ms);
    // Drops the first request from the sent messages; one found later must have been sent after
    // the reconnect.
    control();
    link_.reconnecting("no traffic for 4 s");
    link_.welcome(c.welcome);  // what goes out after it is read below
    rt_.advance(600ms, 50ms);
    const UiState st = last_state();
    EXPECT_EQ(st.control_requested, c.goes_on);
    EXPECT_EQ(st.control_note, c.note);
    const std::vector<std::string> sent = control();
    // Searched for instead of matched exactly, because other messages may go out after a welcome
    // too.
    const bool asked = std::find(sent.begin(), sent.end(), R"({"t":"control_request"})") != sent.end();
    EXPECT_EQ(asked, c.goes_on);
    if (c.goes_on) {
      // 30 less 4 less 0.6 leaves 25.4 s, shown as 26. A countdown started again at the welcome
      // would still show 30.
      EXPECT_EQ(st.control_request_left, 26u);  // counted from the first request, not reset
      session_cancel_control_request(*s_);
    }
    control();
  }
}

TEST_F(ControlRequestTest, HostKeepsTenRequestsFor65Seconds) {
  message({{"t", "host"}, {"peer", 2}});
  // Peers 10 to 19 fill the list to its limit of ten.
  for (uint32_t p = 10; p < 20; ++p) message({{"t", "control_request"}, {"peer", p}, {"name", "n"}});
  // Sets the later arrivals one second after the first ones, which decides below who has lapsed.
  rt_.fake_clock().advance(1000ms);
  message({{"t", "control_request"}, {"peer", 20}});  // an eleventh is ignored
  message({{"t", "control_request"}, {"peer", 10}});  // the full list refreshes nobody
  EXPECT_EQ(snap().control_requests.size(), 10u);
  // Makes room, so the repeat from peer 12 on the next line does refresh its entry, while peer
  // 10's repeat against the full list did not.
  message({{"t", "control_request_cancel"}, {"peer", 11}});
  message({{"t", "control_request"}, {"peer", 12}});  // refreshed, listed once
  EXPECT_EQ(snap().control_requests.size(), 9u);
  rt_.advance(64500ms, 50ms);  // 65.5 s after the first arrivals
  std::vector<uint32_t> left;
  for (const auto& r : snap().control_requests) left.push_back(r.peer);
  // Peer 12 was refreshed at 1 s, so its request is 64.5 s old and stays under the 65 s limit. The
  // others are 65.5 s old and gone.
  EXPECT_THAT(left, ElementsAre(12));
  session_allow_control(*s_, 12);
  EXPECT_TRUE(snap().control_requests.empty());
}

TEST_F(ControlRequestTest, AGrantForOneRequestAnswersThatRequestOnly) {
  // A grant carries the request it answers: once that request is answered,
  // withdrawn or asked again, the same grant finds nothing to answer.
  message({{"t", "host"}, {"peer", 2}});
  message({{"t", "control_request"}, {"peer", 10}, {"name", "A"}});
  message({{"t", "control_request"}, {"peer", 11}, {"name", "B"}});
  const std::vector<ControlRequest> asked = snap().control_requests;
  ASSERT_EQ(asked.size(), 2u);
  // Later requests get higher numbers, and the copies kept in asked hold on to the numbers they
  // were given.
  EXPECT_LT(asked[0].seq, asked[1].seq);
  control();

  EXPECT_TRUE(session_allow_control_request(*s_, asked[0], false));
  EXPECT_THAT(control(), ElementsAre(R"({"peer":10,"t":"control_grant"})"));
  EXPECT_FALSE(session_allow_control_request(*s_, asked[0], false)) << "answered already";

  message({{"t", "control_request"}, {"peer", 10}, {"name", "A"}});  // asked again: a new number
  // The same peer is waiting again, but the old copy carries the earlier number and so matches
  // nothing.
  EXPECT_FALSE(session_allow_control_request(*s_, asked[0], false));
  message({{"t", "control_request_cancel"}, {"peer", 11}});
  EXPECT_FALSE(session_allow_control_request(*s_, asked[1], false)) << "withdrawn";
  // None of the three refused grants sent anything to the relay.
  EXPECT_TRUE(control().empty());
  std::vector<uint32_t> left;
  for (const auto& r : snap().control_requests) left.push_back(r.peer);
  EXPECT_THAT(left, ElementsAre(10));
}

TEST(ControlEndNoteTest, ByReasonAndRole) {
  const struct {
    const char* reason;
    // With both set, the holder's wording wins, as the "given_back" case shows; with neither set,
    // the note is empty.
    bool was_holder, host;
    const char* want;
  } kCases[] = {
      {"esc", true, false, "Ann took control back"},
      {"left", true, false, "Your connection dropped, so your control ended"},
      {"cancelled", true, false, ""},
      {"host_reconnected", true, false, "Ann dropped out, so your control ended"},
      {"given_back", true, true, "You gave control back"},
      {"screen_off", true, false, "Ann stopped sharing the screen, so your control ended"},
      {"host_released", true, false, "Someone else hosts now, so your control ended"},
      {"??", true, false, "Your control ended"},
      {"revoked", false, true, "You took control back from Bo"},
      {"left", false, true, "Bo dropped out and no longer controls your screen"},
      {"given_back", false, true, "Bo gave control back"},
      {"screen_off", false, true, "You stopped sharing, so Bo no longer controls your screen"},
      {"", false, true, "Bo stopped controlling your screen"},
      {"esc", false, false, ""},
  };
  for (const auto& c : kCases) {
    // Bo is the one who held control and Ann is the host, so the holder reads about Ann and the
    // host about Bo.
    EXPECT_EQ(control_end_note(c.reason, "Bo", c.was_holder, c.host, "Ann"), c.want) << c.reason;
  }
  // Without a name the note falls back to "They", and an unknown reason gets the general wording.
  EXPECT_EQ(control_end_note("x", "", false, true, ""), "They stopped controlling your screen");
}

}  // namespace
}  // namespace hv::session
