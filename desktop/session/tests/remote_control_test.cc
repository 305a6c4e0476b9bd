/*
 * Drives one real session with made-up relay messages, to settle who may control the host and what
 * goes over the wire. On the viewing side, session_send_input turns events into media messages,
 * which the tests read back from the link. On the host side, encoded input passes the input guard
 * and ends in a recording injector in place of the desktop. The tests grant control first and let
 * the relay name the holder next, before input is fed in. Room state is shared with the session's
 * tasks, so it is touched under RoomLock.
 */
#include "desktop/session/remote_control.h"

#include <gmock/gmock.h>

#include <atomic>

#include "desktop/records/media_header.h"
#include "desktop/session/share.h"
#include "desktop/session/tests/session_fixture.h"
#include "testing/hex.h"

namespace hv::session {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using records::InputButton;
using records::InputEvent;
using records::InputKey;
using records::InputMove;
using records::InputRelease;
using records::InputText;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Half of 65535, rounded down. Button releases that the host makes up itself are expected here on
// both axes, as no position comes with them.
constexpr uint16_t kMiddle = 32767;

class ControlRecordingInjector final : public video::InputInjector {
 public:
  void input_inject(const InputEvent& e) override { events.push_back(e); }
  bool escape_held() override { return escape; }
  // Leaves an empty list behind, so each check sees just the events since the last call. Some
  // tests call it only to drop events they don't check.
  std::vector<InputEvent> take() { return std::exchange(events, {}); }

  std::vector<InputEvent> events;  // only touched under the room-state lock or with the tasks idle
  std::atomic<bool> escape = false;
};

struct SentInput {
  records::MediaHeader header;
  Bytes body;
};

class RemoteControlTest : public SessionTest {
 protected:
  void SetUp() override {
    start();
    RoomLock lock(*s_);
    s_->room.injector = injector_;
  }

  // This member (1) hosts and shares; member 3 asks for control.
  void host_and_share() {
    welcome({{"peer", 1}, {"host", 1}, {"peers", json::array({{{"peer", 1}}, {{"peer", 3}}, {{"peer", 4}}})}});
    session_start_share(*s_, "Screen", 1280, 720, std::nullopt);
    // Takes the messages sent so far, so that a test's first check sees only what the test itself
    // caused.
    control();
  }
  // This member (2) watches; the relay names it as holder of control.
  void view_with_control() {
    welcome({{"peer", 2}, {"host", 1}, {"peers", json::array({{{"peer", 1}}, {{"peer", 2}}})}});
    message({{"t", "control"}, {"peer", 2}, {"name", "Me"}});
    control();
  }
  // Input from `sender` as the host's receive path applies it.
  void receive(uint32_t sender, const std::vector<InputEvent>& events) {
    Bytes body;
    records::proto_encode_input(events, body);
    RoomLock lock(*s_);
    remote_input_apply(room().input_guard, sender, body, *injector_, rt_.fake_clock().now(), 0);
  }
  // Takes the sent messages off the link, skips text ones and splits the rest into header and
  // body. A second call returns only what was sent since.
  std::vector<SentInput> sent_input() {
    std::vector<SentInput> out;
    for (const testing::SentMessage& m : link_.take_sent()) {
      if (m.text) continue;
      const Bytes bytes(m.payload.begin(), m.payload.end());
      auto header = records::media_header_parse(bytes);
      EXPECT_TRUE(header);
      if (header) out.push_back({*header, Bytes(records::media_body(bytes).begin(), records::media_body(bytes).end())});
    }
    return out;
  }

