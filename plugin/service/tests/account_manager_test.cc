/*
 * Drives AccountManager through sign-in, session lists, joins and shutdown against doubles for the
 * service, the desktop app, the keyring and the clock. The manager's worker runs its rounds in
 * real time and the fixture counts them through the change callback, while timed behaviour moves
 * on only when a test advances the fake clock. A test therefore scripts the answers, acts,
 * advances time, waits for a round or a request, and then reads a snapshot. Answers have to be
 * scripted before the action that fetches them, because the worker may ask at once.
 */
#include "plugin/service/account_manager.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <future>
#include <thread>
#include <nlohmann/json.hpp>

#include "base/encoding.h"
#include "base/env.h"
#include "platform/credentials/memory/memory_credential_store.h"
#include "plugin/core/applink/app_link.h"
#include "plugin/service/token_store.h"
#include "testing/applink/app_link_double.h"
#include "testing/fake_clock.h"
#include "testing/notifier.h"
#include "testing/relay/plugin_net/plugin_test_net.h"
#include "testing/relay/test_ca.h"
#include "testing/service/service_double.h"
#include "testing/temp_dir.h"

namespace hv::plugin {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::AppLinkDouble;
using testing::ScriptedReply;

constexpr const char* kHost = "hv.test";
// A well-formed session id has 22 characters; the renewal test tries ids of 21 and 23 characters
// and one with a plus sign.
constexpr const char* kAccountManagerSid = "AbCdEfGhIjKlMnOpQrStUv";
constexpr const char* kCodeExpired = "The code expired. Press Sign in with Halvern to get a new one.";
constexpr const char* kDesktopGone =
    "The Halvern Session app is closed or signed out. Open it, or sign in with Halvern here.";
constexpr const char* kListPath = "/session/api/sessions";
constexpr const char* kPollPath = "/session/api/pair/poll";
const std::string kTokenPath = std::string("/session/api/sessions/") + kAccountManagerSid + "/token";

// Builds a token as base64url JSON claims, a dot and a fixed second part. The manager takes the
// expiry from the claims, which the renewal test reads back as tokenExp.
std::string claimsToken(const json& claims) {
  const std::string text = claims.dump();
  return base64url_encode(ByteSpan(reinterpret_cast<const uint8_t*>(text.data()), text.size())) + ".c2ln";
}

// Fake wall time in whole seconds, the unit of the `exp` claim.
int64_t wallSeconds(const Clock& clock) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.wall_now().time_since_epoch()).count();
}

// A route that holds its answers until the test opens the gate.
class Gate {
 public:
  // Opening here releases a held request even when a failed assertion leaves the test early.
  ~Gate() { open(); }
  void open() {
    // A promise takes a value once and throws on the second, so the explicit open and the
    // destructor's must not both set it.
    if (!opened_) {
      opened_ = true;
      promise_.set_value();
    }
  }
  // The returned route counts the arrival before it blocks, so arrivals() can tell that a request
  // is in flight. Each route keeps its own copy of the shared future, and a request that comes
  // after the opening passes straight through.
  testing::Route hold(ScriptedReply reply) {
    return [this, future = future_, reply](const testing::HttpExchange&) {
      ++arrived_;
      arrival_.notify();
      future.wait();
      return reply;
    };
  }
  // While the worker is held no round runs, so arrivals are waited for here.
  [[nodiscard]] bool arrivals(int n) {
    return arrival_.wait([&] { return arrived_ >= n; });
  }

 private:
  std::promise<void> promise_;
  // Initialised from promise_, so it has to stay declared after it.
  std::shared_future<void> future_ = promise_.get_future().share();
  bool opened_ = false;
  std::atomic<int> arrived_{0};
  testing::Notifier arrival_;
};

// The manager on a FakeClock, the in-memory keyring and the service double;
// APPDATA is an empty folder unless a test puts the desktop's double there.
class AccountManagerTest : public ::testing::Test {
 protected:
  AccountManagerTest() {
    ::setenv("APPDATA", dir_.path().c_str(), 1);
    service_.claims_tokens = true;
  }
  ~AccountManagerTest() override { ::unsetenv("APPDATA"); }

