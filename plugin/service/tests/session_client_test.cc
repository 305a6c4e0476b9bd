/*
 * Drives a real SessionClient against a relay double on loopback, with a fake clock that moves
 * only when a test advances it. Network events are awaited in real time through eventually, while
 * backoff, quiet links and late host claims are brought on by advancing the clock. A test usually
 * sets the welcome, connects, waits for welcomedOn, and then acts from the relay's side or the
 * client's. To show that something was not sent, it calls flush first, since an absent text might
 * otherwise just be on its way. Connections are numbered from 0 in the order the relay saw them,
 * so a reconnect is connection 1.
 */
#include "plugin/service/session_client.h"

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "base/encoding.h"
#include "base/json.h"
#include "testing/fake_clock.h"
#include "testing/relay/plugin_net/plugin_test_net.h"
#include "testing/relay/relay_double.h"
#include "testing/relay/relay_test_net.h"
#include "testing/relay/test_ca.h"

namespace hv::plugin {
namespace {

using namespace std::chrono_literals;
using testing::RelayDouble;
using testing::TestCa;

constexpr const char* kSid = "AbCdEfGhIjKlMnOpQrStUv";
// The relay puts the member's peer number in place of $ME, 101 for the first connection and 102
// for the second. A "host" of 0 means the host role is free.
constexpr const char* kWelcome = R"({"t":"welcome","peer":$ME,"host":0})";

std::string tokenFor(const nlohmann::json& claims) {
  const std::string text = claims.dump();
  return base64url_encode(ByteSpan(reinterpret_cast<const uint8_t*>(text.data()), text.size())) + ".sig";
}

// Holds one relay, one client and what the client's callbacks delivered. Its members are public
// because the teardown table's functions reach them through a SessionClientTest reference, which
// protected access from a derived test would not allow. mu_ guards the two result lists, which
// callbacks fill while the test thread reads them.
class SessionClientTest : public ::testing::Test {
 public:
  void SetUp() override { startRelay({}); }

  void startRelay(testing::RelayDoubleOptions options) {
    // The old client goes first, so that it is not left running against a relay that is being
    // replaced. The clock is not reset and keeps its time from one start to the next.
    client_.reset();
    relay_ = std::make_unique<RelayDouble>(ca_, options);
    relay_->set_welcome(kWelcome);
    client_ = std::make_unique<SessionClient>(
        [this](const uint8_t* data, size_t len) {
          std::lock_guard lock(mu_);
          binaries_.emplace_back(reinterpret_cast<const char*>(data), len);
        },
        [this](const ReceiverReport& r) {
          std::lock_guard lock(mu_);
          reports_.push_back(r);
        },
        clock_, testing::plugin_test_net(relay_->port(), ca_.ca_pem()));
  }

  // An exp of 0 leaves the claim out, which gives a link without expiry. Building and then parsing
  // the link puts it through the same checks as one that was pasted in.
  ParsedSessionLink link(int64_t exp = 0, const std::string& relay = "wss://relay1.hv.test/session/ws") {
    nlohmann::json claims = {{"sid", kSid}, {"v", 1}, {"uid", 77}};
    if (exp != 0) claims["exp"] = exp;
    return parseSessionLink(makeSessionLink(tokenFor(claims), relay, testing::kTestServiceDomain),
                            testing::kTestServiceDomain);
  }

  // Reads the fake clock, so an expiry made from it passes only when a test advances the time.
  int64_t wallSeconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock_.wall_now().time_since_epoch()).count();
  }