  std::shared_ptr<ControlRecordingInjector> injector_ = std::make_shared<ControlRecordingInjector>();
};

TEST_F(RemoteControlTest, SendInputSplitsMovesFromTheBatch) {
  view_with_control();
  // In these cases no move enters the batch. A pointer message goes out only when the list ends in
  // a move, and it holds just that one: with moves to (1, 1) and (5, 5) around a key, (1, 1) is
  // dropped. Numbers are little-endian, so -3 appears as fdff and 0x1234 as 3412.
  const struct {
    const char* name;
    std::vector<InputEvent> events;
    const char* batch_hex;    // "" when no batch message is sent
    const char* pointer_hex;  // "" when no pointer message is sent
  } kCases[] = {
      {"key between moves", {InputMove{1, 1}, InputKey{4, true}, InputMove{5, 5}}, "04 0400 01", "01 0500 0500"},
      {"move then key", {InputMove{1, 1}, InputKey{4, true}}, "04 0400 01", ""},
      {"moves only", {InputMove{1, 1}, InputMove{2, 2}}, "", "01 0200 0200"},
      {"button, wheel, text, release",
       {InputButton{1, true, 0x1234, 0xffff}, records::InputWheel{-3, 120}, InputText{"hé"}, InputRelease{}},
       "02 01 01 3412 ffff  03 fdff 7800  05 03 68c3a9  06", ""},
      {"empty", {}, "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    session_send_input(*s_, c.events);
    Bytes batch, pointer;
    for (const SentInput& m : sent_input()) {
      EXPECT_EQ(m.header.flags, 0);
      EXPECT_EQ(m.header.peer, 0u);
      if (m.header.kind == records::MediaKind::kInput) {
        EXPECT_EQ(m.header.seq, 0u);
        batch = m.body;
      } else {
        EXPECT_EQ(m.header.kind, records::MediaKind::kPointer);
        pointer = m.body;
      }
    }
    EXPECT_EQ(batch, testing::from_hex(c.batch_hex));
    EXPECT_EQ(pointer, testing::from_hex(c.pointer_hex));
  }
}

TEST_F(RemoteControlTest, BatchEndsWithTheShownGeneration) {
  view_with_control();
  // Generation 0 adds nothing to the batch. Generation 7 adds three bytes after the key event, the
  // last two being the number itself with the low byte first.
  for (const auto& [generation, want] : {std::pair<uint16_t, const char*>{0, "04 2900 00"}, {7, "04 2900 00 07 0700"}}) {
    SCOPED_TRACE(generation);
    {
      RoomLock lock(*s_);
      room().shown_generation = generation;
    }
    const InputEvent key = InputKey{41, false};
    session_send_input(*s_, std::span(&key, 1));
    const auto sent = sent_input();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, testing::from_hex(want));
  }
}

TEST_F(RemoteControlTest, PointerMessagesCountFromZero) {
  view_with_control();
  std::vector<uint32_t> seqs;
  for (uint16_t x : {10, 20, 30}) {
    const InputEvent move = InputMove{x, 0};
    session_send_input(*s_, std::span(&move, 1));
    for (const SentInput& m : sent_input()) seqs.push_back(m.header.seq);
  }
  EXPECT_THAT(seqs, ElementsAre(0u, 1u, 2u));
}

TEST_F(RemoteControlTest, LongTextsAreSentWhole) {
  view_with_control();
  // A text event takes 66 bytes: two in front of its 64 characters. The message stops after 32
  // events, 2,112 bytes, and the cut falls between two texts, so all that was sent decodes.
  std::vector<InputEvent> events(33, InputText{std::string(64, 'x')});
  session_send_input(*s_, events);
  const auto sent = sent_input();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body.size(), 32u * 66);
  const auto decoded = records::proto_decode_input(sent[0].body);
  EXPECT_EQ(decoded.events, std::vector<InputEvent>(events.begin(), events.begin() + 32));
}

// A protected session's link: it seals nothing but voice and app data.
class ProtectedE2e final : public E2eLink {
 public:
  std::vector<Bytes> join(const nlohmann::json&, const std::vector<std::pair<uint32_t, int64_t>>&) override {
    return {};
  }
  E2eInbound control_in(Bytes) override { return {}; }
  std::vector<Bytes> poll() override { return {}; }
  E2eView ui_state() override { return {}; }
  std::vector<Bytes> send_app_message(bool) override { return {}; }
  void set_present(const std::vector<std::pair<uint32_t, int64_t>>&) override {}
};

TEST_F(RemoteControlTest, InputStaysHomeInAProtectedSession) {
  view_with_control();
  // The relay has already named this member as holder, so the same events would go out without
  // this link. Setting it is the only difference.
  s_->e2e = std::make_shared<ProtectedE2e>();
  const std::vector<InputEvent> events = {InputKey{4, true}, InputMove{5, 5}};
  session_send_input(*s_, events);
  EXPECT_THAT(sent_input(), IsEmpty());
}

TEST_F(RemoteControlTest, InputIsSentOnlyWhileTheRelayNamesMeHolder) {
  // The room starts with no holder, then has member 5, then this one. The events stay the same, so
  // only the relay's word decides.
  welcome({{"peer", 2}, {"host", 1}});
  const std::vector<InputEvent> events = {InputKey{4, true}, InputMove{1, 1}};
  session_send_input(*s_, events);
  EXPECT_THAT(sent_input(), IsEmpty());
  message({{"t", "control"}, {"peer", 5}, {"name", "Other"}});
  session_send_input(*s_, events);
  EXPECT_THAT(sent_input(), IsEmpty());
  message({{"t", "control"}, {"peer", 2}, {"name", "Me"}});
  session_send_input(*s_, events);
  EXPECT_EQ(sent_input().size(), 2u);
}

