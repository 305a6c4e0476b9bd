// The idle handler's cadence (the sign-in check on the 101st call, the
// app-link client record on the 50th and every 50th), the poll step's
// handling of the account's refusals, the relay's end of a session and the
// desktop program's session, an expired link, a renewal and a pasted link's
// session, and the destructor's wait for a diagnostics upload, against the
// service, relay and desktop doubles.
#include <atomic>
#include <chrono>
#include <ctime>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "plugin/core/applink/app_link.h"
#include "base/encoding.h"
#include "base/env.h"
#include "plugin/core/instance/halvern_session.h"
#include "plugin/core/instance/src/saved_session.h"
#include "plugin/core/instance/src/ui_store.h"
#include "plugin/core/instance/tests/instance_fixture.h"
#include "plugin/service/diag_upload.h"
#include "plugin/service/session_link.h"
#include "plugin/service/token_store.h"
#include "testing/applink/app_link_double.h"
#include "testing/notifier.h"
#include "testing/relay/relay_double.h"
#include "testing/relay/test_ca.h"
#include "testing/service/service_double.h"

namespace hv::plugin {
namespace {

using namespace std::chrono_literals;
constexpr char kIdleAndPollSid[] = "ABCDEFGHIJKLMNOPQRSTUV";

// A keyring that counts its reads.
class CountingKeyring final : public platform::CredentialStore {
 public:
  std::optional<SecretBytes> read(std::string_view target) override {
    ++reads;
    return store_.read(target);
  }
  bool write(std::string_view target, std::string_view user, ByteSpan blob) override {
    return store_.write(target, user, blob);
  }
  bool remove(std::string_view target) override { return store_.remove(target); }
  std::atomic<int> reads{0};

 private:
  platform::MemoryCredentialStore store_;
};

// One instance signed in with its own device token against the service double.
class ServiceInstanceTest : public ::testing::Test, public InstanceFixture {
 protected:
  ServiceInstanceTest() {
    service_.claims_tokens = true;
    EXPECT_TRUE(saveDeviceToken({"device-token-1", "Ada", "ada"}, counting_));
    counting_.reads = 0;
  }
  std::unique_ptr<HalvernSession> make() {
    InstanceInfo i = info();
    const ServiceNet net{"hv.test", {{"hv.test", service_.port()}, {"relay1.hv.test", relay_.port()}}, ca_.ca_pem()};
    i.engine.net = net;
    i.account.net = net;
    i.account.keyring = &counting_;
    return std::make_unique<HalvernSession>(i);
  }
  static bool signedIn(HalvernSession& s) { return s.accountState().state == SignInState::signedIn; }
  // The session a save would keep: the id and the in-session flag.
  static SavedSession savedSession(HalvernSession& s) {
    kit::Chunk c;
    EXPECT_TRUE(s.SerializeState(c));
    SavedSession saved;
    EXPECT_EQ(readSavedSession(c, 48, saved), static_cast<int>(c.size()));
    return saved;
  }

  size_t tokenRequests() { return service_.request_count(std::string("/session/api/sessions/") + kIdleAndPollSid + "/token"); }
  size_t listRequests() {
    return service_.request_count("/session/api/sessions") - service_.request_count("/session/api/sessions/");
  }
  // Every account round begun so far has ended, with whatever it asked the
  // service: a round makes its list request before its token request, so
  // the second of two refreshes answered in turn comes after both.
  void settleRounds(HalvernSession& s) {
    for (int i = 0; i < 2; ++i) {
      const size_t before = listRequests();
      s.account().refreshSessions();
      ASSERT_TRUE(settles([&] { return listRequests() > before; }));
    }
  }
  // Signed in and joined to kIdleAndPollSid through the service, connected to the relay.
  std::unique_ptr<HalvernSession> joined() {
    auto s = make();
    s->account().checkSignIn();
    EXPECT_TRUE(settles([&] { return signedIn(*s) && s->accountState().sessionsLoaded; }));
    s->joinSession(kIdleAndPollSid, true);
    EXPECT_TRUE(relay_.wait_until([&] { return relay_.connection_count() == 1 && connected(*s); }));
    return s;
  }
  static bool connected(HalvernSession& s) { return s.clientState().state == kConnected; }
  static bool stopped(HalvernSession& s) { return s.clientState().state == kStopped; }
  // Drops the relay connection `conn` and, with upgrades refused as an
  // expired token is, lets the client try again at once.
  void expireAndDrop(HalvernSession& s, size_t conn) {
    relay_.refuse_upgrade(401);
    relay_.close(conn, 1001);
    ASSERT_TRUE(settles([&] { return s.clientState().state == kReconnecting || stopped(s); }));
    clock_.advance(60s);
  }