  // Waits, re-checking on every change the relay records and every millisecond
  // for the client's own state.
  bool eventually(const std::function<bool()>& pred) { return relay_->wait_until(pred, 20s, 1ms); }
  bool stateIs(int32_t state) {
    return eventually([&] { return client_->snapshot().state == state; });
  }
  // Both halves are needed: the count says that the connection was made, and welcomed alone would
  // not say on which connection the welcome came.
  bool welcomedOn(size_t conn) {
    return eventually([&] { return relay_->connection_count() > conn && client_->welcomed; });
  }
  // Matches on the raw text, closing quote included, so that "host" does not also find
  // "host_request". It relies on the client writing its JSON without spaces.
  std::vector<std::string> textsOf(size_t conn, const std::string& type) {
    std::vector<std::string> out;
    for (const auto& t : relay_->connection(conn).texts) {
      if (t.find("\"t\":\"" + type + "\"") != std::string::npos) out.push_back(t);
    }
    return out;
  }
  // Every text the connection thread queued before this call has reached the relay.
  void flush(size_t conn) {
    // The second marker is queued only after the first has arrived, so the connection thread has
    // gone through its queue once more by then. Comparing with the count before allows several
    // flushes on one connection.
    for (int i = 0; i < 2; ++i) {
      const size_t before = textsOf(conn, "marker").size();
      client_->sendText(R"({"t":"marker"})");
      ASSERT_TRUE(eventually([&] { return textsOf(conn, "marker").size() == before + 1; }));
    }
  }
  // Milliseconds until the next attempt on the fake clock. The value stands still between
  // advances, and it is not positive once the planned time has been reached, which is why callers
  // wait for it to be above 0.
  double retryDelay() {
    const ClientState s = client_->snapshot();
    return s.nextRetryAtMs - nowMs(clock_);
  }

  TestCa ca_;
  testing::FakeClock clock_;
  std::unique_ptr<RelayDouble> relay_;
  std::unique_ptr<SessionClient> client_;
  std::mutex mu_;
  std::vector<std::string> binaries_;
  std::vector<ReceiverReport> reports_;
};

TEST_F(SessionClientTest, ConnectsWithTokenIdAndMode) {
  const ParsedSessionLink l = link();
  client_->connect(l, "send");
  EXPECT_EQ(client_->snapshot().status, "Connecting to Halvern");
  EXPECT_EQ(client_->snapshot().myUid, 77u);
  ASSERT_TRUE(stateIs(kConnected));
  const auto conn = relay_->connection(0);
  EXPECT_EQ(conn.target, "/session/ws?token=" + l.token + "&cid=" + client_->clientId() + "&mode=send");
  EXPECT_EQ(client_->snapshot().status, "Connected");
  EXPECT_EQ(client_->snapshot().myPeer, 101u);
}

TEST_F(SessionClientTest, ClientIdIsTwentyTwoCharactersOfTheAlphabet) {
  const std::string id = client_->clientId();
  ASSERT_EQ(id.size(), 22u);
  for (char c : id) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << id;
  // Three places of the id are narrower than the rest and hold only a letter from a to e.
  for (size_t i : {5, 11, 17}) EXPECT_TRUE(id[i] >= 'a' && id[i] <= 'e') << id;
}

TEST_F(SessionClientTest, RefusesAnUnsafeRelayWithoutTraffic) {
  for (const char* relay : {"ws://relay1.hv.test/session/ws", "wss://relay1.hv.test:443/session/ws"}) {
    ParsedSessionLink l = link();
    // Set after parsing, so it is the client's own check that is tested and not the link parser's.
    // An explicit port is refused even when it is 443, the default for wss.
    l.relay = relay;
    client_->connect(l, "recv");
    ASSERT_TRUE(stateIs(kStopped));
    EXPECT_EQ(client_->snapshot().status, "Refused an unsafe relay address");
  }
  EXPECT_EQ(relay_->connection_count(), 0u);
}

TEST_F(SessionClientTest, QueuesTextsUntilTheWelcome) {
  relay_->set_welcome(std::nullopt);
  client_->connect(link(), "recv");
  ASSERT_TRUE(eventually([&] { return relay_->connection(0).open; }));
  client_->sendText(R"({"t":"first"})");
  // Before the welcome a frame is refused, while a text is kept for later. The single binary
  // counted at the end shows that this frame was not held back and sent after all.
  EXPECT_FALSE(client_->sendBinary("frame"));
  relay_->send_text(0, R"({"t":"welcome","peer":101})");
  ASSERT_TRUE(eventually([&] { return textsOf(0, "first").size() == 1; }));
  EXPECT_TRUE(client_->sendBinary("frame"));
  ASSERT_TRUE(eventually([&] { return relay_->connection(0).binaries.size() == 1; }));
}