TEST_F(RemoteControlTest, GrantBindsOnlyWhileHostingAndSharing) {
  // The grant message goes to the relay in each case, but the guard binds only with armed and host
  // set and a member number other than 0. Input gets through only when bound; mouse_only then
  // takes out the key press and leaves the button.
  const struct {
    const char* name;
    bool host, armed;
    uint32_t peer;
    bool mouse_only;
    const char* grant;
    bool bound;
    std::vector<InputEvent> injected;  // of a key press and a button press from the grantee
  } kCases[] = {
      {"bound", true, true, 3, false, R"({"peer":3,"t":"control_grant"})", true,
       {InputKey{4, true}, InputButton{0, true, 5, 5}}},
      {"mouse only drops keys", true, true, 3, true, R"({"peer":3,"t":"control_grant"})", true,
       {InputButton{0, true, 5, 5}}},
      {"member 0", true, true, 0, false, R"({"peer":0,"t":"control_grant"})", false, {}},
      {"not sharing", true, false, 3, false, R"({"peer":3,"t":"control_grant"})", false, {}},
      {"not hosting", false, true, 3, false, R"({"peer":3,"t":"control_grant"})", false, {}},
  };
  host_and_share();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    {
      RoomLock lock(*s_);
      room().input_guard = InputGuard{.armed = c.armed, .host = c.host};
    }
    message({{"t", "control_request"}, {"peer", 3}, {"name", "C"}});
    message({{"t", "control_request"}, {"peer", 4}, {"name", "D"}});
    control();
    session_allow_control(*s_, c.peer, c.mouse_only);
    EXPECT_THAT(control(), ElementsAre(c.grant));
    const UiState st = last_state();
    // Two members have asked. Granting takes the grantee off the list and leaves member 4; member
    // 0 never asked, so both stay.
    EXPECT_EQ(st.control_requests.size(), c.peer == 0 ? 2u : 1u);
    {
      RoomLock lock(*s_);
      EXPECT_EQ(room().input_guard.active, c.bound);
      EXPECT_EQ(room().control_timing.arrivals.contains(c.peer), false);
    }
    // Sent even where nothing was bound: the relay's word alone must not open the guard.
    message({{"t", "control"}, {"peer", c.peer}, {"name", "C"}});
    receive(c.peer, {InputKey{4, true}, InputButton{0, true, 5, 5}});
    EXPECT_EQ(injector_->take(), c.injected);
    session_deny_control(*s_, 4);
    EXPECT_THAT(control(), ElementsAre(R"({"peer":4,"t":"control_deny"})"));
    // Denying member 4 empties the list, except after the grant to member 0, where member 3 still
    // waits. Its repeated request in the next case must not count twice.
    EXPECT_EQ(last_state().control_requests.size(), c.peer == 0 ? 1u : 0u);
    RoomLock lock(*s_);
    input_release_all(room().input_guard, *injector_);
    injector_->take();
  }
}

TEST_F(RemoteControlTest, RegrantToAnotherMemberLetsGoForTheFirst) {
  host_and_share();
  session_allow_control(*s_, 3);
  message({{"t", "control"}, {"peer", 3}, {"name", "C"}});
  receive(3, {InputKey{4, true}, InputButton{2, true, 5, 5}});
  injector_->take();
  // Member 3 still holds a key and a button. Both are let go during this call, before the relay
  // names the new holder, so neither stays down after the change.
  session_allow_control(*s_, 4);
  EXPECT_EQ(injector_->take(), (std::vector<InputEvent>{InputKey{4, false}, InputButton{2, false, kMiddle, kMiddle}}));
  message({{"t", "control"}, {"peer", 4}, {"name", "D"}});
  // The first controller's delivery times must not make the second one's input late.
  Bytes body;
  records::proto_encode_input(std::vector<InputEvent>{InputMove{1, 1}}, body);
  RoomLock lock(*s_);
  EXPECT_FALSE(room().input_guard.transit_min);
  // Called directly because the room lock is already held and receive() takes it itself, and
  // because the last argument must differ from the 0 that receive() passes.
  remote_input_apply(room().input_guard, 4, body, *injector_, rt_.fake_clock().now(), 5'000'000);
  EXPECT_EQ(injector_->take(), (std::vector<InputEvent>{InputMove{1, 1}}));
}

