// The relay's text messages read by a client that is not connected: every
// effect on ClientState and the host flags, without a socket.
#include <gtest/gtest.h>

#include "plugin/service/session_client.h"
#include "testing/fake_clock.h"

namespace hv::plugin {
namespace {

// Feeds messages straight into handleText and reads the effect from snapshot, the public flags and
// reports_. client_ is declared last because members are built in this order and destroyed in
// reverse: its constructor takes clock_, and its callback writes to reports_.
class SessionProtocolTest : public ::testing::Test {
 public:
  SessionProtocolTest()
      : client_(nullptr, [this](const ReceiverReport& r) { reports_.push_back(r); }, clock_) {}

  testing::FakeClock clock_;
  std::vector<ReceiverReport> reports_;
  SessionClient client_;
};

// The message names its host only by number, so hostName and hostUid come from the entry in peers
// with peer 12. Because peer and host are equal, the client is itself the host. A missing role
// reads as musician, and peer 13 shows the defaults for absent keys.
TEST_F(SessionProtocolTest, WelcomeSetsStateFromItsKeys) {
  std::string names = "[";
  // Builds "n0",7,"n1",7 and so on up to n19. The numbers must be skipped without using up the
  // limit of 16: if they counted, only eight names would be kept instead of n0 to n15.
  for (int i = 0; i < 20; ++i) names += (i ? ",\"n" : "\"n") + std::to_string(i) + "\",7";
  names += "]";
  client_.handleText(R"({"t":"welcome","peer":12,"host":12,"hostEpoch":3,"e2e":true,"codec":{"label":"Opus 256"},)"
                     R"("peers":[{"peer":12,"uid":900,"name":"Ann","mode":"send","host":true},{"peer":13}],)"
                     R"("rec":)" + names + "}");
  const ClientState s = client_.snapshot();
  EXPECT_EQ(s.state, kConnected);
  EXPECT_EQ(s.status, "Connected");
  EXPECT_EQ(s.myPeer, 12u);
  EXPECT_EQ(s.hostPeer, 12u);
  EXPECT_EQ(s.hostName, "Ann");
  EXPECT_EQ(s.hostUid, 900u);
  EXPECT_EQ(s.role, "musician");
  EXPECT_EQ(s.codecLabel, "Opus 256");
  ASSERT_EQ(s.peers.size(), 2u);
  EXPECT_EQ(s.peers[0], (RelayPeer{12, 900, "Ann", "send", true}));
  EXPECT_EQ(s.peers[1], (RelayPeer{13, 0, "", "", false}));
  ASSERT_EQ(s.recorders.size(), 16u);
  EXPECT_EQ(s.recorders[15], "n15");
  EXPECT_TRUE(client_.iAmHost);
  EXPECT_TRUE(client_.e2e);
  EXPECT_TRUE(client_.welcomed);
  EXPECT_EQ(client_.hostEpoch, 3u);
}

// Keys are applied one after another, and a bad one stops the rest without undoing earlier ones:
// with role 5, myPeer is already 4, but e2e stays false and welcomed is not set. Peer numbers are
// lenient, as 7.9 gives 7 and values outside 32 bits give 0. Here e2e needs the JSON value true,
// while the claim in a link needs the integer 1.
TEST_F(SessionProtocolTest, WelcomeEdges) {
  const struct {
    const char* name;
    const char* text;
    bool welcomed;
    std::string role, hostName, codecLabel;
    uint32_t myPeer;
    bool e2e;
  } kCases[] = {
      {"no peers though a host is named", R"({"t":"welcome","peer":1,"host":9})", true, "musician", "", "", 1,
       false},
      {"e2e as the number 1", R"({"t":"welcome","e2e":1})", true, "musician", "", "", 0, false},
      {"codec as a string", R"({"t":"welcome","codec":"opus"})", true, "musician", "", "", 0, false},
      {"role as a number stops at the role", R"({"t":"welcome","peer":4,"role":5,"e2e":true})", false, "musician",
       "", "", 4, false},
      {"peer record not an object", R"({"t":"welcome","peer":4,"peers":[3]})", false, "musician", "", "", 4,
       false},
      {"peer past 32 bits takes 0", R"({"t":"welcome","peer":4294967296})", true, "musician", "", "", 0, false},
      {"negative peer takes 0", R"({"t":"welcome","peer":-1})", true, "musician", "", "", 0, false},
      {"floating peer is cut", R"({"t":"welcome","peer":7.9})", true, "musician", "", "", 7, false},
      {"boolean peer is 1", R"({"t":"welcome","peer":true})", true, "musician", "", "", 1, false},
      {"listener", R"({"t":"welcome","role":"listener"})", true, "listener", "", "", 0, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    testing::FakeClock clock;
    // A new client for each case, so that no state carries over from the previous welcome.
    SessionClient client(nullptr, nullptr, clock);
    client.handleText(c.text);
    const ClientState s = client.snapshot();
    EXPECT_EQ(client.welcomed, c.welcomed);
    EXPECT_EQ(s.role, c.role);
    EXPECT_EQ(s.hostName, c.hostName);
    EXPECT_EQ(s.codecLabel, c.codecLabel);
    EXPECT_EQ(s.myPeer, c.myPeer);
    EXPECT_EQ(client.e2e, c.e2e);
  }
}

// One client takes all the texts, and the whole state is compared with a fresh one at the end, so
// a stray change to any compared field shows.
TEST_F(SessionProtocolTest, IgnoresWhatIsNotAnObjectOrOfAnotherType) {
  for (const char* text : {"", "not json", "[1]", R"({"t":5})", R"({"t":"unknown"})", R"({"t":"welcome",)"}) {
    client_.handleText(text);
  }
  EXPECT_EQ(client_.snapshot(), ClientState{});
  EXPECT_FALSE(client_.welcomed);
}

// The first sample is taken as it is; later ones move the value by a fifth of the difference, so
// 100 + (200 - 100) / 5 = 120. A ts that is 0 or missing must be ignored, or the whole clock
// reading would count as a round trip. The clock must stand still throughout, since now is read
// only once.
TEST_F(SessionProtocolTest, SmoothsTheRoundTrip) {
  const double now = nowMs(clock_);
  client_.handleText(R"({"t":"pong","ts":)" + std::to_string(now - 100) + "}");
  EXPECT_DOUBLE_EQ(client_.snapshot().roundTripMs, 100);
  client_.handleText(R"({"t":"pong","ts":)" + std::to_string(now - 200) + "}");
  EXPECT_DOUBLE_EQ(client_.snapshot().roundTripMs, 120);
  client_.handleText(R"({"t":"pong","ts":0})");
  client_.handleText(R"({"t":"pong"})");
  EXPECT_DOUBLE_EQ(client_.snapshot().roundTripMs, 120);
}

// Peer 0 means no host, so the wish to host survives it, as it does when this client becomes host.
// Only another peer taking over clears all three flags.
TEST_F(SessionProtocolTest, HostMessagesMoveTheHostFlags) {
  client_.handleText(R"({"t":"welcome","peer":5,"peers":[{"peer":6,"uid":66,"name":"Bo"}]})");
  client_.wantHost = true;
  client_.handleText(R"({"t":"host","peer":0,"epoch":1})");
  EXPECT_TRUE(client_.wantHost);
  EXPECT_FALSE(client_.iAmHost);

  client_.handleText(R"({"t":"host","peer":5,"name":"Me","epoch":2})");
  EXPECT_TRUE(client_.iAmHost);
  EXPECT_TRUE(client_.wantHost);
  EXPECT_EQ(client_.hostEpoch, 2u);

  client_.hostRequested = true;
  client_.handleText(R"({"t":"host","peer":6,"name":"Bo","epoch":3})");
  EXPECT_FALSE(client_.iAmHost);
  EXPECT_FALSE(client_.wantHost);
  EXPECT_FALSE(client_.hostRequested);
  const ClientState s = client_.snapshot();
  EXPECT_EQ(s.hostPeer, 6u);
  EXPECT_EQ(s.hostName, "Bo");
  // The host message carries no uid; 66 comes from the peer list stored at the welcome. The peers
  // message below then refreshes both name and uid of the current host.
  EXPECT_EQ(s.hostUid, 66u);
  EXPECT_EQ(client_.hostEpoch, 3u);

  client_.handleText(R"({"t":"peers","peers":[{"peer":6,"uid":67,"name":"Bob"}]})");
  EXPECT_EQ(client_.snapshot().hostName, "Bob");
  EXPECT_EQ(client_.snapshot().hostUid, 67u);
}

// An unknown error code leaves the last status standing. In the rec message, entries that are not
// strings are dropped and names are cut to 256 characters.
TEST_F(SessionProtocolTest, RelayErrorsAndPolicy) {
  client_.wantHost = true;
  client_.hostRequested = true;
  client_.handleText(R"({"t":"error","code":"not_allowed"})");
  EXPECT_FALSE(client_.wantHost);
  EXPECT_FALSE(client_.hostRequested);
  EXPECT_EQ(client_.snapshot().status, "Your role in this session is listener: you can listen, not host.");

  client_.handleText(R"({"t":"error","code":"host_locked"})");
  EXPECT_TRUE(client_.hostLock);
  EXPECT_EQ(client_.snapshot().status, "The owner decides who hosts. Press I host to ask them.");
  client_.handleText(R"({"t":"error","code":"other"})");
  EXPECT_EQ(client_.snapshot().status, "The owner decides who hosts. Press I host to ask them.");

  client_.handleText(R"({"t":"host_policy","lock":false})");
  EXPECT_FALSE(client_.hostLock);
  client_.handleText(R"({"t":"move"})");
  EXPECT_TRUE(client_.moving);
  client_.handleText(R"({"t":"codec","label":"FLAC"})");
  EXPECT_EQ(client_.snapshot().codecLabel, "FLAC");
  client_.handleText(R"({"t":"rec","names":["A",1,")" + std::string(300, 'b') + R"("]})");
  EXPECT_EQ(client_.snapshot().recorders, (std::vector<std::string>{"A", std::string(256, 'b')}));
}

// Counts are cut to whole numbers, so 3.9 gives 3, and 1e30, which fits no integer type, gives 0.
// The report with a string as peer is dropped entirely. The last field is the client's own clock
// reading, not a value from the message.
TEST_F(SessionProtocolTest, HandsListenerReportsOn) {
  client_.handleText(R"({"t":"stats","peer":8,"bufMs":41.5,"loss":0.25,"rebuf":3.9,"catchup":1e30})");
  client_.handleText(R"({"t":"stats","peer":"8"})");
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0], (ReceiverReport{8, 41.5, 0.25, 3, 0, nowMs(clock_)}));
}

}  // namespace
}  // namespace hv::plugin