// Frames may go straight to the socket while texts wait for the connection
// thread: the relay still gets everything in the order it was sent.
TEST_F(SessionClientTest, TextsAndFramesKeepTheirOrder) {
  client_->connect(link(), "send");
  ASSERT_TRUE(welcomedOn(0));
  constexpr size_t kPairs = 300;
  for (size_t i = 0; i < kPairs; ++i) {
    client_->sendText(R"({"t":"note","n":)" + std::to_string(i) + "}");
    // Sizes run from 64 to 70 and differ between neighbours, so two frames that changed places
    // would show in the sizes checked below.
    ASSERT_TRUE(client_->sendBinary(std::string(64 + i % 7, char(i))));
  }
  // The last item sent is a frame, so once all 300 frames are in, every note has arrived before
  // them if the order was kept.
  ASSERT_TRUE(eventually([&] { return relay_->connection(0).binaries.size() == kPairs; }));
  const auto conn = relay_->connection(0);
  std::vector<size_t> notesAfter;
  for (size_t t = 0; t < conn.texts.size(); ++t) {
    // Note i is sent after i frames, so the relay must have counted exactly i binaries before it.
    // Other texts, such as pings, are passed over.
    if (conn.texts[t].find(R"("t":"note")") != std::string::npos) notesAfter.push_back(conn.binaries_before_text[t]);
  }
  ASSERT_EQ(notesAfter.size(), kPairs);
  for (size_t i = 0; i < kPairs; ++i) ASSERT_EQ(notesAfter[i], i) << "note " << i;
  for (size_t i = 0; i < kPairs; ++i) ASSERT_EQ(conn.binaries[i].size(), 64 + i % 7) << "frame " << i;
}

TEST_F(SessionClientTest, RefusesFramesPastFourMebibytes) {
  // Welcomed without a connection thread, so nothing drains the queue.
  client_->handleText(R"({"t":"welcome","peer":5})");
  ASSERT_TRUE(client_->welcomed);
  EXPECT_TRUE(client_->sendBinary(std::string(4u << 20, 'x')));
  // The limit is tested against what is already queued, not against the sum with the new frame.
  // With 4194304 bytes waiting one more frame is taken, which makes 4194305, and only the next is
  // refused.
  EXPECT_TRUE(client_->sendBinary("y"));  // at the limit: still taken
  EXPECT_FALSE(client_->sendBinary("z"));
  EXPECT_EQ(client_->queuedBytes(), (4u << 20) + 1);
}

TEST_F(SessionClientTest, GoodbyeSendsQueuedTextsLeaveAndNormalClose) {
  client_->connect(link(), "recv");
  ASSERT_TRUE(welcomedOn(0));
  client_->sendText(R"({"t":"stats"})");
  client_->disconnect(true);
  ASSERT_TRUE(eventually([&] { return relay_->connection(0).close_code_received.has_value(); }));
  const auto conn = relay_->connection(0);
  // Other texts may come before these two, so they are looked up from the end. The check also
  // keeps size() - 2 from wrapping below zero.
  ASSERT_GE(conn.texts.size(), 2u);
  EXPECT_EQ(conn.texts[conn.texts.size() - 2], R"({"t":"stats"})");
  EXPECT_EQ(conn.texts.back(), R"({"t":"leave"})");
  EXPECT_EQ(*conn.close_code_received, 1000);
  EXPECT_EQ(client_->snapshot().state, kNotConnected);
  EXPECT_EQ(client_->snapshot().status, "Not connected");
}

TEST_F(SessionClientTest, DisconnectOfANewClientChangesNothing) {
  client_->disconnect(true);
  EXPECT_EQ(client_->snapshot(), ClientState{});
  EXPECT_EQ(connStateName(kStopped), "Stopped");
  EXPECT_EQ(connStateName(5), "");
}

TEST_F(SessionClientTest, UpdateLinkKeepsToOneSession) {
  client_->connect(link(), "recv");
  // The new link differs only in its sid, and that is enough to refuse it. A link to the same
  // session with a later expiry is taken.
  ParsedSessionLink other = link();
  other.sid = "ZZZZZZZZZZZZZZZZZZZZZZ";
  EXPECT_FALSE(client_->updateLink(other));
  EXPECT_TRUE(client_->updateLink(link(wallSeconds() + 60)));
}

