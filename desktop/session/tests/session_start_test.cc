/*
 * Starts sessions on the scripted link, drives them by the manual clock and checks which tasks,
 * threads, published states and control messages result. Pushed link events take effect only once
 * the clock moves, so each is followed by a pump or an advance before anything is read. The
 * fixture's start drops what was sent during the start, so later checks see only what the test
 * itself caused. Tests of a failing start call session_start_on_link themselves, and the last part
 * plugs in a counting end-to-end link.
 */
#include <gmock/gmock.h>

#include "desktop/session/tests/session_fixture.h"

namespace hv::session {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

TEST_F(SessionTest, StartsConnectingMutedWithItsTasksAndThreads) {
  start(JoinConfig{.low_delay = true});
  const UiState st = snap();
  EXPECT_EQ(st.status, "connecting");
  EXPECT_TRUE(st.muted);
  EXPECT_TRUE(st.low_delay);
  EXPECT_FALSE(st.e2e.has_value());
  EXPECT_EQ(rt_.num_tasks(), 3u);
  EXPECT_THAT(rt_.started_threads(), UnorderedElementsAre("hv-sound-mix", "hv-encoder"));
  EXPECT_FALSE(session_finished(*s_));
}

TEST_F(SessionTest, UnreachableRelayStaysConnectingAndReportsEvery500ms) {
  start();
  const size_t before = num_states();
  rt_.advance(2000ms, 5ms);
  EXPECT_EQ(snap().status, "connecting");
  // The first report comes with the tenth 50 ms tick, at 450 ms, then at 950, 1450 and 1950 ms:
  // four within the 2000 ms.
  EXPECT_EQ(num_states() - before, 4u);  // one status report per 500 ms
  EXPECT_EQ(last_state().status, "connecting");
}

TEST_F(SessionTest, EndedStopsEveryTaskAndThread) {
  start();
  link_.ended(relay::EndReason::left());
  pump();
  EXPECT_EQ(last_state().status, "stopped");
  EXPECT_EQ(last_state().stop_reason, "You left the session");
  // A task leaves only at its next turn, so the clock must pass one whole 50 ms tick before the
  // count can reach zero.
  rt_.advance(50ms);
  EXPECT_EQ(rt_.num_tasks(), 0u);
  EXPECT_TRUE(session_wait_finished(*s_, 5s));
}

TEST_F(SessionTest, AnEndedSessionGoesWithItsLastReferenceAndTakesItsThreads) {
  // Its threads hold no reference: once the tasks have let go, dropping the
  // handle ends the session there and then, its threads joined.
  start();
  link_.ended(relay::EndReason::left());
  pump();
  rt_.advance(50ms);
  ASSERT_EQ(rt_.num_tasks(), 0u);
  const std::weak_ptr<Session> weak = s_;
  // Held apart from the session, so that it can still be asked after the session is gone. With s_
  // empty the fixture's destructor has nothing left to end.
  const std::shared_ptr<TaskTracker> tracker = s_->tracker;
  s_.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(tracker->all_ended());
}

TEST_F(SessionTest, StopLeavesSoundShareThenScreenThenRelay) {
  // Its stop sends a message over the session's own link, which puts it in the same queue as the
  // session's messages and makes the order of the three visible.
  struct Share : SoundShare {
    explicit Share(relay::RelayLink l) : link(std::move(l)) {}
    void announce() override {}
    void stop() override {
      const std::string off = R"({"on":false,"t":"sound"})";
      relay::relay_send(link, relay::SendClass::kControl, Bytes(off.begin(), off.end()));
    }
    relay::RelayLink link;
  };
  start();
  session_set_sound_share(*s_, std::make_shared<Share>(link_.link()));
  {
    RoomLock lock(*s_);
    // Set directly, without a capture: the flag alone makes the stop send the screen's "off"
    // message, which an idle session leaves out.
    room().ui.sharing = true;
  }
  session_stop(*s_);
  EXPECT_TRUE(audio_->program_stopped);
  EXPECT_THAT(control(), ElementsAre(R"({"on":false,"t":"sound"})", R"({"on":false,"t":"screen"})",
                                     R"({"t":"leave"})"));
  EXPECT_EQ(session_sound_share_handle(*s_), nullptr);
  session_stop(*s_);  // a second stop leaves nothing twice
  EXPECT_TRUE(control().empty());
}

TEST_F(SessionTest, StopOfAnIdleSessionSendsOnlyLeaveAndWakesTheEncoder) {
  start();
  session_stop(*s_);
  EXPECT_THAT(control(), ElementsAre(R"({"t":"leave"})"));
  // The encoder thread ends on the stop flag alone, without a frame.
  link_.ended(relay::EndReason::left());
  rt_.advance(60ms);
  EXPECT_TRUE(session_wait_finished(*s_, 5s));
}

// The fixture's start asserts success, so these tests start the session themselves. s_ stays null
// and the fixture's destructor returns early, which leaves it to each test to run out any tasks.
class SessionStartFailureTest : public SessionTest {};

TEST_F(SessionStartFailureTest, EncoderThreadFailureLeavesTheRelayAndEndsTheTasks) {
  rt_.fail_thread("hv-encoder");
  SessionDeps deps;
  deps.tickets = link_.tickets();
  auto r = session_start_on_link(rt_, JoinConfig{}, link_.link(), std::move(deps));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "thread start refused for hv-encoder");
  EXPECT_THAT(control(), ElementsAre(R"({"t":"leave"})"));  // no ghost member on the relay
  rt_.advance(60ms);
  EXPECT_EQ(rt_.num_tasks(), 0u);
}

