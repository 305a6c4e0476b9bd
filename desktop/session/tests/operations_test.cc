/*
 * Runs the session's operations on a welcomed session and checks the three places where their
 * results show: the JSON text sent on the control channel, the state published to the interface,
 * and values kept in or worked out from the room. Input from the relay is played in with
 * message(), and control() hands over what was sent since it was last called. Tests therefore call
 * it once just to empty it before the step they want to check. Time comes from the fake clock, so
 * the age of a transport position is exact.
 */
#include <gmock/gmock.h>

#include <cmath>

#include "desktop/session/tests/session_fixture.h"

namespace hv::session {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using nlohmann::json;

// This session is member 2, allowed to talk, and member 1 is the host. The uid 10 of member 1 is
// what HostUid reads back.
class OperationsTest : public SessionTest {
 protected:
  void SetUp() override {
    start();
    welcome({{"peer", 2}, {"host", 1}, {"peers", json::array({{{"peer", 1}, {"uid", 10}}, {{"peer", 2}, {"uid", 20}, {"talk", true}}})}});
  }
};

// The wanted strings have their keys in alphabetical order because nlohmann::json sorts object
// keys, not because the operations write them so. The same library writes a NaN number as null,
// which is how the unknown bpm of the transport case comes out. The b2b_hand case runs before any
// transport was sent, so it carries the fallback of 250 ms and 7680 ms.
TEST_F(OperationsTest, ControlMessagesAreByteExact) {
  const struct {
    std::function<void(Session&)> op;
    const char* want;
  } kCases[] = {
      {[](Session& s) { session_set_muted(s, false); }, R"({"muted":false,"t":"voice_state"})"},
      {[](Session& s) { session_set_recording(s, true); }, R"({"on":true,"t":"rec"})"},
      {[](Session& s) { session_mute_all(s, true); }, R"({"on":true,"t":"mute_all"})"},
      {[](Session& s) { session_host_ask(s); }, R"({"t":"host_ask"})"},
      {[](Session& s) { session_give_host(s, 7); }, R"({"peer":7,"t":"host_give"})"},
      {[](Session& s) { session_b2b_start(s, 3); }, R"({"t":"b2b_start","with":3})"},
      {[](Session& s) { session_b2b_stop(s); }, R"({"t":"b2b_stop"})"},
      {[](Session& s) { session_b2b_hand(s, 4); }, R"({"fade_ms":7680.0,"in_ms":250.0,"t":"b2b_hand"})"},
      {[](Session& s) { session_raise_hand(s, true); }, R"({"t":"hand","up":true})"},
      {[](Session& s) { session_grant_speak(s, 42, true); }, R"({"allow":true,"t":"speak_grant","uid":42})"},
      {[](Session& s) { session_voice_permit(s, -5, false); }, R"({"allow":false,"t":"voice_permit","uid":-5})"},
      {[](Session& s) { session_lower_all_hands(s); }, R"({"t":"hand_lower"})"},
      {[](Session& s) { session_request_host(s); }, R"({"t":"host_request"})"},
      {[](Session& s) { session_set_sound_policy(s, "host"); }, R"({"t":"sound_policy","who":"host"})"},
      {[](Session& s) { session_stop_peer_sound(s, 9); }, R"({"peer":9,"t":"sound_stop"})"},
      {[](Session& s) { session_send_point(s, 10, 65535, "1:02.5 bar"); }, R"({"t":"point","tag":"1:02.5","x":10,"y":65535})"},
      {[](Session& s) { session_send_transport(s, {.bpm = NAN, .ppq = 1.5, .num = 3, .den = 4, .playing = true}); },
       R"({"bpm":null,"den":4,"loop":false,"num":3,"playing":true,"ppq":1.5,"t":"transport"})"},
      {[](Session& s) { session_request_control(s); }, R"({"t":"control_request"})"},
      {[](Session& s) { session_cancel_control_request(s); }, R"({"reason":"cancelled","t":"control_cancel"})"},
      {[](Session& s) { session_allow_control(s, 4); }, R"({"peer":4,"t":"control_grant"})"},
      {[](Session& s) { session_deny_control(s, 4); }, R"({"peer":4,"t":"control_deny"})"},
      {[](Session& s) { session_release_host(s); }, R"({"t":"host_release"})"},
  };
  // All cases share one session and run in table order, so a case can depend on the state left by
  // those above it.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want);
    c.op(*s_);
    // ElementsAre with one string also fails when an operation sends a second message.
    EXPECT_THAT(control(), ElementsAre(c.want));
  }
}