  // The default client follows the desktop app, while "app" stands alone and uses its own token.
  // The change callback is in place before the manager is returned, so settle and until can count
  // its rounds. It refers to the fixture, so a manager has to be gone before the fixture is.
  std::unique_ptr<AccountManager> make(const char* client = "plugin", platform::CredentialStore* keyring = nullptr) {
    AccountEnv env{&clock_, keyring ? keyring : &keyring_,
                   testing::plugin_test_net(1, ca_.ca_pem(), service_.port()), 1ms};
    auto m = std::make_unique<AccountManager>(client, "0.4.7", platformName(), "", std::move(env));
    m->setOnChange([this] {
      ++rounds_;
      roundDone_.notify();
    });
    return m;
  }

  // Lets two whole rounds run at the current fake time.
  void settle() {
    // The first round to end may have begun before the call, and so before the test's last change;
    // the second began after it. With 7 rounds counted on entry, the wait ends at 9.
    const uint64_t at = rounds_;
    ASSERT_TRUE(roundDone_.wait([&] { return rounds_ >= at + 2; }));
  }
  // Waits for something the rounds bring about, without moving the fake clock. It suits answers on
  // their way, not timers.
  template <typename Pred>
  [[nodiscard]] bool until(Pred done) {
    return roundDone_.wait(done);
  }
  // Steps the fake clock by `step`, a settled round after each, until `done` holds.
  template <typename Pred>
  [[nodiscard]] bool advanceUntil(Pred done, Clock::Duration step, int limit = 60) {
    // The condition is tested before each step, so one that already holds moves no time. The
    // default limit with 1 s steps covers at most a minute of fake time.
    for (int i = 0; i < limit && !done(); ++i) {
      clock_.advance(step);
      settle();
    }
    return done();
  }
  // Goes through the real save function, so the manager finds the same record a finished pairing
  // would leave.
  void storeSignIn() { ASSERT_TRUE(saveDeviceToken({"device-token-1", "Ada", "ada"}, keyring_)); }
  // Returns once the first session list has arrived. At least one list request is then on the
  // count, which is why later checks compare with a baseline.
  std::unique_ptr<AccountManager> signedInWithOwnToken(const char* client = "app") {
    storeSignIn();
    auto m = make(client);
    m->checkSignIn();
    EXPECT_TRUE(until([&] { return m->snapshot().sessionsLoaded; }));
    return m;
  }
  size_t requests(const std::string& prefix) const { return service_.request_count(prefix); }
  size_t tokenRequests() const { return requests(kTokenPath); }
  // Token paths begin with the list path, so the prefix count takes in both kinds. With 3 requests
  // under the prefix, 1 of them for a token, this gives 2.
  size_t listRequests() const { return requests(kListPath) - tokenRequests(); }

  testing::TempDir dir_;
  testing::TestCa ca_;
  testing::ServiceDouble service_{ca_, kHost};
  testing::FakeClock clock_;
  platform::MemoryCredentialStore keyring_;
  // Atomic because the manager's worker raises it while the test thread reads it.
  std::atomic<uint64_t> rounds_{0};
  testing::Notifier roundDone_;
};

// Follows a pairing from the first press to the stored token. The gate leaves the first start
// request unanswered, so the second startPairing surely falls while it is in flight. Two counted
// start requests then show that a fresh code was fetched instead of the abandoned one being used.
TEST_F(AccountManagerTest, PairsStartingOverAndStoresTheToken) {
  Gate gate;
  service_.on("POST", "/session/api/pair/start",
              gate.hold({200, R"({"verify_url":"https://hv.test/pair","user_code":"ABCD-1234",)"
                              R"("device_code":"dc-1","interval":1,"expires_in":600})"}));
  auto m = make("app");
  m->startPairing();
  AccountState s = m->snapshot();
  EXPECT_EQ(s.state, SignInState::contacting);
  EXPECT_EQ(s.status, "Contacting hv.test...");
  EXPECT_EQ(s.tokenStoreName, "Secret Service keyring");
  ASSERT_TRUE(gate.arrivals(1));
  m->startPairing();  // abandons the code in flight
  gate.open();
  ASSERT_TRUE(until([&] { return m->snapshot().state == SignInState::waiting; }));
  EXPECT_EQ(requests("/session/api/pair/start"), 2u);
  s = m->snapshot();
  EXPECT_EQ(s.status, "Waiting for you to approve on hv.test");
  EXPECT_FALSE(s.statusIsError);
  EXPECT_EQ(s.userCode, "ABCD-1234");
  EXPECT_EQ(s.verifyUrl, "https://hv.test/pair");
  // The fake clock has not moved since the answer, so the whole `expires_in` is left.
  EXPECT_EQ(s.secondsLeft, 600);

  // With an interval of 1 s, each step of 1 s makes one poll due.
  ASSERT_TRUE(advanceUntil([&] { return m->snapshot().sessionsLoaded; }, 1s));
  EXPECT_EQ(requests(kPollPath), 3u);  // two pending answers, then the approval
  s = m->snapshot();
  EXPECT_EQ(s.state, SignInState::signedIn);
  EXPECT_EQ(s.status, "");
  EXPECT_EQ(s.userName, "Ada");
  EXPECT_EQ(s.userCode, "");
  ASSERT_EQ(s.sessions.size(), 1u);
  EXPECT_EQ(s.sessions[0].title, "Jam");
  // Read back through the real loader, so the check covers the record's format as well as token,
  // name and handle.
  EXPECT_EQ(loadDeviceToken(keyring_), (StoredSignIn{"device-token-1", "Ada", "ada"}));

  m->startPairing();  // signed in: nothing happens
  settle();
  EXPECT_EQ(m->snapshot().state, SignInState::signedIn);
  EXPECT_EQ(requests("/session/api/pair/start"), 2u);
}