// Each way an attempt ends, and what follows it.
TEST_F(SessionClientTest, ClassifiesEveryTeardown) {
  const std::string expired = "Session link expired - copy a fresh one from hv.test";
  // Each row sets up one attempt, lets it end, and gives the state, status and retry delay in
  // milliseconds that must follow. Rows without an end function have their upgrade refused and
  // need no further push. A 401 reads as an expired link even with 3600 s left, while a full
  // session is retried. The range of 200 to 300 is the first backoff of 250 with a fifth either
  // way; a move waits a flat 8000.
  const struct {
    const char* name;
    unsigned refuse;        // upgrade refusal, or 0
    bool welcome;           // the relay welcomes
    int64_t expiresIn;      // link expiry from now in seconds, 0 none
    std::function<void(SessionClientTest&)> end;  // ends a welcomed attempt
    int32_t state;
    std::string status;
    double delayMin, delayMax;
  } kCases[] = {
      {"401 before expiry", 401, true, 3600, nullptr, kStopped, expired, 0, 0},
      {"expired link after a loss", 0, true, 1,
       [](SessionClientTest& t) {
         // The link had one second left, so after two it is expired, and the normal close that
         // follows stops the client. Without the expiry the same close leads to a retry, as the
         // last row shows.
         t.clock_.advance(2s);
         t.relay_->close(0, 1000);
       },
       kStopped, expired, 0, 0},
      {"403", 403, true, 0, nullptr, kStopped, "Removed from session", 0, 0},
      {"4010", 0, true, 0, [](SessionClientTest& t) { t.relay_->close(0, 4010); }, kStopped,
       "Removed from session", 0, 0},
      {"410", 410, true, 0, nullptr, kStopped, "Session ended", 0, 0},
      {"4011", 0, true, 0, [](SessionClientTest& t) { t.relay_->close(0, 4011); }, kStopped, "Session ended", 0,
       0},
      {"4012", 0, true, 0, [](SessionClientTest& t) { t.relay_->close(0, 4012); }, kReconnecting,
       "Moving to a faster server", 8000, 8000},
      {"move, then a drop", 0, true, 0,
       [](SessionClientTest& t) {
         t.relay_->send_text(0, R"({"t":"move"})");
         // The drop carries no close code, so only the noted move tells it from a lost connection.
         // The client must have read the move before the link goes.
         ASSERT_TRUE(t.eventually([&] { return t.client_->moving.load(); }));
         t.relay_->drop(0);
       },
       kReconnecting, "Moving to a faster server", 8000, 8000},
      {"409", 409, true, 0, nullptr, kReconnecting, "Session is full, retrying", 200, 300},
      {"quiet after 4 s", 0, true, 0,
       [](SessionClientTest& t) {
         // The pong of the first ping is in; the next ping is a second away.
         const size_t welcomeLen = std::string(R"({"t":"welcome","peer":101,"host":0})").size();
         // More bytes than the welcome, with $ME written as 101, mean that the pong is in. Only
         // then are answers switched off, so that the quiet time starts from a known point.
         ASSERT_TRUE(t.eventually([&] { return t.client_->snapshot().bytesReceived > welcomeLen; }));
         t.relay_->set_answer_pings(false);
         t.clock_.advance(4001ms);
       },
       kReconnecting, "Link went quiet, reconnecting", 200, 300},
      {"no welcome in 10 s", 0, false, 0, [](SessionClientTest& t) { t.clock_.advance(10001ms); },
       kReconnecting, "Connecting to Halvern", 200, 300},
      {"normal close", 0, true, 0, [](SessionClientTest& t) { t.relay_->close(0, 1000); }, kReconnecting,
       "Connection lost, reconnecting", 200, 300},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    startRelay({});
    relay_->set_welcome(c.welcome ? std::optional<std::string>(kWelcome) : std::nullopt);
    if (c.refuse) relay_->refuse_upgrade(c.refuse);
    // The expiry is worked out anew for each row, because the clock has moved on through the rows
    // before.
    client_->connect(link(c.expiresIn ? wallSeconds() + c.expiresIn : 0), "recv");
    if (c.end) {
      if (c.welcome) {
        ASSERT_TRUE(welcomedOn(0));
      } else {
        ASSERT_TRUE(eventually([&] { return relay_->connection(0).open; }));
      }
      c.end(*this);
    }
    ASSERT_TRUE(eventually([&] {
      const auto s = client_->snapshot();
      return s.state == c.state && s.status == c.status;
    })) << client_->snapshot().status;
    const ClientState s = client_->snapshot();
    // Counts the loss of a welcomed connection, even where the client then stops for good. Refused
    // rows have welcome set but never get one, which is why the end function is asked for as well.
    EXPECT_EQ(s.reconnects, c.welcome && c.end ? 1 : 0);
    EXPECT_TRUE(s.peers.empty());
    if (c.state == kReconnecting) {
      EXPECT_GE(retryDelay(), c.delayMin);
      EXPECT_LE(retryDelay(), c.delayMax);
    } else {
      EXPECT_FALSE(client_->iAmHost);
      // A stopped session makes no further attempt.
      clock_.advance(60s);
      client_->wake();
      // A refused upgrade counts as a connection at the relay too, so 1 fits every stopped row.
      EXPECT_EQ(relay_->connection_count(), 1u);
    }
  }
}