TEST_F(SessionStartFailureTest, AudioFailureStartsNothing) {
  SessionDeps deps;
  deps.tickets = link_.tickets();
  deps.make_audio = [](const JoinConfig&) -> Result<std::shared_ptr<SessionAudio>, std::string> {
    return std::string("opus encoder: -3");
  };
  auto r = session_start_on_link(rt_, JoinConfig{}, link_.link(), std::move(deps));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "opus encoder: -3");
  EXPECT_THAT(control(), ElementsAre(R"({"t":"leave"})"));
  // Read without moving the clock: no task was ever spawned, whereas after the encoder thread's
  // failure the tasks need time to end.
  EXPECT_EQ(rt_.num_tasks(), 0u);
  EXPECT_TRUE(rt_.started_threads().empty());
}

TEST_F(SessionTest, EscapeWhileControlledSendsRevoke) {
  // Reports Escape as held at every look, so only the passing of time decides when control is
  // taken back.
  struct EscInjector : video::InputInjector {
    void input_inject(const records::InputEvent&) override {}
    bool escape_held() override { return true; }
  };
  start();
  {
    RoomLock lock(*s_);
    room().injector = std::make_shared<EscInjector>();
    room().ui.i_am_host = true;
    room().ui.sharing = true;
    room().ui.control_holder = 9;
    room().input_guard.active = true;
  }
  // Taken back once Escape has been held for a second.
  rt_.advance(50ms);
  EXPECT_TRUE(control().empty());
  rt_.advance(1000ms);
  auto sent = control();
  ASSERT_FALSE(sent.empty());
  // Only the first message is compared; others may follow it within the same second.
  EXPECT_EQ(sent.front(), R"({"reason":"esc","t":"control_revoke"})");
}

TEST_F(SessionTest, PublishUnderTheRoomLockIsCaught) {
  // The session's threads are running by now. This style runs the test anew in a fresh child
  // process instead of going on from a fork, where a lock held by another thread would stay
  // locked.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  start();
  EXPECT_DEATH(
      {
        RoomLock lock(*s_);
        session_publish_state(*s_);
      },
      "");
}

TEST_F(SessionTest, NoStateOlderThanStoppedReachesTheCallback) {
  start();
  welcome({{"peer", 1}});
  std::atomic<bool> run{true};
  // Publishes without pause while the main thread ends the link, so a state built before the end
  // competes with the stopped one for delivery.
  std::thread publisher([&] {
    while (run) session_publish_state(*s_);
  });
  link_.ended(relay::EndReason::removed());
  pump();
  for (int i = 0; i < 200; ++i) session_publish_state(*s_);
  run = false;
  publisher.join();
  MutexLock lock(states_mu_);
  // The callback appends in order of delivery, so from the first "stopped" on, a single other
  // status means that an older state overtook it.
  auto first_stopped = std::find_if(states_.begin(), states_.end(), [](const UiState& st) { return st.status == "stopped"; });
  ASSERT_NE(first_stopped, states_.end());
  for (auto it = first_stopped; it != states_.end(); ++it) EXPECT_EQ(it->status, "stopped");
}

}  // namespace
}  // namespace hv::session

namespace hv::session {
namespace {

// Hands out one recognisable byte per poll and nothing from its other methods, so the sent data
// messages count the polls. Its view never changes, which leaves exactly one change to publish:
// from no view to the first.
class CountingE2e : public E2eLink {
 public:
  std::vector<Bytes> join(const nlohmann::json&, const std::vector<std::pair<uint32_t, int64_t>>&) override {
    return {};
  }
  E2eInbound control_in(Bytes) override { return {}; }
  std::vector<Bytes> send_app_message(bool) override { return {}; }
  void set_present(const std::vector<std::pair<uint32_t, int64_t>>&) override {}
  std::vector<Bytes> poll() override {
    ++polls;
    return {Bytes{0xE2}};
  }
  E2eView ui_state() override { return view; }
  int polls = 0;
  E2eView view;
};

TEST_F(SessionTest, EndToEndTickSendsEachPollAndPublishesOnlyChanges) {
  auto e2e = std::make_shared<CountingE2e>();
  start(JoinConfig{.e2e = e2e});
  // Ticks fall at 0, 50 and so on to 400 ms, nine in all; the next 5 ms reach the tenth at 450 ms.
  rt_.advance(std::chrono::milliseconds(445), std::chrono::milliseconds(5));  // ticks 1 to 9
  const size_t before = num_states();
  rt_.advance(std::chrono::milliseconds(5), std::chrono::milliseconds(5));  // the tenth tick
  EXPECT_EQ(e2e->polls, 10);
  ASSERT_TRUE(last_state().e2e);
  EXPECT_EQ(last_state().e2e->state, "off");
  EXPECT_EQ(num_states() - before, 2u);  // the changed part, then the status report
  rt_.advance(std::chrono::milliseconds(500), std::chrono::milliseconds(5));
  EXPECT_EQ(num_states() - before, 3u);  // unchanged: only the report
  size_t data = 0;
  for (const auto& m : link_.take_sent()) data += !m.text && m.payload == std::string(1, '\xE2');
  // Ten polls up to 450 ms and ten more from 500 to 950 ms, each sent as one binary message even
  // when no state was published.
  EXPECT_EQ(data, 20u);
}

}  // namespace
}  // namespace hv::session