// Each case pairs with a fresh manager and gives its poll one scripted answer. A 410 ends the
// attempt, with the body choosing the message; a 500 leaves it waiting; an approval signs in even
// when the keyring refuses the write, and the status then says so.
TEST_F(AccountManagerTest, PollAnswersMoveTheSignIn) {
  const struct {
    const char* name;
    ScriptedReply poll;
    bool storeFails;
    SignInState state;
    const char* status;
  } kCases[] = {
      {"expired", {410, R"({"status":"expired"})"}, false, SignInState::signedOut, kCodeExpired},
      {"denied", {410, R"({"status":"denied"})"}, false, SignInState::signedOut, "Sign-in was denied on hv.test."},
      {"failed", {500, "{}"}, false, SignInState::waiting, "Unexpected answer from hv.test (500) - still waiting"},
      {"approved, the keyring refuses",
       {200, R"({"device_token":"dt-2","user":{"name":"Bo","handle":"bo"}})"},
       true,
       SignInState::signedIn,
       "Signed in, but this computer could not store the sign-in. You will need to sign in again next time."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    service_.reply("POST", kPollPath, c.poll);
    keyring_.fail_writes(c.storeFails);
    auto m = make("app");
    m->startPairing();
    ASSERT_TRUE(until([&] { return m->snapshot().state == SignInState::waiting; }));
    // The service's count runs on through the cases, so each one needs its own starting point.
    const size_t polls = requests(kPollPath);
    clock_.advance(1s);
    ASSERT_TRUE(until([&] { return requests(kPollPath) > polls; }));
    settle();
    const AccountState s = m->snapshot();
    EXPECT_EQ(s.state, c.state);
    EXPECT_EQ(s.status, c.status);
    EXPECT_TRUE(s.statusIsError);
  }
  // The one approval came while writes were failing, so nothing may have been stored.
  EXPECT_EQ(keyring_.entries().size(), 0u);
}

// A 429 makes the poll interval the smaller of interval + 2 and 15 seconds. So 14 gives 15 instead
// of 16, 20 is brought down to 15, and 2 gives 4.
TEST_F(AccountManagerTest, SlowDownAddsTwoSecondsUpToFifteen) {
  const struct {
    int interval;
    int next;
  } kCases[] = {{14, 15}, {20, 15}, {2, 4}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.interval);
    service_.reply("POST", "/session/api/pair/start",
                   {200, R"({"verify_url":"https://hv.test/pair","user_code":"U","device_code":"dc",)"
                         R"("interval":)" + std::to_string(c.interval) + "}"});
    std::atomic<int> polls{0};
    service_.on("POST", kPollPath, [&](const testing::HttpExchange&) {
      return ++polls == 1 ? ScriptedReply{429, "{}"} : ScriptedReply{428, "{}"};
    });
    auto m = make("app");
    m->startPairing();
    ASSERT_TRUE(until([&] { return m->snapshot().state == SignInState::waiting; }));
    // The poll that is answered "slow down" has already set the time of the
    // next one; the longer interval counts from the poll after that.
    for (const int n : {1, 2}) {
      clock_.advance(std::chrono::seconds(c.interval));
      ASSERT_TRUE(until([&] { return polls == n; }));
      settle();
    }
    // Half a second short of the new interval no third poll may come. For interval 2 the polls
    // fall at 2 s and 4 s, nothing happens at 7.5 s, and the third comes at 8 s.
    clock_.advance(std::chrono::seconds(c.next) - 500ms);
    settle();
    EXPECT_EQ(polls, 2);
    clock_.advance(500ms);
    EXPECT_TRUE(until([&] { return polls == 3; }));
    // The route holds `polls` by reference, so the manager stops polling before this pass's
    // counter goes away.
    m.reset();
  }
}