TEST_F(SessionClientTest, BacksOffThenStartsAgainAfterAWelcome) {
  relay_->set_welcome(std::nullopt);
  client_->connect(link(), "recv");
  // The delay doubles from 250 ms and stays at 3000, each time with up to a fifth either way: for
  // 500 that is 400 to 600.
  const double kBases[] = {250, 500, 1000, 2000, 3000, 3000};
  for (size_t attempt = 0; attempt < std::size(kBases); ++attempt) {
    SCOPED_TRACE(kBases[attempt]);
    ASSERT_TRUE(eventually([&] { return relay_->connection(attempt).open; }));
    clock_.advance(10001ms);  // no welcome within 10 s
    ASSERT_TRUE(stateIs(kReconnecting));
    // The time planned for the previous attempt has already passed, so a positive value means that
    // the new wait has been set.
    ASSERT_TRUE(eventually([&] { return retryDelay() > 0; }));
    const double delay = retryDelay();
    EXPECT_GE(delay, 0.8 * kBases[attempt]);
    EXPECT_LE(delay, 1.2 * kBases[attempt]);
    // Set before the last wait runs out, so that the seventh connection, number 6, is the first to
    // be welcomed.
    if (attempt + 1 == std::size(kBases)) relay_->set_welcome(kWelcome);
    // Dropping the fraction and adding one always lands past the deadline: 251.7 becomes 252.
    clock_.advance(std::chrono::milliseconds(int64_t(delay) + 1));
  }
  ASSERT_TRUE(welcomedOn(std::size(kBases)));
  relay_->close(std::size(kBases), 1000);
  ASSERT_TRUE(stateIs(kReconnecting));
  // The welcome has put the backoff back to its first step; without that the delay would still be
  // around 3000.
  EXPECT_GE(retryDelay(), 200);
  EXPECT_LE(retryDelay(), 300);
}

}  // namespace
}  // namespace hv::plugin

