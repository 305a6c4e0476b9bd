/*
 * Checks how the diagnostics gathered in a session's log reach the service, how long the next
 * upload waits, and what stays pending after different answers. A test fills the log, runs
 * diag_upload_loop, the periodic diag_cycle or the closing diag_end_thread, and then looks at the
 * requests the service double got, the log and the app's diag_state. Waits move the fake clock, so
 * the gaps between uploads can be compared exactly. The service handler and the network hook share
 * their scripted data with the test body under one mutex.
 */
#include "desktop/shell/diag_upload.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <deque>

#include "testing/fake_clock.h"
#include "testing/log_capture.h"
#include "testing/relay/test_ca.h"
#include "testing/service/service_double.h"
#include "testing/service/service_test_net.h"

namespace hv::shell {
namespace {

using namespace std::chrono_literals;

constexpr const char* kDiagPath = "/session/api/diag";

// An App over the service double whose threads sleep by moving a fake
// clock, and one session's log that the tests fill by hand.
class DiagUploadTest : public ::testing::Test {
 protected:
  DiagUploadTest() {
    // The arrival time is noted before a status is picked, so refused uploads count in sent_at_
    // too. Scripted statuses are used once each, in order; when they run out the answer is 200.
    service_.on("POST", kDiagPath, [this](const hv::testing::HttpExchange&) {
      MutexLock lock(mu_);
      sent_at_.push_back(clock_.now());
      if (statuses_.empty()) return hv::testing::ScriptedReply{200, "{}"};
      const uint16_t status = statuses_.front();
      statuses_.pop_front();
      return hv::testing::ScriptedReply{status, "{}"};
    });
  }

  // Port 0 means the double's own port; any other value points the client there instead. Apps made
  // in one test share the clock, the log and the service, but each has its own diag_state.
  std::shared_ptr<App> make_app(bool uploads = true, uint16_t port = 0) {
    AppParts parts;
    parts.settings = settings_default();
    parts.settings.diag_upload = uploads;
    parts.device_token = DeviceTokenRecord{"device-token-1", "Ana", "ana"};
    auto client = service::ApiClient::create(
        "https://hv.test", hv::testing::service_test_net("hv.test", port ? port : service_.port(), 1, ca_.ca_pem()));
    EXPECT_TRUE(client.ok());
    parts.api = *client;
    parts.ports.clock = &clock_;
    parts.ports.sleep = [this](Clock::Duration d) { clock_.advance(d); };
    parts.ports.network_kind = [this] {
      MutexLock lock(mu_);
      return net_;
    };
    return std::make_shared<App>(std::move(parts));
  }

  void add_sample() {
    records::DiagSample s;
    s.t = ++sample_t_;
    MutexLock lock(log_->mu);
    status_sample_pop(*log_, s);
  }
  void add_event(const std::string& detail) {
    MutexLock lock(log_->mu);
    diag_record_event(*log_, "error", detail);
  }
  size_t pending_samples() {
    MutexLock lock(log_->mu);
    return log_->pending_samples.size();
  }
  // Appends, so statuses not yet used stay ahead of the new ones.
  void script(std::initializer_list<uint16_t> statuses) {
    MutexLock lock(mu_);
    statuses_.insert(statuses_.end(), statuses);
  }
  std::vector<Clock::TimePoint> sent_at() {
    MutexLock lock(mu_);
    return sent_at_;
  }
  DiagContextSource session() {
    return [this](App&) { return context(); };
  }
  DiagContext context() { return {"AbCdEfGhIjKlMnOpQrStUv", "host", log_}; }