TEST_F(AccountManagerTest, CodeExpiresAtTheLocalDeadline) {
  // Keeps the service answering "pending", so that the local deadline alone can end the attempt.
  service_.pending_polls = 1000;
  service_.reply("POST", "/session/api/pair/start",
                 {200, R"({"verify_url":"https://hv.test/pair","user_code":"U","device_code":"dc",)"
                       R"("interval":5,"expires_in":30})"});
  auto m = make("app");
  m->startPairing();
  ASSERT_TRUE(until([&] { return m->snapshot().state == SignInState::waiting; }));
  // 30 - 12.5 leaves 17.5 s, shown rounded down as 17. After 17 s more, half a second is left: the
  // display says 0, yet the code still counts as waiting. The last 500 ms reach the deadline.
  clock_.advance(12500ms);
  settle();
  EXPECT_EQ(m->snapshot().secondsLeft, 17);
  clock_.advance(17s);
  settle();
  EXPECT_EQ(m->snapshot().state, SignInState::waiting);
  EXPECT_EQ(m->snapshot().secondsLeft, 0);
  clock_.advance(500ms);
  settle();
  const AccountState s = m->snapshot();
  EXPECT_EQ(s.state, SignInState::signedOut);
  EXPECT_EQ(s.status, kCodeExpired);
  EXPECT_TRUE(s.statusIsError);
  EXPECT_EQ(s.secondsLeft, 0);
}