TEST_F(OperationsTest, LocalEffectsAndPublication) {
  session_set_muted(*s_, false);
  EXPECT_FALSE(last_state().muted);
  message({{"t", "rec"}, {"peer", 2}, {"on", true}});
  session_set_recording(*s_, true);
  EXPECT_TRUE(snap().my_rec);
  session_set_recording(*s_, false);
  EXPECT_FALSE(last_state().my_rec);
  // Drops the recording messages, so that the check below sees just the lowered hand.
  control();

  message({{"t", "hand"}, {"peer", 4}, {"uid", 44}});
  {
    RoomLock lock(*s_);
    // A relay message lists a member's hand once, so the second entry for member 4 is put in
    // directly. The dismissal has to remove both, yet send one hand_lower, which names the uid 44
    // and not the member id.
    room().ui.hands.push_back({44, 4, "again"});
  }
  // Publications are counted from here, so those of the setup don't matter.
  const size_t before = num_states();
  session_dismiss_hand(*s_, 4);
  EXPECT_THAT(control(), ElementsAre(R"({"t":"hand_lower","uid":44})"));
  EXPECT_TRUE(snap().hands.empty());
  session_dismiss_hand(*s_, 4);  // nothing raised: nothing sent, still published
  EXPECT_TRUE(control().empty());
  EXPECT_EQ(num_states() - before, 2u);
}

TEST_F(OperationsTest, PushToTalk) {
  session_set_ptt_held(*s_, true);  // push-to-talk off: nothing at all
  EXPECT_TRUE(control().empty());
  // Setting push-to-talk reports the resulting mute, even when the setting stays the same. The
  // session still starts muted here, so mute is true; after the unmute below the same call reports
  // false.
  session_set_ptt(*s_, false);
  EXPECT_THAT(control(), ElementsAre(R"({"mute":true,"t":"voice_state"})"));
  session_set_muted(*s_, false);
  control();
  session_set_ptt(*s_, false);
  EXPECT_THAT(control(), ElementsAre(R"({"mute":false,"t":"voice_state"})"));
  session_set_ptt(*s_, true);
  control();
  // The second press changes nothing and sends nothing: two calls, one message.
  session_set_ptt_held(*s_, true);
  session_set_ptt_held(*s_, true);
  EXPECT_THAT(control(), ElementsAre(R"({"mute":false,"t":"voice_state"})"));
  EXPECT_TRUE(session_mic_open(*s_));
  session_set_ptt_held(*s_, false);
  EXPECT_FALSE(session_mic_open(*s_));
}

// Unmuting opens the microphone, and a reconnecting link closes it without any call to mute.
TEST_F(OperationsTest, MicOpenOnlyWhileLive) {
  session_set_muted(*s_, false);
  EXPECT_TRUE(session_mic_open(*s_));
  link_.reconnecting("lost");
  pump();
  EXPECT_FALSE(session_mic_open(*s_));
}

TEST_F(OperationsTest, HostUid) {
  EXPECT_EQ(session_host_uid(*s_), 10);
  // Peer 0 means that nobody hosts, and the uid is then 0 as well.
  message({{"t", "host"}, {"peer", 0}});
  EXPECT_EQ(session_host_uid(*s_), 0);
}

