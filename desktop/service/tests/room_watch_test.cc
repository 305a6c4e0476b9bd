/*
 * Checks the watch that accompanies a running session: it reports link quality to the service,
 * probes other relays while the link is poor, follows the service's answers and keeps the memory
 * buffer in step with the room. The helper functions for report bodies, answers and probe choice
 * are tested first, without a session. RoomWatchTest then drives RoomWatch pass by pass on the
 * fake clock, with handlers in the service double that record reports and return a scripted
 * answer. The table of known relays is shared by the whole process, so tests that use it reset it
 * before and after.
 */
#include "desktop/service/room_watch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/str_cat.h"
#include "desktop/relay/relay.h"
#include "desktop/service/calls/join_info.h"
#include "desktop/service/tests/door_fixture.h"
#include "testing/notifier.h"
#include "testing/relay/relay_double.h"
#include "testing/relay/relay_test_net.h"
#include "testing/test_sid.h"

namespace hv::service {
namespace {

using namespace std::chrono_literals;
using hv::testing::ScriptedReply;
using nlohmann::json;

using hv::testing::kTestSid;
const std::string kQuality = "/session/api/sessions/" + kTestSid + "/quality";

// The watch owns its session through a unique_ptr, so what a test wants to change later lies in a
// State that both sides share.
struct FakeSession final : WatchedSession {
  struct State {
    std::atomic<bool> running{true};
    std::mutex mu;
    // In order: whether jitter is known, jitter in ms, loss in percent and round trip in ms, as
    // the report body below shows. An empty optional means not connected.
    std::optional<LinkQuality> quality = LinkQuality{true, 7, 1.5, 80};
    std::atomic<int64_t> host{12};
  };
  explicit FakeSession(std::shared_ptr<State> s) : state(std::move(s)) {}
  bool running() override { return state->running; }
  std::optional<LinkQuality> quality() override {
    // An optional cannot be read atomically, and the watch may run on a thread of its own while
    // the test changes the value.
    std::lock_guard lock(state->mu);
    return state->quality;
  }
  int64_t host_uid() override { return state->host; }
  std::shared_ptr<State> state;
};

TEST(RoomWatchBodiesTest, QualityReportBody) {
  // With no probes the body has no "probes" key at all; the exact comparison would catch an empty
  // list.
  EXPECT_EQ(quality_report_body({true, 7, 1.5, 80}, 3, {}, 12),
            json({{"loss_pct", 1.5}, {"rtt_ms", 80}, {"epoch", 3}, {"host_uid", 12}, {"jitter_ms", 7}}));
  std::vector<records::RelayProbe> probes;
  for (int i = 0; i < 12; ++i) probes.push_back({str_cat({"r", std::to_string(i)}), uint32_t(i), i % 2 == 0});
  // A false first field leaves jitter_ms out in spite of the 7. The loss is not a number, which
  // JSON cannot carry, so it becomes null. Of the twelve probes ten are kept.
  const json body = quality_report_body({false, 7, std::nan(""), 80}, 0, probes, 0);
  EXPECT_FALSE(body.contains("jitter_ms"));
  EXPECT_TRUE(body["loss_pct"].is_null());
  ASSERT_EQ(body["probes"].size(), 10u);
  EXPECT_EQ(body["probes"][0], json({{"relay", "r0"}, {"ok", true}, {"handshake_ms", 0}}));
  // A failed probe has no handshake time, so the field is left out. For r0 a time of 0 is a real
  // value and stays.
  EXPECT_EQ(body["probes"][1], json({{"relay", "r1"}, {"ok", false}}));
}

TEST(RoomWatchBodiesTest, QualityAnswer) {
  known_relays_reset_for_testing();
  // Only a missing or malformed epoch voids the whole answer; it must be a whole number of at
  // least 0. A relay name in capitals or of 17 characters becomes empty, and a "moved" that is not
  // a boolean counts as false.
  const struct { const char* reply; std::optional<QualityAnswer> want; } kCases[] = {
      {R"({"relay":"eu-2","epoch":4,"moved":true})", QualityAnswer{"eu-2", 4, true}},
      {R"({"epoch":4,"moved":"yes","relay":"EU-2"})", QualityAnswer{"", 4, false}},
      {R"({"epoch":0,"relay":"abcdefghijklmnopq"})", QualityAnswer{"", 0, false}},
      {R"({"relay":"eu-2","moved":true})", std::nullopt},
      {R"({"epoch":-1})", std::nullopt},
      {R"({"epoch":1.5})", std::nullopt},
      {R"({"epoch":"4"})", std::nullopt},
      {R"([4])", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(quality_answer_read(json::parse(c.reply), "hv.test"), c.want);
  }
  (void)quality_answer_read(json::parse(R"({"relay":"eu-7","epoch":1,"ws":"wss://relay7.hv.test/session/ws"})"), "hv.test");
  (void)quality_answer_read(json::parse(R"({"relay":"eu-8","epoch":1,"ws":"wss://relay8.evil.test/session/ws"})"), "hv.test");
  // Reading an answer also remembers its relay, but only if the "ws" host belongs to the given
  // domain: eu-7 is kept and eu-8 under evil.test is not. The eu-2 answers above had no "ws" and
  // left nothing.
  EXPECT_EQ(other_relays(""), (std::vector<std::pair<std::string, std::string>>{{"eu-7", "wss://relay7.hv.test/session/ws"}}));
  known_relays_reset_for_testing();
}

TEST(RoomWatchBodiesTest, PickRelaysToProbe) {
  hv::testing::FakeClock clock;
  std::vector<RelayCandidate> candidates;
  for (int i = 0; i < 16; ++i) candidates.push_back({str_cat({"r", std::to_string(i)}), str_cat({"wss://r.hv.test/", std::to_string(i)})});
  ProbeLog log;
  // The flag says whether the link is poor. When it is not, nothing is picked and the log stays
  // empty, so no relay loses its turn.
  EXPECT_TRUE(pick_relays_to_probe(log, clock.now(), false, candidates, "r3").empty());
  EXPECT_TRUE(log.empty());

  auto ids = [](const std::vector<RelayCandidate>& picked) {
    std::string out;
    for (const auto& c : picked) out += c.id + " ";
    return out;
  };
  // At most ten are picked at a time, in list order and without the current relay r3, so the first
  // round ends at r10. The picks are entered in the log at once.
  EXPECT_EQ(ids(pick_relays_to_probe(log, clock.now(), true, candidates, "r3")), "r0 r1 r2 r4 r5 r6 r7 r8 r9 r10 ");
  clock.advance(5s);
  EXPECT_EQ(ids(pick_relays_to_probe(log, clock.now(), true, candidates, "r3")), "r11 r12 r13 r14 r15 ");
  clock.advance(50s);
  EXPECT_EQ(ids(pick_relays_to_probe(log, clock.now(), true, candidates, "r3")), "");
  clock.advance(5s);  // 60 s after the first ten
  // r11 to r15 were picked 5 s after the first ten, so they are only 55 s old now and stay out.
  EXPECT_EQ(ids(pick_relays_to_probe(log, clock.now(), true, candidates, "r3")), "r0 r1 r2 r4 r5 r6 r7 r8 r9 r10 ");
  log["r0"] = clock.now() + 1h;  // a time ahead of now counts as recent
  clock.advance(60s);
  // r1 was last picked exactly 60 s ago and is due again, while r0's entry still lies in the
  // future.
  EXPECT_EQ(ids(pick_relays_to_probe(log, clock.now(), true, {candidates[0], candidates[1]}, "")), "r1 ");
}

class RoomWatchTest : public testing::DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    known_relays_reset_for_testing();
    // Guarded by mu_ because in the last test the watch thread calls this while the test changes
    // current_.
    ctx_.current_session = [this]() -> std::optional<std::string> {
      std::lock_guard lock(mu_);
      return current_;
    };
    ctx_.proxy = [] { return std::string(); };
    // The join data is built anew for each request, so a test that changes epoch_ or open_door_
    // affects the next ticket fetch.
    service_->on("POST", "/session/api/sessions/" + kTestSid + "/token", [this](const hv::testing::HttpExchange&) {
      return ScriptedReply{200, R"({"token":"t","ws":"wss://relay1.hv.test/session/ws","relay":"eu-1","relay_epoch":)" +
                                    std::to_string(epoch_.load()) + R"(,"exp":99999999999,"open_door":)" +
                                    (open_door_ ? "true" : "false") + "}"};
    });
    service_->on("POST", kQuality, [this](const hv::testing::HttpExchange& ex) {
      std::lock_guard lock(mu_);
      // Reports are stamped with the fake clock, so the tests can compare exact seconds.
      reports_.push_back({clock_.now(), json::parse(ex.body)});
      notifier_.notify();
      return answer_;
    });
    handle_ = SessionHandle::create(token_, kTestSid, client_, clock_);
  }
  void TearDown() override {
    known_relays_reset_for_testing();
    DoorTest::TearDown();
  }
  // Fills the handle with join data, from which the watch takes the epoch, the current relay and
  // whether this is an Open Door room. The ticket arrives through a callback, so the helper waits
  // for it in real time.
  void fetch_join() {
    std::promise<relay::TicketResult> done;
    handle_->fetch_ticket([&done](relay::TicketResult t) { done.set_value(std::move(t)); });
    auto f = done.get_future();
    ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
    ASSERT_TRUE(f.get());
  }
  RoomWatchInput input() {
    // The shared_ptr to the context has an empty owner and only points at the fixture's member, so
    // a watch must not outlive the test. Without a runtime_ of its own the test uses the
    // process-wide one.
    return {kTestSid, std::make_unique<FakeSession>(session_), std::shared_ptr<const DoorContext>(std::shared_ptr<void>(), &ctx_),
            handle_, runtime_ ? runtime_.get() : &relay::RelayRuntime::instance()};
  }
  // Passes of `watch`, one fake second apart, for `seconds`; false when the watch ended.
  bool run(RoomWatch& watch, int seconds) {
    for (int i = 0; i < seconds; ++i) {
      // The clock moves before the pass, so the first pass is at second 1 and the fifth at second
      // 5, when a report is due.
      clock_.advance(1s);
      if (!watch.pass()) return false;
    }
    return true;
  }
  std::vector<int> report_seconds(Clock::TimePoint start) {
    std::lock_guard lock(mu_);
    std::vector<int> out;
    for (const auto& r : reports_) out.push_back(int(std::chrono::duration_cast<std::chrono::seconds>(r.first - start).count()));
    return out;
  }
  size_t report_count() {
    std::lock_guard lock(mu_);
    return reports_.size();
  }
  json report(size_t i) {
    std::lock_guard lock(mu_);
    return reports_.at(i).second;
  }
  void answer(ScriptedReply r) {
    std::lock_guard lock(mu_);
    answer_ = std::move(r);
  }

  std::shared_ptr<FakeSession::State> session_ = std::make_shared<FakeSession::State>();
  std::atomic<uint64_t> epoch_{1};
  std::atomic<bool> open_door_{false};
  std::unique_ptr<relay::RelayRuntime> runtime_;
  std::mutex mu_;
  std::optional<std::string> current_ = kTestSid;
  ScriptedReply answer_{200, "{}"};
  std::vector<std::pair<Clock::TimePoint, json>> reports_;
  hv::testing::Notifier notifier_;
};

TEST_F(RoomWatchTest, ReportsEveryFiveSecondsWithoutProbesWhileTheLinkIsGood) {
  fetch_join();
  // Other relays are known here, so the missing "probes" in the report comes from the good link
  // and not from a lack of candidates.
  for (int i = 0; i < 3; ++i) remember_relay("eu-" + std::to_string(i + 2), "wss://relay2.hv.test/session/ws", "hv.test");
  const auto start = clock_.now();
  RoomWatch watch(input());
  ASSERT_TRUE(run(watch, 16));
  EXPECT_EQ(report_seconds(start), (std::vector<int>{5, 10, 15}));
  EXPECT_EQ(report(0), json({{"loss_pct", 1.5}, {"rtt_ms", 80}, {"epoch", 1}, {"host_uid", 12}, {"jitter_ms", 7}}));
  EXPECT_EQ(clips_.starts, 0);  // not an Open Door room
  EXPECT_GE(clips_.wipes, 1);

  // Not connected: no report, the watch goes on.
  {
    std::lock_guard lock(session_->mu);
    session_->quality.reset();
  }
  ASSERT_TRUE(run(watch, 10));
  EXPECT_EQ(report_count(), 3u);
}

TEST_F(RoomWatchTest, AnswersSteerTheNextReport) {
  const auto start = clock_.now();
  RoomWatch watch(input());
  answer({404, "{}"});
  ASSERT_TRUE(run(watch, 5));   // report at 5 s: quiet for 600 s
  answer({429, "{}"});
  ASSERT_TRUE(run(watch, 600));  // nothing until 605 s
  EXPECT_EQ(report_seconds(start), (std::vector<int>{5, 605}));
  // A 500 does not change the rhythm: after the 10 s wait that the 429 asked for, reports go on at
  // 615, 620 and 625 s.
  answer({500, "{}"});
  ASSERT_TRUE(run(watch, 20));   // 429 at 605 s: next at 615 s, then every 5 s
  EXPECT_EQ(report_seconds(start), (std::vector<int>{5, 605, 615, 620, 625}));

  for (uint16_t ending : {403, 410}) {
    SCOPED_TRACE(ending);
    // A new watch for each status, since the one before has ended. Its first report comes on the
    // fifth pass, and the answer to it makes that run return false.
    RoomWatch ends(input());
    answer({ending, "{}"});
    EXPECT_FALSE(run(ends, 5));
  }
  RoomWatch signed_out(input());
  answer({401, "{}"});
  EXPECT_FALSE(run(signed_out, 5));
  // Unlike a 401 to a filed report, this one ends the watch without dropping the device token.
  EXPECT_EQ(forgotten_, 0);  // the member stays signed in
  EXPECT_TRUE(signed_in_);

  RoomWatch no_token(input());
  signed_in_ = false;
  EXPECT_FALSE(run(no_token, 5));
}

TEST_F(RoomWatchTest, EndsWithTheSession) {
  RoomWatch watch(input());
  ASSERT_TRUE(run(watch, 1));
  session_->running = false;
  EXPECT_FALSE(run(watch, 1));
  // Set back to true so that the other session becoming current is the condition checked next.
  session_->running = true;
  {
    std::lock_guard lock(mu_);
    current_ = std::string(22, 'B');
  }
  EXPECT_FALSE(run(watch, 1));
}

TEST_F(RoomWatchTest, ProbesOtherRelaysWhileThePoorLinkLasts) {
  hv::testing::RelayDouble relay(ca());
  route_relays_to(relay.port());
  // ctx_ and handle_ took their client in SetUp, so both are filled again from client_ once the
  // relays are routed to the double.
  ctx_.client = client_;
  // The runtime uses the fake clock, which does not advance during a probe; that is why a
  // handshake_ms of exactly 0 can be expected below.
  runtime_ = std::make_unique<relay::RelayRuntime>(clock_, SystemRandom::instance(), net_);
  handle_ = SessionHandle::create(token_, kTestSid, client_, clock_);
  fetch_join();  // the current relay is eu-1
  for (int i = 0; i < 16; ++i) {
    // Entry 4 takes the name of the current relay, so there is no r4 and 15 of the 16 can be
    // probed: ten with the first report and five with the second.
    remember_relay(i == 4 ? std::string("eu-1") : str_cat({"r", std::to_string(i)}),
                   str_cat({"wss://relay", std::to_string(i), ".hv.test/session/ws"}),
                   "hv.test");
  }
  {
    std::lock_guard lock(session_->mu);
    // A loss of 5.0 percent alone makes the link poor, with the round trip still at 80 ms. Further
    // down, 4.9 percent with 299 ms is no longer poor.
    session_->quality = LinkQuality{false, 0, 5.0, 80};
  }
  RoomWatch watch(input());
  ASSERT_TRUE(run(watch, 15));
  ASSERT_EQ(report_count(), 3u);
  const json first = report(0)["probes"];
  ASSERT_EQ(first.size(), 10u);
  EXPECT_EQ(first[0], json({{"relay", "r0"}, {"ok", true}, {"handshake_ms", 0}}));
  EXPECT_EQ(first[4]["relay"], "r5");  // the current relay is not probed
  EXPECT_EQ(report(1)["probes"].size(), 5u);
  EXPECT_EQ(report(1)["probes"][4]["relay"], "r15");
  EXPECT_FALSE(report(2).contains("probes"));  // each relay at most once a minute

  {
    std::lock_guard lock(session_->mu);
    session_->quality = LinkQuality{false, 0, 4.9, 299};
  }
  // After these 60 s the relays' minute is over, so only the better link can explain that no
  // probes are sent.
  ASSERT_TRUE(run(watch, 60));
  EXPECT_FALSE(report(report_count() - 1).contains("probes"));
}

TEST_F(RoomWatchTest, AMoveAnswerReconnectsTheRelayLink) {
  hv::testing::RelayDouble relay(ca());
  route_relays_to(relay.port());
  ctx_.client = client_;
  // The link sees the move at its next tick; the tick's second, its retry
  // waits and its leave are not what is tested here.
  relay::RelayTimings timings = hv::testing::relay_test_timings();
  timings.tick = 50ms;
  timings.backoff = 10ms;
  // The link works on its own in real time, so this runtime has the system clock, while the watch
  // below still runs on the fake one.
  relay::RelayRuntime runtime(SystemClock::instance(), SystemRandom::instance(), net_, timings);
  handle_ = SessionHandle::create(token_, kTestSid, client_);
  relay::RelayLink link = relay::relay_connect(runtime, handle_, "cid-1", "", "&ver=0.4.12");
  auto next = [&] { return link.events->receive_for(15s); };
  auto first = next();
  ASSERT_TRUE(first && std::holds_alternative<relay::WelcomeEvent>(*first));

  RoomWatch watch(input());
  epoch_ = 7;  // what the service's join data says once the session moved
  // "moved" is false, but epoch 7 is ahead of the 1 in the handle's join data, and that alone
  // counts as a move.
  answer({200, R"({"relay":"eu-2","epoch":7,"moved":false})"});
  ASSERT_TRUE(run(watch, 5));
  EXPECT_EQ(log_->count("HalvernSession::door", "relay quality answer: session moved to eu-2 (epoch 7), reconnecting"), 1u);
  auto reconnecting = next();
  ASSERT_TRUE(reconnecting);
  ASSERT_TRUE(std::holds_alternative<relay::ReconnectingEvent>(*reconnecting));
  EXPECT_EQ(std::get<relay::ReconnectingEvent>(*reconnecting).reason, "moved to another relay");
  auto again = next();
  ASSERT_TRUE(again && std::holds_alternative<relay::WelcomeEvent>(*again));

  // The second welcome means the link has fetched new join data, so the handle is at epoch 7 too
  // and the answer is no longer ahead.
  ASSERT_TRUE(run(watch, 5));  // the same answer again: nothing moves
  EXPECT_EQ(log_->count("HalvernSession::door", "relay quality answer: session moved to eu-2 (epoch 7), reconnecting"), 1u);
  answer({200, R"({"relay":"eu-2","epoch":7,"moved":true})"});
  // With "moved" true the link is told to reconnect even though the epoch is the same, hence the
  // second log line.
  ASSERT_TRUE(run(watch, 5));
  EXPECT_EQ(log_->count("HalvernSession::door", "relay quality answer: session moved to eu-2 (epoch 7), reconnecting"), 2u);

  // The last move may have left events in the queue, so they are read until the end event, before
  // the runtime and the relay double go out of scope.
  relay::relay_leave(link);
  for (;;) {
    auto e = next();
    ASSERT_TRUE(e);
    if (std::holds_alternative<relay::EndedEvent>(*e)) break;
  }
}

TEST_F(RoomWatchTest, MemoryBufferFollowsTheRoom) {
  // Must be set before fetch_join, since the handle learns from that token answer that this is an
  // Open Door room.
  open_door_ = true;
  fetch_join();
  RoomWatch watch(input());
  ASSERT_TRUE(run(watch, 1));
  EXPECT_TRUE(clips_.running);
  watch.finish();  // the session is still current: the buffer stays
  EXPECT_TRUE(clips_.running);

  // The thread: ends within a pass of another session becoming current, and wipes.
  std::atomic<int> pauses{0};
  // Replaced before the thread starts, because the thread calls it through the shared context. It
  // moves the fake clock instead of sleeping, so passes follow at once, and it wakes the wait
  // below.
  ctx_.pause = [&](std::chrono::milliseconds d) {
    clock_.advance(d);
    ++pauses;
    notifier_.notify();
  };
  // Shared with the detached thread, which signals its end through it. Waiting on the future has a
  // time limit, where a join on a stuck watch would hang the test.
  auto ended = std::make_shared<std::promise<void>>();
  auto thread_input = input();
  std::thread([ended, in = std::move(thread_input)]() mutable {
    room_watch_thread(std::move(in));
    ended->set_value();
  }).detach();
  // Several pauses mean several passes, so the buffer is seen to keep running in the thread before
  // the session changes.
  ASSERT_TRUE(notifier_.wait([&] { return pauses > 3; }));
  EXPECT_TRUE(clips_.running);
  {
    std::lock_guard lock(mu_);
    current_ = std::string(22, 'B');
  }
  ASSERT_EQ(ended->get_future().wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(clips_.running);
}

}  // namespace
}  // namespace hv::service