// Covers the three moments of a cancel: with nothing under way, with the code request in flight,
// and when already signed in. The first and the last must change nothing.
TEST_F(AccountManagerTest, CancelDropsTheLateCodeAndOtherwiseDoesNothing) {
  auto m = make("app");
  m->cancelPairing();
  EXPECT_EQ(m->snapshot().sessionsVersion, 0u);  // no reset

  Gate gate;
  service_.on("POST", "/session/api/pair/start",
              gate.hold({200, R"({"verify_url":"https://hv.test/pair","user_code":"U","device_code":"dc"})"}));
  m->startPairing();
  ASSERT_TRUE(gate.arrivals(1));
  m->cancelPairing();
  EXPECT_EQ(m->snapshot().state, SignInState::signedOut);
  EXPECT_EQ(m->snapshot().status, "");
  gate.open();
  // Gives the late answer several rounds to arrive; a manager that still accepted it would show
  // the code and move to waiting.
  settle();
  settle();
  EXPECT_EQ(m->snapshot().state, SignInState::signedOut);
  EXPECT_EQ(m->snapshot().userCode, "");

  auto signedIn = signedInWithOwnToken();
  signedIn->cancelPairing();
  EXPECT_EQ(signedIn->snapshot().state, SignInState::signedIn);
}

// Signing out has a local half, finished when signOut returns, and a remote half that the worker
// sends afterwards. The request must still carry the old token although the keyring has already
// lost it.
TEST_F(AccountManagerTest, SignOutForgetsAtOnceAndTellsTheServiceLater) {
  auto m = signedInWithOwnToken();
  m->signOut();
  EXPECT_EQ(keyring_.entries().size(), 0u);  // before signOut returned
  const AccountState s = m->snapshot();
  EXPECT_EQ(s.state, SignInState::signedOut);
  EXPECT_EQ(s.status, "Signed out.");
  EXPECT_FALSE(s.statusIsError);
  EXPECT_TRUE(s.sessions.empty());
  ASSERT_TRUE(until([&] { return requests("/session/api/signout") == 1; }));
  for (const auto& ex : service_.requests()) {
    if (ex.target == "/session/api/signout") {
      EXPECT_EQ(ex.headers.at("authorization"), "Bearer device-token-1");
    }
  }
  m->checkSignIn();  // nothing stored any more
  settle();
  EXPECT_EQ(m->snapshot().state, SignInState::signedOut);
}

// The keyring may wait on D-Bus; nobody reading the state waits with it.
TEST_F(AccountManagerTest, SignOutDeletesWithoutHoldingTheState) {
  // Passes reads and writes straight on but holds a removal until the test sets `gate`, standing
  // for a keyring that takes its time.
  class SlowEraseKeyring final : public platform::CredentialStore {
   public:
    explicit SlowEraseKeyring(platform::CredentialStore& inner) : inner_(inner) {}
    std::optional<SecretBytes> read(std::string_view t) override { return inner_.read(t); }
    bool write(std::string_view t, std::string_view u, ByteSpan s) override { return inner_.write(t, u, s); }
    bool remove(std::string_view t) override {
      arrived = true;
      arrival.notify();
      opened.wait();
      return inner_.remove(t);
    }
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::atomic<bool> arrived{false};
    testing::Notifier arrival;

   private:
    platform::CredentialStore& inner_;
  };
  storeSignIn();
  // Declared before the manager, so it outlives the worker that uses it.
  SlowEraseKeyring slow(keyring_);
  auto m = make("app", &slow);
  m->checkSignIn();
  ASSERT_TRUE(until([&] { return m->snapshot().sessionsLoaded; }));
  // signOut blocks inside the held removal, so it needs a thread of its own while the test goes
  // on.
  std::thread signingOut([&] { m->signOut(); });
  ASSERT_TRUE(slow.arrival.wait([&] { return slow.arrived.load(); }));
  // Taken on another thread so that a snapshot stuck behind the sign-out shows as a timeout, not
  // as a hung test. The check below does not leave the test on failure, so the gate is still
  // opened and the thread joined.
  auto snapshot = std::async(std::launch::async, [&] { return m->snapshot(); });
  EXPECT_EQ(snapshot.wait_for(5s), std::future_status::ready);
  slow.gate.set_value();
  signingOut.join();
  EXPECT_EQ(keyring_.entries().size(), 0u);
  EXPECT_EQ(m->snapshot().status, "Signed out.");
}

// The desktop double would answer "signed in", so asking it would show in the state too. Four
// steps of 2 s give 8 s of fake time in which no connection may be made.
TEST_F(AccountManagerTest, StandAloneNeverAsksTheDesktop) {
  AppLinkDouble desktop(dir_.path() / kAppIdentifier);
  desktop.script("state", {R"({"status":200,"body":{"signedIn":true,"user":{"name":"Ada","handle":"ada"}}})"});
  auto m = make("app");
  m->checkSignIn();
  ASSERT_FALSE(advanceUntil([&] { return desktop.connections() > 0; }, 2s, 4));
  EXPECT_EQ(m->snapshot().state, SignInState::signedOut);
}

// Adds a double of the desktop app in the folder APPDATA points to, for managers that sign in
// through it.
class DesktopSignInTest : public AccountManagerTest {
 protected:
  // Scripts the desktop's "state" answer. Calling it again with another value is how a test signs
  // the desktop in or out between two asks.
  void desktopSignedIn(bool signedIn = true) {
    desktop_.script("state", {std::string(R"({"status":200,"body":{"signedIn":)") + (signedIn ? "true" : "false") +
                              R"(,"user":{"name":"Cy","handle":"cy"},"sid":")" + kAccountManagerSid + R"(","title":"Live"}})"});
  }
  // Counts how often the desktop was asked for its state, leaving out requests for sessions and
  // tokens.
  size_t stateLines() const {
    size_t n = 0;
    for (const auto& line : desktop_.lines()) n += json::parse(line).value("op", "") == "state";
    return n;
  }
  AppLinkDouble desktop_{dir_.path() / kAppIdentifier};
};

// Signs in through the desktop, joins a session, loses the desktop and gets it back. The session
// list and the join token come from the desktop, and the service sees no list request. The
// selected session survives the sign-out, so the return of the desktop alone leads to a new join.
TEST_F(DesktopSignInTest, FollowsTheDesktopAndKeepsTheSelectionAcrossItsAbsence) {
  desktopSignedIn();
  desktop_.script("sessions", {R"({"status":200,"body":{"sessions":[{"sid":")" + std::string(kAccountManagerSid) +
                               R"(","title":"From the app"}]}})"});
  desktop_.script("token", {R"({"status":200,"body":{"token":")" + claimsToken({{"sid", kAccountManagerSid}, {"v", 1}}) +
                            R"(","exp":0}})"});
  auto m = make();
  m->checkSignIn();
  ASSERT_TRUE(until([&] { return m->snapshot().sessionsLoaded; }));
  AccountState s = m->snapshot();
  EXPECT_EQ(s.state, SignInState::signedIn);
  EXPECT_TRUE(s.viaApp);
  EXPECT_EQ(s.userName, "Cy");
  EXPECT_EQ(s.appSid, kAccountManagerSid);
  EXPECT_EQ(s.appTitle, "Live");
  ASSERT_EQ(s.sessions.size(), 1u);
  EXPECT_EQ(s.sessions[0].title, "From the app");
  EXPECT_EQ(listRequests(), 0u);

  m->join(kAccountManagerSid);
  std::string link;
  // Starts as true so that the check for false proves takeJoin wrote it. A join is handed out
  // once, so the second takeJoin finds nothing.
  bool renewal = true;
  ASSERT_TRUE(until([&] { return m->takeJoin(link, renewal); }));
  EXPECT_TRUE(link.starts_with("halvern-session://join?relay="));
  EXPECT_FALSE(renewal);
  EXPECT_FALSE(m->takeJoin(link, renewal));

  desktopSignedIn(false);  // one answer "signed out" drops it at once
  clock_.advance(2s);
  ASSERT_TRUE(until([&] { return m->snapshot().state == SignInState::signedOut; }));
  s = m->snapshot();
  EXPECT_EQ(s.status, kDesktopGone);
  EXPECT_FALSE(s.statusIsError);
  EXPECT_FALSE(s.viaApp);
  EXPECT_EQ(s.selectedSid, kAccountManagerSid);

  desktopSignedIn();  // back: the kept selection gets its token without a new join
  clock_.advance(2s);
  ASSERT_TRUE(until([&] { return m->takeJoin(link, renewal); }));
  // A join after an absence counts as a first join, not as the renewal of a running one.
  EXPECT_FALSE(renewal);
}

