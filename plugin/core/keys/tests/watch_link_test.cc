// The key watch link against the desktop's end played by the watch double.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <fstream>

#include "plugin/core/applink/app_link.h"
#include "plugin/core/keys/e2e_keys.h"
#include "testing/desktop/child_process.h"
#include "testing/desktop/other_user_peer.h"
#include "testing/fake_clock.h"
#include "testing/notifier.h"
#include "testing/temp_dir.h"
#include "testing/watch/watch_double.h"

namespace hv::plugin {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::WatchDouble;

constexpr const char* kSid = "AbCdEfGhIjKlMnOpQrStUv";

std::string keysLine(uint64_t epoch = 4) {
  return json{{"t", "keys"}, {"required", true}, {"epoch", epoch}, {"daw", std::string(64, 'c')},
              {"prev", nullptr}, {"leaf", 2}, {"inst", 3}, {"send", true}, {"leaves", {{"5", {2}}}}}
      .dump();
}

std::vector<uint8_t> plainFrame() {
  std::vector<uint8_t> f(24 + 50, 0x5A);
  f[0] = 0x48;
  f[1] = 1;
  return f;
}

// The shipped link pauses 1 s between connections and looks at the clock and
// its stop flag every 250 ms; a test that measures neither shortens both.
enum class Pace { kQuick, kShipped };

class WatchLinkTest : public ::testing::Test {
 public:
  explicit WatchLinkTest(Pace pace = Pace::kQuick, Clock& clock = SystemClock::instance())
      : double_(dir_.path()), keys_(environment(pace, clock, dir_.path())) {}

  static WatchEnvironment environment(Pace pace, Clock& clock, const std::filesystem::path& dir) {
    WatchEnvironment env{.clock = clock, .dataDir = dir};
    if (pace == Pace::kQuick) {
      env.reconnectPause = 50ms;
      env.receiveTimeout = 10ms;
    }
    return env;
  }

  bool waitFor(const std::function<bool(const E2eStatus&)>& pred) {
    return double_.wait_until([&] { return pred(keys_.status()); });
  }

  testing::TempDir dir_;
  WatchDouble double_;
  E2eKeys keys_;
};

class WatchLinkShippedTest : public WatchLinkTest {
 public:
  WatchLinkShippedTest() : WatchLinkTest(Pace::kShipped) {}
};

TEST_F(WatchLinkTest, HandshakeHelloAndKeys) {
  double_.set_greeting({keysLine()});
  keys_.start(kSid, true, "0.4.7");
  ASSERT_TRUE(waitFor([](const E2eStatus& s) { return s.linked && s.canSend; }));
  EXPECT_EQ(keys_.status().keyState, int32_t(KeyState::kRequired));
  const auto lines = double_.app_link().lines();
  ASSERT_EQ(lines.size(), 1u);
  const json request = json::parse(lines[0]);
  EXPECT_EQ(lines[0], R"({"np":")" + request["np"].get<std::string>() + R"(","op":"e2e_watch","v":2})");
  EXPECT_EQ(request["np"].get<std::string>().size(), 32u);
  ASSERT_FALSE(double_.received().empty());
  EXPECT_EQ(double_.received()[0], R"({"mode":"send","sid":"AbCdEfGhIjKlMnOpQrStUv","t":"hello","ver":"0.4.7"})");

  // A restart in the other mode says so in its hello.
  keys_.start(kSid, false, "0.4.7");
  ASSERT_TRUE(double_.wait_until([&] { return double_.hellos() == 2; }));
  EXPECT_EQ(double_.received("hello").back(), R"({"mode":"recv","sid":"AbCdEfGhIjKlMnOpQrStUv","t":"hello","ver":"0.4.7"})");
  ASSERT_TRUE(waitFor([](const E2eStatus& s) { return s.hasKeys; }));
  EXPECT_FALSE(keys_.status().canSend);

  keys_.stop();
  const E2eStatus stopped = keys_.status();
  EXPECT_FALSE(stopped.linked);
  EXPECT_FALSE(stopped.hasKeys);
  EXPECT_EQ(stopped.keyState, int32_t(KeyState::kNone));
}

TEST_F(WatchLinkTest, BadChallengeClosesAndTheLinkTriesAgain) {
  const struct {
    const char* name;
    WatchDouble::Challenge challenge;
  } kCases[] = {
      {"wrong mac", WatchDouble::Challenge::kWrongMac},
      {"15-byte nonce", WatchDouble::Challenge::kShortNonce},
      {"17-byte nonce", WatchDouble::Challenge::kLongNonce},
      {"31-byte mac", WatchDouble::Challenge::kShortMac},
  };
  double_.set_greeting({keysLine()});
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    double_.set_challenge(c.challenge);
    const int before = double_.ended();
    keys_.start(kSid, true, "0.4.7");
    ASSERT_TRUE(double_.wait_until([&] { return double_.ended() >= before + 2; }));
    keys_.stop();
    EXPECT_EQ(double_.hellos(), 0);
    EXPECT_FALSE(keys_.status().hasKeys);
  }
}