  testing::TestCa ca_;
  testing::ServiceDouble service_{ca_, "hv.test"};
  testing::RelayDouble relay_{ca_, {.plugin = testing::PluginRelayScript{}}};
  CountingKeyring counting_;
};

TEST_F(ServiceInstanceTest, SignInCheckRunsOnThe101stIdleCall) {
  auto s = make();
  for (int i = 0; i < 100; ++i) s->OnIdle();
  EXPECT_EQ(counting_.reads, 0);
  EXPECT_FALSE(signedIn(*s));
  s->OnIdle();
  ASSERT_TRUE(settles([&] { return signedIn(*s); }));
  EXPECT_EQ(counting_.reads, 1);
  EXPECT_EQ(s->accountState().userName, "Ada");
}

TEST_F(ServiceInstanceTest, ClientRecordOnThe50thIdleCallThenEvery50th) {
  resetAppLinkClient();
  auto s = make();
  for (int i = 0; i < 49; ++i) s->OnIdle();
  EXPECT_EQ(appLinkClientMode(), "");
  s->OnIdle();
  EXPECT_EQ(appLinkClientMode(), "send");
  s->set_param_from_host(kMode, 1.0);
  for (int i = 0; i < 49; ++i) s->OnIdle();
  EXPECT_EQ(appLinkClientMode(), "send");
  s->OnIdle();
  EXPECT_EQ(appLinkClientMode(), "receive");
  resetAppLinkClient();
}

// A join the service refuses ends the session with the account's message;
// the ended reason tells the editor which refusal it was.
TEST_F(ServiceInstanceTest, RefusedJoinsLeaveWithTheirEndedReason) {
  const struct {
    uint16_t status;
    const char* notice;
    int32_t reason;
  } kCases[] = {
      {403, "You are no longer a member of this session", 3},
      {410, "This session has ended", 2},
      {401, "Your Halvern sign-in ended. Sign in with Halvern again.", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.status);
    ASSERT_TRUE(saveDeviceToken({"device-token-1", "Ada", "ada"}, counting_));
    service_.reply("POST", std::string("/session/api/sessions/") + kIdleAndPollSid + "/token", {c.status, "{}"});
    auto s = make();
    s->account().checkSignIn();
    ASSERT_TRUE(settles([&] { return signedIn(*s); }));
    s->joinSession(kIdleAndPollSid, true);
    std::string notice;
    ASSERT_TRUE(settles([&] { return !(notice = s->takeNotice()).empty(); }));
    EXPECT_EQ(notice, c.notice);
    EXPECT_EQ(s->takeEndedReason(), c.reason);
    EXPECT_EQ(s->takeEndedReason(), 0);  // taken once
    kit::Chunk saved;
    ASSERT_TRUE(s->SerializeState(saved));
    EXPECT_EQ(saved.size(), 48u + 12u);  // no session id, not in a session
  }
}

// The relay ending the session (close 4011) or removing this member (4010):
// the poll step leaves, drops the account's selection, asks for the list
// again and tells the editor why.
TEST_F(ServiceInstanceTest, RelayEndingTheSessionLeavesWithANotice) {
  const struct {
    uint16_t code;
    const char* notice;
    int32_t reason;
  } kCases[] = {
      {4010, "The session owner removed you from this session.", 1},
      {4011, "The session owner ended this session.", 2},
  };
  for (size_t n = 0; n < std::size(kCases); ++n) {
    const auto& c = kCases[n];
    SCOPED_TRACE(c.code);
    auto s = make();
    s->account().checkSignIn();
    ASSERT_TRUE(settles([&] { return signedIn(*s) && s->accountState().sessionsLoaded; }));
    s->joinSession(kIdleAndPollSid, true);
    ASSERT_TRUE(relay_.wait_until([&] { return relay_.connection_count() == n + 1 && s->clientState().state == kConnected; }));
    const size_t lists = service_.request_count("/session/api/sessions") - service_.request_count("/session/api/sessions/");
    relay_.close(n, c.code);
    std::string notice;
    ASSERT_TRUE(settles([&] { return !(notice = s->takeNotice()).empty(); }));
    EXPECT_EQ(notice, c.notice);
    EXPECT_EQ(s->takeEndedReason(), c.reason);
    EXPECT_EQ(savedSession(*s), (SavedSession{true, "", 0}));
    EXPECT_EQ(s->accountState().selectedSid, "");
    EXPECT_TRUE(settles([&] {
      return service_.request_count("/session/api/sessions") - service_.request_count("/session/api/sessions/") > lists;
    }));
  }
}

// Signed in through the desktop program, the plug-in follows its session:
// from A to B it leaves A and joins B; when the desktop has no session it stays in B.
TEST_F(ServiceInstanceTest, FollowsTheDesktopProgramsSession) {
  constexpr char kOther[] = "ZYXWVUTSRQPONMLKJIHGFE";
  testing::AppLinkDouble desktop(app_data_dir());
  const auto state = [&](const std::string& sid) {
    desktop.script("state", {R"({"status":200,"body":{"signedIn":true,"user":{"name":"Cy","handle":"cy"},"sid":")" +
                             sid + R"(","title":"Live"}})"});
  };
  state(kIdleAndPollSid);
  auto s = make();
  s->account().checkSignIn();
  ASSERT_TRUE(settles([&] { return savedSession(*s).sessionId == kIdleAndPollSid; }));
  EXPECT_TRUE(s->accountState().viaApp);
  EXPECT_TRUE(isRecentSession(kIdleAndPollSid));
  state(kOther);
  clock_.advance(3s);
  ASSERT_TRUE(settles([&] { return savedSession(*s).sessionId == kOther; }));
  EXPECT_EQ(s->accountState().selectedSid, kOther);
  state("");
  clock_.advance(3s);
  ASSERT_TRUE(settles([&] { return s->accountState().appSid.empty(); }));
  s->OnIdle();  // one more poll step after the change
  EXPECT_EQ(savedSession(*s), (SavedSession{true, kOther, 1}));
}