// A desktop that stops answering is treated differently from one that answers "signed out": it is
// kept for a while. Afterwards the manager falls back to its own stored token if there is one, and
// otherwise signs out.
TEST_F(DesktopSignInTest, SilentDesktopIsKeptForSixSeconds) {
  const struct {
    const char* name;
    bool ownToken;
    SignInState after;
  } kCases[] = {
      {"without an own token", false, SignInState::signedOut},
      {"with an own token", true, SignInState::signedIn},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.ownToken) storeSignIn();
    desktopSignedIn();
    auto m = make();
    m->checkSignIn();
    ASSERT_TRUE(until([&] { return m->snapshot().viaApp && m->snapshot().sessionsLoaded; }));
    const size_t serviceLists = listRequests();
    desktop_.script("state", {"", AppLinkDouble::Fault::kCloseEarly});
    // Asks at 2, 4 and 6 s go unanswered and the desktop is still kept; the step to 8 s below
    // drops it. Each pass waits until the desktop was really asked and then settles, so that the
    // failure has been taken in before the check.
    for (int t = 2; t <= 6; t += 2) {
      const size_t asked = stateLines();
      clock_.advance(2s);
      ASSERT_TRUE(until([&] { return stateLines() > asked; }));
      settle();
      EXPECT_TRUE(m->snapshot().viaApp) << t << " s";
    }
    clock_.advance(2s);
    ASSERT_TRUE(until([&] { return !m->snapshot().viaApp; }));
    EXPECT_EQ(m->snapshot().state, c.after);
    if (c.ownToken) {
      // The list now has to come from the service, which had no need to be asked while the desktop
      // answered.
      EXPECT_TRUE(until([&] { return listRequests() > serviceLists; }));
    } else {
      EXPECT_EQ(m->snapshot().status, kDesktopGone);
    }
    // The manager goes before the token is deleted, so no worker is left reading the keyring when
    // the next case begins.
    m.reset();
    deleteDeviceToken(keyring_);
  }
}

// A 401 passed on by the desktop does not end the sign-in or mark it expired; the manager asks the
// desktop for its state again. The next test shows the opposite for a 401 on the manager's own
// token.
TEST_F(DesktopSignInTest, UnauthorisedThroughTheDesktopOnlyAsksAgain) {
  desktopSignedIn();
  desktop_.script("sessions", {R"({"status":401})"});
  auto m = make();
  m->checkSignIn();
  ASSERT_TRUE(until([&] { return m->snapshot().viaApp; }));
  // No time passes, yet the desktop is asked again after each refused list.
  ASSERT_TRUE(until([&] { return stateLines() >= 2; }));
  settle();
  EXPECT_EQ(m->snapshot().state, SignInState::signedIn);
  EXPECT_FALSE(m->snapshot().expired);
}