TEST_F(WatchLinkShippedTest, WipeClearsAndTheLinkComesBackASecondLater) {
  double_.set_greeting({keysLine()});
  keys_.start(kSid, true, "0.4.7");
  ASSERT_TRUE(waitFor([](const E2eStatus& s) { return s.hasKeys; }));
  double_.send(R"({"t":"wipe"})");
  ASSERT_TRUE(double_.wait_until([&] { return double_.ended() == 1; }));
  const auto ended = std::chrono::steady_clock::now();
  EXPECT_FALSE(keys_.status().hasKeys);
  ASSERT_TRUE(double_.wait_until([&] { return double_.hellos() == 2; }));
  EXPECT_GE(std::chrono::steady_clock::now() - ended, 900ms);
  ASSERT_TRUE(waitFor([](const E2eStatus& s) { return s.hasKeys; }));
}

TEST_F(WatchLinkTest, NotRequiredOutlivesAReconnect) {
  double_.set_greeting({R"({"t":"keys","required":false})"});
  keys_.start(kSid, false, "0.4.7");
  ASSERT_TRUE(waitFor([](const E2eStatus& s) { return s.keyState == int32_t(KeyState::kNotRequired); }));
  double_.set_greeting({});
  double_.drop();
  ASSERT_TRUE(double_.wait_until([&] { return double_.hellos() == 2; }));
  EXPECT_EQ(keys_.status().keyState, int32_t(KeyState::kNotRequired));
}

TEST_F(WatchLinkTest, UpperCaseLineOpensAndABadLineEndsTheConnection) {
  keys_.start(kSid, true, "0.4.7");
  ASSERT_TRUE(double_.wait_until([&] { return double_.hellos() == 1; }));
  double_.send(keysLine(), true);
  ASSERT_TRUE(waitFor([](const E2eStatus& s) { return s.canSend; }));
  double_.send_raw("00ff\n");
  ASSERT_TRUE(double_.wait_until([&] { return double_.ended() == 1; }));
  // The next connection starts both counters at 0 again: its hello opens and
  // its statements apply.
  // (The old connection's state lasts until the link has cleared it, which
  // it does before it connects again.)
  double_.set_greeting({keysLine()});
  ASSERT_TRUE(double_.wait_until([&] { return double_.hellos() == 2; }));
  EXPECT_TRUE(waitFor([](const E2eStatus& s) { return s.linked && s.canSend; }));
}

TEST_F(WatchLinkShippedTest, StopDuringAReadOrThePauseReturnsPromptly) {
  keys_.start(kSid, true, "0.4.7");
  ASSERT_TRUE(waitFor([](const E2eStatus& s) { return s.linked; }));
  auto timedStop = [&] {
    const auto start = std::chrono::steady_clock::now();
    keys_.stop();
    return std::chrono::steady_clock::now() - start;
  };
  EXPECT_LT(timedStop(), 800ms);
  EXPECT_FALSE(keys_.status().linked);
  EXPECT_EQ(keys_.status().keyState, int32_t(KeyState::kNone));

  std::filesystem::remove(dir_.path() / "applink.json");  // each attempt ends at once: the thread pauses
  keys_.start(kSid, true, "0.4.7");
  EXPECT_LT(timedStop(), 800ms);
}

// A fake clock that counts its readings and wakes waits for them, so that a
// test knows the link has looked at the time since the test moved it.
class ReadCountingClock final : public Clock {
 public:
  TimePoint now() const override {
    const TimePoint t = clock_.now();
    ++reads_;
    read_.notify();
    return t;
  }
  WallTime wall_now() const override { return clock_.wall_now(); }
  void advance(Duration d) { clock_.advance(d); }
  uint64_t reads() const { return reads_.load(); }
  // Waits until the clock has been read `n` times in all.
  bool waitReads(uint64_t n) { return read_.wait([&] { return reads_.load() >= n; }); }
  // Waits for two readings from the call on: only the link's thread reads
  // the clock, so the second one began after the call.
  bool waitNextReadings() { return waitReads(reads() + 2); }

 private:
  testing::FakeClock clock_;
  mutable std::atomic<uint64_t> reads_{0};
  mutable testing::Notifier read_;
};

// Times of the link on a clock the test moves.
class WatchLinkTimesTest : public WatchLinkTest {
 public:
  WatchLinkTimesTest() : WatchLinkTest(Pace::kQuick, clock_) {}
  static inline ReadCountingClock clock_;
};

TEST_F(WatchLinkTimesTest, NoAnswerWithin3SecondsCloses) {
  double_.set_challenge(WatchDouble::Challenge::kNoAnswer);
  const uint64_t before = clock_.reads();
  keys_.start(kSid, true, "0.4.7");
  // The link's first reading of the clock starts the handshake's time.
  ASSERT_TRUE(clock_.waitReads(before + 1));
  clock_.advance(2999ms);
  ASSERT_TRUE(clock_.waitNextReadings());
  EXPECT_FALSE(double_.wait_until([&] { return double_.ended() >= 1; }, 100ms));
  clock_.advance(1ms);
  ASSERT_TRUE(double_.wait_until([&] { return double_.ended() >= 1; }));
  EXPECT_EQ(double_.hellos(), 0);
  EXPECT_FALSE(keys_.status().linked);
}