namespace hv::plugin {
namespace {

// "Try now" during a backoff wait starts the next attempt at once; the
// clock stands still, so no wait could have ended by itself.
TEST_F(SessionClientTest, RetryNowEndsABackoffWait) {
  client_->connect(link(), "recv");
  ASSERT_TRUE(welcomedOn(0));
  relay_->close(0, 1001);
  ASSERT_TRUE(stateIs(kReconnecting));
  // Waits until the retry time is set, so that retryNow really meets a wait in progress.
  ASSERT_TRUE(eventually([&] { return retryDelay() > 0; }));
  client_->retryNow();
  EXPECT_TRUE(welcomedOn(1));
}

TEST_F(SessionClientTest, PingIdsGoOnAcrossReconnects) {
  client_->connect(link(), "recv");
  ASSERT_TRUE(welcomedOn(0));
  ASSERT_TRUE(eventually([&] { return textsOf(0, "ping").size() == 1; }));
  relay_->close(0, 1000);
  ASSERT_TRUE(stateIs(kReconnecting));
  // Longer than the first backoff, which is at most 300 ms, so the next attempt is due.
  clock_.advance(1s);
  ASSERT_TRUE(welcomedOn(1));
  ASSERT_TRUE(eventually([&] { return textsOf(1, "ping").size() == 1; }));
  // The first 13 characters run up to the opening quote of the time, which leaves the id as the
  // only varying part compared.
  EXPECT_EQ(textsOf(0, "ping")[0].substr(0, 13), R"({"id":1,"t":")");
  EXPECT_EQ(textsOf(1, "ping")[0].substr(0, 13), R"({"id":2,"t":")");
}

TEST_F(SessionClientTest, SendingMemberClaimsAFreeHostRoleAtTheWelcome) {
  client_->connect(link(), "send");
  ASSERT_TRUE(eventually([&] { return textsOf(0, "host_request").size() == 1; }));
}

// "I host" from Receive switches to Send, which claims the free role, and
// then asks for it: one request reaches the relay until a host is announced.
TEST_F(SessionClientTest, IHostFromReceiveAsksOnce) {
  client_->connect(link(), "recv");
  ASSERT_TRUE(welcomedOn(0));
  client_->setMode("send");
  client_->requestHost();
  flush(0);
  EXPECT_EQ(textsOf(0, "host_request").size(), 1u);
  // Still unanswered, so this request adds nothing. The host message below clears the pending one,
  // even though it names another member, and the next call is sent again.
  client_->requestHost();
  flush(0);
  EXPECT_EQ(textsOf(0, "host_request").size(), 1u);

  relay_->send_text(0, R"({"t":"host","peer":9,"epoch":2})");
  ASSERT_TRUE(eventually([&] { return client_->snapshot().hostPeer == 9; }));
  client_->requestHost();
  ASSERT_TRUE(eventually([&] { return textsOf(0, "host_request").size() == 2; }));
}

TEST_F(SessionClientTest, ListenerNeverClaims) {
  relay_->set_welcome(R"({"t":"welcome","peer":$ME,"role":"listener"})");
  // Stands for a wish to host from before the connection. With the send mode and a free role there
  // are then two reasons to claim, and the listener role has to override both.
  client_->hostRequested = true;
  client_->connect(link(), "send");
  ASSERT_TRUE(welcomedOn(0));
  flush(0);
  EXPECT_TRUE(textsOf(0, "host_request").empty());
}

TEST_F(SessionClientTest, AsksTheOwnerUnderTheHostLock) {
  relay_->set_welcome(R"({"t":"welcome","peer":$ME,"host":7,"hostLock":true})");
  client_->connect(link(), "recv");
  ASSERT_TRUE(welcomedOn(0));
  // Under the lock a member who is not the owner sends host_ask and no host_request. Releasing
  // afterwards still sends host_release, although this client never became host.
  client_->requestHost();
  ASSERT_TRUE(eventually([&] { return textsOf(0, "host_ask").size() == 1; }));
  EXPECT_EQ(client_->snapshot().status, "Asked the owner to let you host. They decide in the Halvern Session app.");
  EXPECT_TRUE(textsOf(0, "host_request").empty());
  client_->releaseHost();
  ASSERT_TRUE(eventually([&] { return textsOf(0, "host_release").size() == 1; }));

  // Takes effect at the next connection, so it has to be set before the close. As owner, the same
  // member requests the role directly in spite of the lock.
  relay_->set_welcome(R"({"t":"welcome","peer":$ME,"host":7,"hostLock":true,"role":"owner"})");
  relay_->close(0, 1000);
  ASSERT_TRUE(stateIs(kReconnecting));
  clock_.advance(1s);
  ASSERT_TRUE(welcomedOn(1));
  client_->requestHost();
  ASSERT_TRUE(eventually([&] { return textsOf(1, "host_request").size() == 1; }));
}

// After a move the previous host has three to four seconds to reclaim the role.
TEST_F(SessionClientTest, ClaimsLateAfterAMoveUnlessAHostComesFirst) {
  for (const bool hostFirst : {false, true}) {
    SCOPED_TRACE(hostFirst);
    startRelay({});
    relay_->set_welcome(R"({"t":"welcome","peer":$ME,"host":9})");
    client_->connect(link(), "send");
    ASSERT_TRUE(welcomedOn(0));
    // The first welcome named peer 9 as host; after the move the role appears free. That is the
    // case in which this client has to hold back before it claims.
    relay_->set_welcome(kWelcome);
    relay_->close(0, 4012);
    ASSERT_TRUE(stateIs(kReconnecting));
    clock_.advance(8001ms);
    ASSERT_TRUE(welcomedOn(1));
    // The clock has not moved since the advance that let this connection start, so this is exactly
    // the time of the welcome.
    const double welcomedAt = nowMs(clock_);
    flush(1);
    EXPECT_TRUE(textsOf(1, "host_request").empty());
    if (hostFirst) {
      relay_->send_text(1, R"({"t":"host","peer":9,"epoch":4})");
      ASSERT_TRUE(eventually([&] { return client_->snapshot().hostPeer == 9; }));
    }
    // One millisecond short of the earliest claim. The next advance brings the total to 4000, the
    // latest, so a claim is due whatever delay was drawn, unless a host was announced in between.
    clock_.advance(std::chrono::milliseconds(2999));
    flush(1);
    EXPECT_TRUE(textsOf(1, "host_request").empty());
    clock_.advance(std::chrono::milliseconds(1001));
    flush(1);
    EXPECT_EQ(textsOf(1, "host_request").size(), hostFirst ? 0u : 1u);
    EXPECT_GE(nowMs(clock_) - welcomedAt, 3000);
  }
}

TEST_F(SessionClientTest, SoundFramesCrossTwoClientsWhole) {
  // Writes to the same list as client_, so a frame sent back to its sender would be added there
  // too. As a local it is gone before the fixture members it uses.
  SessionClient listener([this](const uint8_t* data, size_t len) {
    std::lock_guard lock(mu_);
    binaries_.emplace_back(reinterpret_cast<const char*>(data), len);
  }, nullptr, clock_, testing::plugin_test_net(relay_->port(), ca_.ca_pem()));
  client_->connect(link(), "send");
  ASSERT_TRUE(welcomedOn(0));
  listener.connect(link(), "recv");
  ASSERT_TRUE(eventually([&] { return relay_->connection_count() == 2 && listener.welcomed; }));
  // A plain PCM frame and a sealed one: magic, version, codec, flags, stream id, ...
  std::vector<std::string> frames;
  // The two frames are 5784 and 5809 bytes long. Every byte is filled with a pattern first and the
  // leading header bytes are set afterwards, so that lost or shifted bytes would show in the final
  // comparison.
  for (const uint8_t version : {1, 2}) {
    std::string frame(version == 1 ? 24 + 5760 : 24 + 9 + 5760 + 16, '\0');
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = char(i * 7);
    frame[0] = char(0x48);
    frame[1] = char(version);
    frame[2] = 0;
    frames.push_back(frame);
    ASSERT_TRUE(client_->sendBinary(frame));
  }
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mu_);
    return binaries_.size() == 2;
  }));
  std::lock_guard lock(mu_);
  EXPECT_EQ(binaries_, frames);
}

}  // namespace
}  // namespace hv::plugin