// A refused own token is removed from the keyring and the sign-in marked expired. The separate
// message appears only when a session was selected. No join token is requested in either case,
// even with a selection waiting.
TEST_F(AccountManagerTest, UnauthorisedOwnTokenEndsTheSignIn) {
  for (const bool selected : {false, true}) {
    SCOPED_TRACE(selected ? "a session selected" : "none selected");
    service_.reply("GET", kListPath, {401, "{}"});
    storeSignIn();
    auto m = make("app");
    // Selecting before the sign-in check leaves a join pending at the moment the refusal arrives.
    if (selected) m->join(kAccountManagerSid);
    m->checkSignIn();
    ASSERT_TRUE(until([&] { return m->snapshot().expired; }));
    const AccountState s = m->snapshot();
    EXPECT_EQ(s.state, SignInState::signedOut);
    EXPECT_EQ(s.status, "Your Halvern sign-in ended (signed out on hv.test?). Sign in with Halvern again.");
    EXPECT_TRUE(s.statusIsError);
    EXPECT_EQ(keyring_.entries().size(), 0u);
    std::string message;
    EXPECT_EQ(m->takeMessage(message), selected);
    if (selected) {
      EXPECT_EQ(message, "Your Halvern sign-in ended. Sign in with Halvern again.");
    }
    EXPECT_EQ(tokenRequests(), 0u);
  }
}

// Both refusals concern one session, not the account: the selection is dropped and the sign-in
// stays. One manager serves both cases, so the second also shows that joining still works after a
// refusal.
TEST_F(AccountManagerTest, RefusedJoinIsToldOnceAndDropsTheSelection) {
  const struct {
    uint16_t status;
    const char* message;
  } kCases[] = {{403, "You are no longer a member of this session"}, {410, "This session has ended"}};
  auto m = signedInWithOwnToken();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.status);
    service_.reply("POST", kTokenPath, {c.status, "{}"});
    // Taken before the join, so the last check proves that the refusal itself made the manager
    // fetch the list again.
    const size_t lists = listRequests();
    m->join(kAccountManagerSid);
    std::string message;
    ASSERT_TRUE(until([&] { return m->takeMessage(message); }));
    EXPECT_EQ(message, c.message);
    EXPECT_FALSE(m->takeMessage(message));
    EXPECT_EQ(m->snapshot().selectedSid, "");
    EXPECT_EQ(m->snapshot().state, SignInState::signedIn);
    EXPECT_TRUE(until([&] { return listRequests() > lists; }));
  }
}

// The editor tells a list that failed from one still loading by this flag;
// the next answer, good or signed out, clears it.
TEST_F(AccountManagerTest, AFailedListIsMarkedUntilTheNextOne) {
  service_.reply("GET", kListPath, {500, "{}"});
  storeSignIn();
  auto m = make("app");
  m->checkSignIn();
  ASSERT_TRUE(until([&] { return m->snapshot().sessionsFailed; }));
  AccountState s = m->snapshot();
  EXPECT_EQ(s.state, SignInState::signedIn);
  EXPECT_FALSE(s.sessionsLoaded);
  EXPECT_TRUE(s.statusIsError);
  EXPECT_EQ(s.status, "hv.test answered 500");

  // An empty object is a good answer with no sessions in it, so it counts as loaded. The failed
  // list is fetched again within the 10 s that follow.
  service_.reply("GET", kListPath, {200, "{}"});
  clock_.advance(10s);
  ASSERT_TRUE(until([&] { return m->snapshot().sessionsLoaded; }));
  s = m->snapshot();
  EXPECT_FALSE(s.sessionsFailed);
  EXPECT_FALSE(s.statusIsError);

  m->signOut();
  EXPECT_FALSE(m->snapshot().sessionsFailed);
}

// A 500 on the token request is taken as passing trouble: the error is shown and the request
// repeated. At 14 s there is still one request, at 15 s the second.
TEST_F(AccountManagerTest, FailedJoinShowsTheErrorAndRetriesAfterFifteenSeconds) {
  auto m = signedInWithOwnToken();
  service_.reply("POST", kTokenPath, {500, "{}"});
  m->join(kAccountManagerSid);
  ASSERT_TRUE(until([&] { return m->snapshot().statusIsError; }));
  EXPECT_EQ(m->snapshot().status, "hv.test answered 500");
  clock_.advance(14s);
  settle();
  EXPECT_EQ(tokenRequests(), 1u);
  clock_.advance(1s);
  EXPECT_TRUE(until([&] { return tokenRequests() == 2; }));
}