// An expired link asks the account for exactly one fresh link; the fresh
// link expiring too before the client was connected again asks for none.
TEST_F(ServiceInstanceTest, AnExpiredLinkAsksForOneFreshLink) {
  auto s = joined();
  const size_t tokens = tokenRequests();
  expireAndDrop(*s, 0);
  // The refused reconnect stops the client; the fresh link's join is refused as well.
  ASSERT_TRUE(settles([&] { return tokenRequests() == tokens + 1; }));
  ASSERT_TRUE(relay_.wait_until([&] { return relay_.connection_count() == 3; }));
  ASSERT_TRUE(settles([&] { return stopped(*s); }));
  EXPECT_EQ(s->clientState().status, "Session link expired - copy a fresh one from hv.test");
  for (int i = 0; i < 3; ++i) s->OnIdle();
  settleRounds(*s);
  EXPECT_EQ(tokenRequests(), tokens + 1);
  EXPECT_EQ(relay_.connection_count(), 3u);
  EXPECT_EQ(s->takeNotice(), "");
  EXPECT_EQ(savedSession(*s).sessionId, kIdleAndPollSid) << "the session stays chosen";

  // Connected again, a later expiry asks again.
  relay_.refuse_upgrade(0);
  s->joinSession(kIdleAndPollSid, true);
  ASSERT_TRUE(settles([&] { return tokenRequests() == tokens + 2; }));
  ASSERT_TRUE(relay_.wait_until([&] { return relay_.connection_count() == 4 && connected(*s); }));
  expireAndDrop(*s, 3);
  EXPECT_TRUE(settles([&] { return tokenRequests() == tokens + 3; }));
}

// A renewed link while the client runs replaces its link without a
// reconnect; after stopStream the next renewal joins again.
TEST_F(ServiceInstanceTest, ARenewalReplacesTheLinkOrJoinsAgainAfterAStop) {
  auto s = joined();
  const size_t tokens = tokenRequests();
  // Within ten minutes of the token's end (the service's tokens last an hour).
  clock_.set_wall(std::chrono::system_clock::from_time_t(std::time(nullptr) + 3600 - 300));
  ASSERT_TRUE(settles([&] { return tokenRequests() == tokens + 1; }));
  for (int i = 0; i < 3; ++i) s->OnIdle();
  settleRounds(*s);
  EXPECT_EQ(relay_.connection_count(), 1u);
  EXPECT_TRUE(connected(*s));
  EXPECT_EQ(s->takeNotice(), "");

  s->stopStream();
  EXPECT_FALSE(s->engine().client().running.load());
  clock_.advance(16s);  // the next renewal round
  ASSERT_TRUE(settles([&] { return tokenRequests() == tokens + 2; }));
  EXPECT_TRUE(relay_.wait_until([&] { return relay_.connection_count() == 2 && connected(*s); }));
}