namespace hv::plugin {
namespace {

TEST_F(SessionClientTest, HostRoleListenersAndMoveThroughThePluginRelay) {
  testing::RelayDoubleOptions options;
  options.plugin = testing::PluginRelayScript{};
  options.plugin->codec_label = "FLAC 24";
  // Keyed by the order of connection, so client_ has to connect first and listener second. The
  // connections after the move are numbers 2 and 3 and are not covered by this entry.
  options.plugin->role_by_conn[1] = "listener";
  startRelay(options);
  std::vector<ReceiverReport> heard;
  SessionClient listener(nullptr, nullptr, clock_, testing::plugin_test_net(relay_->port(), ca_.ca_pem()));
  const ParsedSessionLink listenerLink =
      parseSessionLink(makeSessionLink(tokenFor({{"sid", kSid}, {"v", 1}, {"uid", 88}}), testing::test_relay_url(),
                                       testing::kTestServiceDomain),
                       testing::kTestServiceDomain);

  client_->connect(link(), "send");
  ASSERT_TRUE(eventually([&] { return client_->iAmHost.load(); }));
  EXPECT_EQ(client_->hostEpoch.load(), 1u);
  EXPECT_EQ(client_->snapshot().codecLabel, "");  // a new host announces its own
  listener.connect(listenerLink, "recv");
  // Waits for the host as well as the welcome, since the epoch and the codec label read next
  // belong to that host.
  ASSERT_TRUE(eventually([&] { return listener.welcomed && listener.snapshot().hostPeer == 101; }));
  EXPECT_EQ(listener.hostEpoch.load(), 1u);
  EXPECT_EQ(listener.snapshot().codecLabel, "FLAC 24");
  EXPECT_EQ(listener.snapshot().hostName, "Member 101");
  // The list includes the client itself, so the listener is the second entry.
  ASSERT_TRUE(eventually([&] { return client_->snapshot().peers.size() == 2; }));
  EXPECT_EQ(client_->snapshot().peers[1], (RelayPeer{102, 88, "Member 102", "recv", false}));
  EXPECT_EQ(client_->snapshot().hostUid, 77u);

  // Listeners report to the host; the host's codec goes to the listeners.
  listener.sendText(R"({"bufMs":40,"catchup":0,"kbps":900,"late":0,"loss":0.5,"rebuf":2,"t":"stats","targetMs":40})");
  client_->sendText(R"({"bitrate":0,"ch":2,"codec":"flac","frame":960,"label":"FLAC","sr":48000,"stream":9,"t":"codec"})");
  // The report and the codec travel in opposite directions and may arrive in either order, so both
  // are awaited together.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mu_);
    return !reports_.empty() && listener.snapshot().codecLabel == "FLAC";
  }));
  {
    std::lock_guard lock(mu_);
    // The stats text names no peer; the number of the sending listener is added on the way.
    EXPECT_EQ(reports_[0].peer, 102u);
    EXPECT_EQ(reports_[0].rebuf, 2);
    EXPECT_EQ(reports_[0].loss, 0.5);
  }

  // Stopping frees the role for all, with the next epoch.
  client_->releaseHost();
  ASSERT_TRUE(eventually([&] { return listener.snapshot().hostPeer == 0 && !client_->iAmHost; }));
  // Each change of the role takes the next epoch, the release included: 1 for the first claim, 2
  // for the release, 3 for the new claim.
  EXPECT_EQ(listener.hostEpoch.load(), 2u);
  client_->requestHost();
  ASSERT_TRUE(eventually([&] { return listener.snapshot().hostPeer == 101; }));
  EXPECT_EQ(listener.hostEpoch.load(), 3u);

  // A listener is refused; a move sends both elsewhere after 8 s, and the
  // previous host, who still wants the role, claims it at the new welcome
  // without the 3 to 4 s that others wait.
  listener.requestHost();
  ASSERT_TRUE(eventually([&] {
    return listener.snapshot().status == "Your role in this session is listener: you can listen, not host.";
  }));
  relay_->move_all();
  ASSERT_TRUE(eventually([&] { return client_->snapshot().state == kReconnecting && !listener.welcomed; }));
  clock_.advance(8001ms);
  // Two clients with two connections each make four.
  ASSERT_TRUE(eventually([&] { return relay_->connection_count() == 4 && client_->welcomed && listener.welcomed; }));
  // The clock is not advanced after the reconnect, so a claim that had to wait 3 to 4 s could not
  // arrive. The host is compared with the client's current peer number, as the move gives it a new
  // one.
  ASSERT_TRUE(eventually([&] {
    return client_->iAmHost && listener.snapshot().hostPeer == client_->snapshot().myPeer;
  }));
  listener.disconnect(true);
}

}  // namespace
}  // namespace hv::plugin