TEST_F(AccountManagerTest, JoinTokenIsRenewedTenMinutesBeforeItsExpiry) {
  service_.on("POST", kTokenPath, [this](const testing::HttpExchange&) {
    // Reckoned afresh for each request, so a renewed token again has 1000 s to run and does not
    // fall due at once.
    const int64_t exp = wallSeconds(clock_) + 1000;
    return ScriptedReply{200, json{{"token", claimsToken({{"sid", kAccountManagerSid}, {"v", 1}, {"exp", exp}})}}.dump()};
  });
  auto m = signedInWithOwnToken();
  // 21 characters, 23 characters, and the right length with a character that is not allowed; none
  // may become the selection.
  for (const char* bad : {"AbCdEfGhIjKlMnOpQrStU", "AbCdEfGhIjKlMnOpQrStUvW", "AbCdEfGhIjKlMnOpQrSt+v"}) {
    m->join(bad);
    EXPECT_EQ(m->snapshot().selectedSid, "") << bad;
  }
  m->join(kAccountManagerSid);
  std::string link;
  bool renewal = true;
  ASSERT_TRUE(until([&] { return m->takeJoin(link, renewal); }));
  EXPECT_FALSE(renewal);
  EXPECT_EQ(m->snapshot().tokenExp, wallSeconds(clock_) + 1000);
  // The token runs for 1000 s and is renewed 600 s before its end, so at 400 s. At 399 s nothing
  // may happen; one second later the second request goes out, and its join is marked as a renewal.
  clock_.advance(399s);
  settle();
  EXPECT_EQ(tokenRequests(), 1u);
  EXPECT_FALSE(m->takeJoin(link, renewal));
  clock_.advance(1s);
  ASSERT_TRUE(until([&] { return m->takeJoin(link, renewal); }));
  EXPECT_TRUE(renewal);
  EXPECT_EQ(tokenRequests(), 2u);
}

// Without an `exp` claim tokenExp stays 0, which must mean "no expiry" and not "long expired";
// otherwise the day that passes here would bring a second request.
TEST_F(AccountManagerTest, TokenWithoutExpiryIsNeverRenewed) {
  service_.reply("POST", kTokenPath, {200, json{{"token", claimsToken({{"sid", kAccountManagerSid}, {"v", 1}})}}.dump()});
  auto m = signedInWithOwnToken();
  m->join(kAccountManagerSid);
  std::string link;
  bool renewal = false;
  ASSERT_TRUE(until([&] { return m->takeJoin(link, renewal); }));
  EXPECT_EQ(m->snapshot().tokenExp, 0);
  clock_.advance(24h);
  settle();
  EXPECT_EQ(tokenRequests(), 1u);
  m->rejoin();  // asked for again only on request
  EXPECT_TRUE(until([&] { return tokenRequests() == 2; }));
}

// Destroys the manager while its list request hangs in the service. The destructor has to break
// off the call and still wait for the worker, so the test checks both the time taken and that the
// worker's state is gone.
TEST_F(AccountManagerTest, DestructorEndsAHangingCallAndWaitsForTheWorker) {
  // Held by the route, so that it outlives the service's thread for the call.
  struct Held {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> arrived{false};
    testing::Notifier arrival;
  };
  auto held = std::make_shared<Held>();
  service_.on("GET", kListPath, [held](const testing::HttpExchange&) {
    held->arrived = true;
    held->arrival.notify();
    held->released.wait();
    return ScriptedReply{200, "{}"};
  });
  storeSignIn();
  auto m = make("app");
  std::atomic<bool> stateGone{false};
  // The state is freed with its callback: this marks when the worker let go.
  std::shared_ptr<void> sentinel(nullptr, [&](void*) { stateGone = true; });
  // Replaces the callback make() installed, repeating its counting and adding the sentinel to what
  // it holds.
  m->setOnChange([this, sentinel] {
    ++rounds_;
    roundDone_.notify();
  });
  // Drops the test's own copy; from here on the callback alone keeps the sentinel alive.
  sentinel.reset();
  m->checkSignIn();
  ASSERT_TRUE(held->arrival.wait([&] { return held->arrived.load(); }));
  const auto start = std::chrono::steady_clock::now();
  m.reset();
  // Well inside the call's own time limits: the call was ended, not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(stateGone) << "the worker outlived the manager";
  // Comes after the checks, so the held route cannot have helped the destructor finish; it then
  // frees the service's thread.
  held->release.set_value();
}

}  // namespace
}  // namespace hv::plugin