// A session joined from a pasted link is the client's alone: the poll step
// asks the account for nothing and shows no notice when its link expires,
// the relay moves it or it is stopped.
TEST_F(ServiceInstanceTest, APastedLinksSessionIsLeftToTheClient) {
  auto s = make();
  s->account().checkSignIn();
  ASSERT_TRUE(settles([&] { return signedIn(*s) && s->accountState().sessionsLoaded; }));
  const std::string claims = R"({"sid":")" + std::string(kIdleAndPollSid) + R"(","v":1,"uid":77})";
  const std::string token =
      base64url_encode(ByteSpan(reinterpret_cast<const uint8_t*>(claims.data()), claims.size())) + ".sig";
  std::string error;
  ASSERT_TRUE(s->joinLink(makeSessionLink(token, "wss://relay1.hv.test/session/ws", "hv.test"), error)) << error;
  ASSERT_TRUE(relay_.wait_until([&] { return relay_.connection_count() == 1 && connected(*s); }));

  s->engine().client().moving.store(true);
  s->OnIdle();
  EXPECT_TRUE(s->engine().client().moving.load()) << "a move is not taken from the client";
  s->engine().client().moving.store(false);
  expireAndDrop(*s, 0);
  ASSERT_TRUE(settles([&] { return stopped(*s); }));
  EXPECT_EQ(s->clientState().status, "Session link expired - copy a fresh one from hv.test");
  for (int i = 0; i < 3; ++i) s->OnIdle();
  settleRounds(*s);
  relay_.refuse_upgrade(0);
  EXPECT_EQ(tokenRequests(), 0u);
  EXPECT_EQ(s->takeNotice(), "");
  EXPECT_EQ(s->takeEndedReason(), 0);
  EXPECT_EQ(relay_.connection_count(), 2u);
}

// The destructor waits for an upload in flight (at most 2.5 s, longer than
// the upload's own time-out).
TEST_F(ServiceInstanceTest, DestructorWaitsForAnUploadInFlight) {
  std::promise<void> gate, stall_gate;
  std::shared_future<void> open = gate.get_future().share(), stalled = stall_gate.get_future().share();
  // The later uploads are answered only once the test has left them; the
  // double's thread would otherwise keep it from ending.
  struct Answer {
    std::promise<void>& gate;
    ~Answer() { gate.set_value(); }
  } answer_the_stalled{stall_gate};
  testing::Notifier arrived;
  std::atomic<int> uploads{0};
  service_.on("POST", "/session/api/diag", [&, open, stalled](const testing::HttpExchange&) {
    const int n = ++uploads;
    arrived.notify();
    // The first upload waits for the test; the next is never answered in time.
    (n == 1 ? open : stalled).wait();
    return testing::ScriptedReply{204, "", "application/json"};
  });
  for (const bool released : {true, false}) {
    SCOPED_TRACE(released ? "upload ends" : "upload stalls");
    auto s = make();
    s->account().checkSignIn();
    ASSERT_TRUE(settles([&] { return signedIn(*s); }));
    // A loaded machine may miss the upload's 2 s connect time-out: start another then.
    const int before = uploads;
    for (int attempt = 0; attempt < 5 && uploads == before; ++attempt) {
      auto finished = std::make_shared<std::atomic<bool>>(false);
      ASSERT_TRUE(settles([&] {
        return s->account().uploadDiagnostics("{}", [finished, &arrived](int32_t) {
          *finished = true;
          arrived.notify();
        });
      }));
      ASSERT_TRUE(arrived.wait([&] { return uploads > before || *finished; }));
    }
    ASSERT_GT(uploads, before);
    testing::Notifier ended;
    std::atomic<bool> gone{false};
    const auto start = std::chrono::steady_clock::now();
    std::thread destroy([&] {
      s.reset();
      gone = true;
      ended.notify();
    });
    if (released) {
      EXPECT_FALSE(ended.wait([&] { return gone.load(); }, 300ms));  // still waiting for the upload
      gate.set_value();
      EXPECT_TRUE(ended.wait([&] { return gone.load(); }, 2500ms));
      destroy.join();
      EXPECT_FALSE(diagUploadInFlight());
    } else {
      // The upload gives up after its own 2 s time-out, inside the 2.5 s the destructor allows.
      EXPECT_TRUE(ended.wait([&] { return gone.load(); }, 3000ms));
      destroy.join();
      EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);
      EXPECT_FALSE(diagUploadInFlight());
    }
  }
}

}  // namespace
}  // namespace hv::plugin