  // The order of these members matters: log_ is built from clock_, and service_ from ca_.
  hv::testing::FakeClock clock_;
  hv::testing::TestCa ca_;
  hv::testing::ServiceDouble service_{ca_, "hv.test"};
  std::shared_ptr<DiagLog> log_ = std::make_shared<DiagLog>(clock_);
  Mutex mu_;
  std::deque<uint16_t> statuses_ GUARDED_BY(mu_);
  std::vector<Clock::TimePoint> sent_at_ GUARDED_BY(mu_);
  NetInfo net_ GUARDED_BY(mu_);
  uint64_t sample_t_ = 0;
};

TEST_F(DiagUploadTest, TooManyRequestsDoublesTheWaitUpTo160s) {
  auto app = make_app();
  // Four refusals and one success; a sixth upload, answered by the default 200, is needed to show
  // the wait after that success.
  script({429, 429, 429, 429, 200});
  DiagCycleState state;
  const Clock::TimePoint start = clock_.now();
  // The six uploads take 22 + 40 + 80 + 160 + 160 + 20 = 482 s of fake time, so the 1000 s limit
  // ends the loop only if uploads stop coming.
  while (sent_at().size() < 6 && clock_.now() - start < 1000s) {
    clock_.advance(kDiagCycle);
    // Something must be pending when an upload falls due, since an empty log sends nothing.
    add_sample();
    diag_cycle(*app, state, session());
  }
  const std::vector<Clock::TimePoint> at = sent_at();
  ASSERT_EQ(at.size(), 6u);
  EXPECT_EQ(at[0] - start, 22s);  // 20 s after the first cycle that saw the session
  std::vector<Clock::Duration> gaps;
  for (size_t i = 1; i < at.size(); ++i) gaps.push_back(at[i] - at[i - 1]);
  // From 20 s, each 429 doubles the wait to 40, 80 and 160 s. The fourth would make it 320 s but
  // it stays at 160 s, and the 200 brings it back to 20 s.
  EXPECT_EQ(gaps, (std::vector<Clock::Duration>{40s, 80s, 160s, 160s, 20s}));
  EXPECT_EQ(app->diag_state.interval.get(), 20s);
}

TEST_F(DiagUploadTest, AnswersDecideWhatIsKept) {
  const struct { const char* name; std::optional<uint16_t> status; size_t pending_after; } kCases[] = {
      {"delivered", 204, 0},
      {"too large is dropped", 413, 0},
      {"other status is kept", 500, 3},
      {"no answer is kept", std::nullopt, 3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh log for each case: the 3 samples kept after the 500 would otherwise make the next
    // count 6. context() hands out log_ as it is when called, so the swap has to come first.
    log_ = std::make_shared<DiagLog>(clock_);
    // No answer: a port where nothing listens.
    auto app = c.status ? make_app() : make_app(true, 1);
    if (c.status) script({*c.status});
    for (int i = 0; i < 3; ++i) add_sample();
    const DiagUploadOutcome out = diag_upload_loop(*app, context());
    EXPECT_TRUE(out.sent);
    // An attempt that got no answer still counts as sent, with 0 as its status.
    EXPECT_EQ(out.status, c.status.value_or(0));
    EXPECT_EQ(pending_samples(), c.pending_after);
    // Unlike a 429, none of these answers changes the wait.
    EXPECT_EQ(app->diag_state.interval.get(), 20s);
  }
}

TEST_F(DiagUploadTest, UnauthorizedStopsEveryLaterUpload) {
  auto app = make_app();
  script({401});
  add_sample();
  EXPECT_EQ(diag_upload_loop(*app, context()), (DiagUploadOutcome{true, 401}));
  EXPECT_TRUE(app->diag_state.stopped.get());
  EXPECT_TRUE(app->device_token.get());  // the sign-in stays
  // Gives the later calls something they could send; with an empty log, the lack of a request
  // would say nothing about the stop.
  add_sample();
  add_event("after");
  EXPECT_EQ(diag_upload_loop(*app, context()), DiagUploadOutcome{});
  diag_end_thread(*app, context());  // leaving
  EXPECT_EQ(service_.request_count(kDiagPath), 1u);
  EXPECT_EQ(pending_samples(), 0u);  // emptied, never sent later
}

TEST_F(DiagUploadTest, UploadsOffOrNothingPendingSendsNothing) {
  auto off = make_app(false);
  add_sample();
  EXPECT_EQ(diag_upload_loop(*off, context()), DiagUploadOutcome{});
  // Uploads that are off still clear what was pending. The second half relies on this, as the same
  // log then serves as the empty one for the app with uploads on.
  EXPECT_EQ(pending_samples(), 0u);

  auto on = make_app();
  EXPECT_EQ(diag_upload_loop(*on, context()), DiagUploadOutcome{});
  EXPECT_EQ(service_.request_count(kDiagPath), 0u);
}

TEST_F(DiagUploadTest, LeavingSoonAfterAnUploadWaitsTenSecondsFromIt) {
  auto app = make_app();
  add_sample();
  ASSERT_TRUE(diag_upload_loop(*app, context()).sent);
  // Leaving 4 s after the upload makes diag_end_thread sleep 6 s more, 10 s in all. The event is
  // the only entry added since, so an event without a sample is enough for an upload.
  clock_.advance(4s);
  add_event("late");
  diag_end_thread(*app, context());
  const std::vector<Clock::TimePoint> at = sent_at();
  ASSERT_EQ(at.size(), 2u);
  EXPECT_EQ(at[1] - at[0], 10s);
}

TEST_F(DiagUploadTest, SendsTheReportOfTheContext) {
  auto app = make_app();
  // The fields are the VPN kind, the link and the VPN flag, in that order, as the expected body
  // below shows.
  app->diag_state.net.set({"wireguard", "wifi", true});
  add_sample();
  add_sample();
  add_event("connect to 10.0.0.1:443 failed");
  ASSERT_TRUE(diag_upload_loop(*app, context()).sent);
  const auto requests = service_.requests();
  const auto it = std::find_if(requests.begin(), requests.end(), [](const auto& r) { return r.target == kDiagPath; });
  ASSERT_NE(it, requests.end());
  EXPECT_EQ(it->headers.at("authorization"), "Bearer device-token-1");
  const nlohmann::json body = nlohmann::json::parse(it->body);
  EXPECT_EQ(body["sid"], "AbCdEfGhIjKlMnOpQrStUv");
  EXPECT_EQ(body["app"], "0.4.12");
  EXPECT_EQ(body["platform"], "win");
  EXPECT_EQ(body["role"], "host");
  EXPECT_EQ(body["net"], (nlohmann::json{{"link", "wifi"}, {"vpn", true}, {"vpn_kind", "wireguard"}}));
  EXPECT_EQ(body["samples"].size(), 2u);
  // Address and port are replaced together, and the words around them are kept.
  EXPECT_EQ(body["events"][0]["detail"], "connect to [addr] failed");
}

TEST_F(DiagUploadTest, NetworkChangesAreStoredAndLogged) {
  auto capture = std::make_shared<hv::testing::LogCapture>();
  log_set_sink(capture);
  auto app = make_app();
  {
    MutexLock lock(mu_);
    net_ = {"", "wifi", false};
  }
  diag_net_sample(*app);
  diag_net_sample(*app);  // unchanged: no second line
  {
    MutexLock lock(mu_);
    net_ = {"", "ethernet", false};
  }
  diag_net_sample(*app);
  log_set_sink(nullptr);
  EXPECT_EQ(app->diag_state.net.get(), (NetInfo{"", "ethernet", false}));
  // Two samples of the same network must give one line; a line for each sample would make this 2.
  EXPECT_EQ(capture->count(kDiagLogTarget, "network: link wifi vpn false "), 1u);
  EXPECT_TRUE(capture->contains(kDiagLogTarget, "network: link ethernet vpn false "));
}

TEST_F(DiagUploadTest, RecentWithoutASession) {
  // No network sample has been taken, so the link reads unknown; the table heading is printed even
  // without rows.
  auto app = make_app();
  EXPECT_EQ(cmd_diag_recent(*app),
            "network: link unknown, vpn no\n"
            "last 60 s (t, rtt min/avg/max ms, jitter, up/down kbit/s video+audio+voice+ctl, backlog ms, cpu %, screen):\n"
            "(not in a session)");
}

}  // namespace
}  // namespace hv::shell