TEST_F(WatchLinkTimesTest, ReportsGoOutIn128sEvery250MsAndPingsEvery5s) {
  double_.set_pings(false);
  double_.set_greeting({keysLine()});
  keys_.start(kSid, true, "0.4.7");
  ASSERT_TRUE(waitFor([](const E2eStatus& s) { return s.canSend; }));
  std::vector<uint8_t> sealed;
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(keys_.sealFrame(plainFrame(), sealed));
  clock_.advance(250ms);
  ASSERT_TRUE(double_.wait_until([&] { return double_.received("tx").size() == 3; }));
  const auto tx = double_.received("tx");
  const size_t want[] = {128, 128, 44};
  for (size_t i = 0; i < 3; ++i) {
    const json m = json::parse(tx[i]);
    EXPECT_EQ(m["f"].size(), want[i]);
    EXPECT_EQ(tx[i].substr(0, 14), R"({"t":"tx","f":)");
  }
  EXPECT_EQ(json::parse(tx[0])["f"][0][1], 0);
  EXPECT_EQ(json::parse(tx[2])["f"][43][1], 299);
  EXPECT_TRUE(double_.received("rx").empty());  // an empty list sends nothing
  EXPECT_TRUE(double_.received("ping").empty());
  clock_.advance(4750ms);
  ASSERT_TRUE(double_.wait_until([&] { return double_.received("ping").size() == 1; }));
  EXPECT_EQ(double_.received().back(), R"({"t":"ping"})");
}

TEST_F(WatchLinkTimesTest, FifteenQuietSecondsCloseAndClearTheKeys) {
  double_.set_pings(false);
  double_.set_greeting({keysLine()});
  keys_.start(kSid, true, "0.4.7");
  ASSERT_TRUE(waitFor([](const E2eStatus& s) { return s.hasKeys; }));
  clock_.advance(15001ms);
  ASSERT_TRUE(double_.wait_until([&] { return double_.ended() == 1; }));
  // The link closes its socket first and clears the keys just after.
  EXPECT_TRUE(waitFor([](const E2eStatus& s) { return !s.hasKeys; }));
}

// A link file left by a desktop program that died names a port another
// user may have taken: that listener gets the connection and not one byte.
TEST(WatchLinkImpostorTest, AnotherUsersListenerGetsNoRequest) {
  testing::OtherUserPeer impostor({"listen", "0"});
  HV_REQUIRE_OTHER_USER(impostor);
  testing::TempDir dir;
  std::ofstream(dir.path() / kAppLinkFileName)
      << json{{"port", impostor.port()}, {"secret", std::string(64, 's')}}.dump();
  E2eKeys keys(WatchLinkTest::environment(Pace::kQuick, SystemClock::instance(), dir.path()));
  keys.start(kSid, true, "0.4.7");
  EXPECT_EQ(impostor.next_line(5s), "got 0");
  keys.stop();
  EXPECT_FALSE(keys.status().linked);
}

TEST(LineReaderTest, LinesLimitsAndTheEnd) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  timeval tv{.tv_sec = 0, .tv_usec = 30000};
  ::setsockopt(pair[0], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::atomic<bool> running{true};
  LineReader reader(pair[0], running, SystemClock::instance());
  ASSERT_TRUE(sendAll(pair[1], "one\ntwo\nthr"));
  std::string line;
  EXPECT_EQ(reader.readLine(100, line), 1);
  EXPECT_EQ(line, "one");
  EXPECT_EQ(reader.readLine(100, line), 1);
  EXPECT_EQ(line, "two");
  EXPECT_EQ(reader.readLine(100, line), 0);  // socket time-outs until the limit has passed
  ASSERT_TRUE(sendAll(pair[1], "ee\n"));
  EXPECT_EQ(reader.readLine(100, line), 1);
  EXPECT_EQ(line, "three");
  running = false;
  EXPECT_EQ(reader.readLine(10000, line), -1);
  running = true;

  ASSERT_TRUE(sendAll(pair[1], std::string(LineReader::kMaxLine, 'a') + "\n"));
  EXPECT_EQ(reader.readLine(1000, line), 1);  // 131072 bytes and the newline
  EXPECT_EQ(line.size(), LineReader::kMaxLine);
  std::thread writer([&] { (void)sendAll(pair[1], std::string(LineReader::kMaxLine + 1, 'b')); });
  EXPECT_EQ(reader.readLine(10000, line), -1);
  writer.join();
  ::close(pair[1]);
  EXPECT_EQ(reader.readLine(10000, line), -1);
  EXPECT_FALSE(sendAll(pair[0], "x"));
  ::close(pair[0]);
}

}  // namespace
}  // namespace hv::plugin