TEST_F(RemoteControlTest, RevokeLetsGoAtOnceAndAsksTheRelay) {
  host_and_share();
  session_allow_control(*s_, 3);
  message({{"t", "control"}, {"peer", 3}, {"name", "C"}});
  receive(3, {InputKey{225, true}, InputKey{4, true}, InputButton{1, true, 5, 5}});
  injector_->take();
  control();
  const size_t states = num_states();
  session_revoke_control(*s_, "stopped");
  // Keys are let go first, then buttons. Key 4 goes before 225 although it was pressed after it.
  EXPECT_EQ(injector_->take(), (std::vector<InputEvent>{InputKey{4, false}, InputKey{225, false},
                                                        InputButton{1, false, kMiddle, kMiddle}}));
  EXPECT_THAT(control(), ElementsAre(R"({"reason":"stopped","t":"control_revoke"})"));
  EXPECT_EQ(num_states(), states);
  // The relay hasn't answered the revoke yet and has last named member 3 as holder, but the guard
  // is already closed to it.
  receive(3, {InputKey{4, true}});
  EXPECT_THAT(injector_->take(), IsEmpty());
  RoomLock lock(*s_);
  EXPECT_TRUE(room().input_guard.armed);
  EXPECT_FALSE(room().input_guard.transit_min);
}

TEST_F(RemoteControlTest, RequestWhileTheRelayLocksControlStaysLocal) {
  welcome({{"peer", 2}, {"host", 1}});
  message({{"t", "lock"}, {"lock", json::array({"control"})}});
  control();
  session_request_control(*s_);
  EXPECT_THAT(control(), IsEmpty());
  EXPECT_EQ(last_state().control_note, "Remote control opens once you both add each other as contacts.");
  EXPECT_FALSE(last_state().control_requested);
}

TEST_F(RemoteControlTest, EscapeHeldOneSecondTakesControlBack) {
  struct Step {
    bool escape;  // the local key state from now on
    int ms;
    size_t revokes;  // control revokes sent by then
  };
  // Each step sets the key and then lets time pass. After 950 ms nothing happens; 100 ms more
  // makes 1,050 and passes the second. A release at 950 ms starts the count again, so the next 950
  // ms are not enough either. Revokes are a running total: still 1 after 2,000 more ms means no
  // second revoke.
  const struct {
    const char* name;
    bool remote_escape;  // the controller holds Escape itself
    bool grant;
    bool host;
    std::vector<Step> steps;
  } kCases[] = {
      {"held a second", false, true, true, {{true, 950, 0}, {true, 100, 1}, {true, 2000, 1}}},
      {"released at 0.95 s, then measured anew", false, true, true,
       {{true, 950, 0}, {false, 100, 0}, {true, 950, 0}, {true, 100, 1}}},
      {"controller's own Escape", true, true, true, {{true, 2000, 0}}},
      {"no grant", false, false, true, {{true, 2000, 0}}},
      {"not the host", false, true, false, {{true, 2000, 0}}},
  };
  host_and_share();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.grant) {
      session_allow_control(*s_, 3);
      message({{"t", "control"}, {"peer", 3}, {"name", "C"}});
    }
    // Key 41 is Escape. When the controller holds it, the injected press may show up in the local
    // key state too, so it must not count as the host's own.
    receive(3, {InputKey{c.remote_escape ? uint16_t{41} : uint16_t{4}, true}, InputButton{0, true, 5, 5}});
    injector_->take();
    {
      RoomLock lock(*s_);
      // Changed after the grant, so the guard is bound and only the missing host role can hold
      // back the revoke.
      room().ui.i_am_host = c.host;
    }
    control();
    size_t revokes = 0;
    for (const Step& step : c.steps) {
      injector_->escape = step.escape;
      rt_.advance(std::chrono::milliseconds(step.ms));
      for (const std::string& m : control()) {
        EXPECT_EQ(m, R"({"reason":"esc","t":"control_revoke"})");
        ++revokes;
      }
      EXPECT_EQ(revokes, step.revokes);
    }
    injector_->escape = false;
    if (revokes > 0) {
      EXPECT_EQ(injector_->take(), (std::vector<InputEvent>{InputKey{4, false}, InputButton{0, false, kMiddle, kMiddle}}));
    } else {
      EXPECT_THAT(injector_->take(), IsEmpty());
    }
    // Back to a clean host for the next case.
    RoomLock lock(*s_);
    room().ui.i_am_host = true;
    // Where control was granted but not revoked, a key and a button are still held. Unbinding lets
    // go of them, and take() drops those events.
    input_guard_unbind(room().input_guard, *injector_);
    injector_->take();
  }
}

}  // namespace
}  // namespace hv::session