TEST_F(OperationsTest, TransportPositionExamples) {
  // With no transport known, a bar counts as 1920 ms: 4 bars give 7680 and 16 give 30720.
  EXPECT_EQ(session_transport_position(*s_, 3).fade_ms, 7680);  // 3 bars count as 4
  EXPECT_EQ(session_transport_position(*s_, 16).fade_ms, 30720);

  // At 120 bpm a beat lasts 500 ms and a 4/4 bar 2000 ms. Position 3.9 leaves 0.1 beat, 50 ms, to
  // the bar line. That is too close, so the next bar is taken: 2050 ms. Four bars of fade are 8000
  // ms.
  session_send_transport(*s_, {.bpm = 120, .ppq = 3.9, .num = 4, .den = 4, .playing = true});
  TransportPosition p = session_transport_position(*s_, 4);
  EXPECT_EQ(p.anchor, "bar");
  EXPECT_NEAR(p.in_ms, 2050, 1e-6);
  EXPECT_NEAR(p.fade_ms, 8000, 1e-6);

  session_send_transport(*s_, {.bpm = 120, .ppq = 0, .num = 0, .den = 4, .playing = true});
  EXPECT_NEAR(session_transport_position(*s_, 1).fade_ms, 2000, 1e-6);  // a bar of 16/4 beats

  // A beat lasts 3000 ms here and a bar 12000 ms, so 16 bars would take 192000 ms; the fade is
  // capped at 120000.
  session_send_transport(*s_, {.bpm = 20, .ppq = 0, .num = 4, .den = 4, .playing = true});
  EXPECT_EQ(session_transport_position(*s_, 16).fade_ms, 120000);

  session_send_transport(*s_, {.bpm = 120, .ppq = 3.9, .num = 4, .den = 4, .playing = true});
  // Two seconds later the transport is too old to count on, and the fixed values come back
  // although it said it was playing.
  rt_.fake_clock().advance(2000ms);
  p = session_transport_position(*s_, 4);
  EXPECT_EQ(p.anchor, "now");
  EXPECT_EQ(p.in_ms, 250);
  EXPECT_EQ(p.fade_ms, 7680);

  struct Share : SoundShare {
    void announce() override {}
    void stop() override {}
    // 120 bpm and 400 ms into a beat of 500 ms. A tempo like this gives beats but no bar line,
    // hence the "beat" anchor below.
    std::optional<SoundShareTempo> tempo() override { return SoundShareTempo{120, 400}; }
  };
  session_set_sound_share(*s_, std::make_shared<Share>());
  p = session_transport_position(*s_, 4);
  EXPECT_EQ(p.anchor, "beat");
  EXPECT_NEAR(p.in_ms, 600, 1e-6);  // 100 left of the beat, below 250: one beat more
  EXPECT_NEAR(p.fade_ms, 8000, 1e-6);
}

// The width is capped at 16384. A region reaching past the picture is cut to it, while one with no
// width or with a number that isn't finite is dropped as a whole, leaving no region.
TEST_F(OperationsTest, ViewNeed) {
  const struct {
    uint32_t w, h;
    std::optional<ViewRegion> region;
    uint32_t want_w;
    std::optional<ViewRegion> want;
  } kCases[] = {
      {20000, 10000, std::nullopt, 16384, std::nullopt},
      {10, 10, ViewRegion{-0.2, 0.5, 1.5, 0.5}, 10, ViewRegion{0, 0.5, 1, 0.5}},
      {10, 10, ViewRegion{0, 0, 0, 1}, 10, std::nullopt},
      {10, 10, ViewRegion{NAN, 0, 1, 1}, 10, std::nullopt},
      {10, 10, ViewRegion{0, 0, 1, INFINITY}, 10, std::nullopt},
  };
  for (const auto& c : kCases) {
    session_set_view_need(*s_, c.w, c.h, c.region);
    // Taken after the operation and released at the end of each round, before the next operation
    // runs.
    RoomLock lock(*s_);
    EXPECT_EQ(room().view_need.need_w, c.want_w);
    EXPECT_EQ(room().view_need.region, c.want);
  }
}

// The refusal comes from the ticket source's flags, so the request ends locally: nothing goes to
// the relay, no request is left pending, and the published note tells the user why.
TEST_F(OperationsTest, RequestControlBlockedByPolicy) {
  link_.tickets()->set_flags({.control_refused = true});
  session_request_control(*s_);
  EXPECT_TRUE(control().empty());
  EXPECT_EQ(last_state().control_note, "Remote control opens once you both add each other as contacts.");
  EXPECT_FALSE(last_state().control_requested);
}

}  // namespace
}  // namespace hv::session
