// The watch link's desktop end against a plug-in client over loopback TCP,
// with a hub that stands in for the session's end-to-end link.
#include "desktop/e2e/watch/watch_server.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "testing/fake_clock.h"
#include "testing/notifier.h"
#include "testing/watch/watch_plugin_client.h"

namespace hv::e2e {
namespace {

using namespace std::chrono_literals;
using hv::testing::WatchPluginClient;

constexpr std::string_view kSecret = "app-link secret of at least thirty-two characters";

// Records what the server tells it and keeps the sending end of every channel, so a test can queue
// statements or end a watch by dropping a sender. Server threads call it while the test thread
// reads it.
class FakeHub final : public WatchHub {
 public:
  // Each notifies after releasing `mu`: a waiting test checks its condition under `mu`.
  std::optional<WatcherRegistration> register_watcher(bool send_mode, std::string_view sid) override {
    std::optional<WatcherRegistration> reg;
    {
      std::lock_guard lock(mu);
      // Recorded before the refusal, so sids and modes also list watchers that were turned away,
      // while senders does not.
      sids.emplace_back(sid);
      modes.push_back(send_mode);
      if (refuse) return std::nullopt;
      auto [tx, rx] = statement_channel();
      senders.push_back(std::move(tx));
      // The receiving end goes to the server; ids count up from 1.
      reg = WatcherRegistration{next_id++, std::move(rx)};
    }
    notifier.notify();
    return reg;
  }
  void watcher_message(uint64_t id, const JsonValue& message) override {
    {
      std::lock_guard lock(mu);
      messages.emplace_back(id, message);
    }
    notifier.notify();
  }
  void unregister_watcher(uint64_t id) override {
    {
      std::lock_guard lock(mu);
      unregistered.push_back(id);
    }
    notifier.notify();
  }
  size_t registered() {
    std::lock_guard lock(mu);
    return senders.size();
  }
  size_t num_messages() {
    std::lock_guard lock(mu);
    return messages.size();
  }
  size_t num_unregistered() {
    std::lock_guard lock(mu);
    return unregistered.size();
  }

  // Guards the members below except the notifier. Tests that touch the vectors directly must hold
  // it too.
  std::mutex mu;
  bool refuse = false;
  uint64_t next_id = 1;
  std::vector<std::string> sids;
  std::vector<bool> modes;
  std::vector<StatementSender> senders;
  std::vector<std::pair<uint64_t, JsonValue>> messages;
  std::vector<uint64_t> unregistered;
  hv::testing::Notifier notifier;
};

// Runs a listener with a clock the test moves by hand. Pings and the handshake deadline follow
// that clock, while the socket time-outs run in real time.
class WatchServerTest : public ::testing::Test {
 protected:
  void start(std::shared_ptr<WatchHub> hub, std::chrono::milliseconds watch_timeout = 15s) {
    listener_ = std::make_unique<hv::testing::WatchListener>(
        std::string(kSecret), [hub] { return hub; },
        WatchServerOptions{.clock = &clock_, .watch_timeout = watch_timeout});
  }
  // Returns once the hello has been sent, which may be before the hub has registered it. Tests
  // that depend on the registration wait on the notifier.
  std::unique_ptr<WatchPluginClient> watching(std::string_view hello) {
    auto c = std::make_unique<WatchPluginClient>(listener_->port());
    EXPECT_TRUE(c->handshake(kSecret));
    c->send_sealed(hello);
    return c;
  }
  // Declared before listener_, so it is destroyed after it: the server holds a pointer to this
  // clock.
  hv::testing::FakeClock clock_;
  std::shared_ptr<FakeHub> hub_ = std::make_shared<FakeHub>();
  std::unique_ptr<hv::testing::WatchListener> listener_;
};

constexpr std::string_view kHello = R"({"t":"hello","mode":"send","sid":"S1","ver":"0.4.7"})";

TEST_F(WatchServerTest, BadNonceClosesWithNothingWritten) {
  start(hub_);
  const struct {
    const char* name;
    std::string np;
  } kCases[] = {
      {"30 digits", std::string(30, 'a')},
      {"34 digits", std::string(34, 'a')},
      {"odd length", std::string(31, 'a')},
      {"not hex", std::string(31, 'a') + "g"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    WatchPluginClient client(listener_->port());
    client.send_request(c.np);
    EXPECT_TRUE(client.at_end());
  }
  // A request without any nonce is treated like one with a bad nonce.
  WatchPluginClient missing(listener_->port());
  missing.send_raw("{\"op\":\"e2e_watch\"}\n");
  EXPECT_TRUE(missing.at_end());
  EXPECT_EQ(hub_->registered(), 0u);
}

TEST_F(WatchServerTest, ChallengeProvesTheSecretAndAWrongProofCloses) {
  start(hub_);
  WatchPluginClient wrong_secret(listener_->port());
  wrong_secret.send_request();
  // The client checks the desktop's proof here, so a desktop with another secret is noticed before
  // the plug-in sends its own.
  EXPECT_FALSE(wrong_secret.read_challenge("another secret of at least thirty-two chars"));

  WatchPluginClient client(listener_->port());
  client.send_request();
  ASSERT_TRUE(client.read_challenge(kSecret));
  client.send_raw(client.proof_line("another secret of at least thirty-two chars"));
  EXPECT_TRUE(client.at_end());

  WatchPluginClient no_mac(listener_->port());
  no_mac.send_request();
  ASSERT_TRUE(no_mac.read_challenge(kSecret));
  // A number in place of the string must count as no proof.
  no_mac.send_raw("{\"mac\":7}\n");
  EXPECT_TRUE(no_mac.at_end());
}

TEST_F(WatchServerTest, ProofLineOf512BytesIsReadAndOf513Closes) {
  // With no hub an accepted proof is answered by a sealed "none", so acceptance can be told from
  // refusal without a registration.
  start(nullptr);
  for (const size_t len : {size_t{512}, size_t{513}}) {
    SCOPED_TRACE(len);
    WatchPluginClient client(listener_->port());
    client.send_request();
    ASSERT_TRUE(client.read_challenge(kSecret));
    std::string proof = client.proof_line(kSecret);  // ends in "}\n"
    // Pads with blanks just before the closing brace, where JSON ignores them, so the proof itself
    // stays valid. A line of 100 bytes would get 412 blanks to reach 512.
    proof.insert(proof.size() - 2, len - proof.size(), ' ');
    ASSERT_EQ(proof.size(), len);
    client.send_raw(proof);
    client.send_sealed(kHello);
    // The 512 bytes include the newline. At 513 the reader has taken 512 characters without
    // finding one and gives up.
    if (len == 512) {
      EXPECT_EQ(client.read_sealed(), R"({"t":"none"})");
    }
    EXPECT_TRUE(client.at_end());
  }
}

TEST_F(WatchServerTest, HelloThatIsNotAHelloClosesWithNothingFurther) {
  start(hub_);
  // The line is sealed properly and is valid JSON; only its type is wrong, so the refusal comes
  // from the hello reader.
  auto client = watching(R"({"t":"ping"})");
  EXPECT_TRUE(client->at_end());
  EXPECT_EQ(hub_->registered(), 0u);
}

TEST_F(WatchServerTest, NoLinkOrARefusedRegistrationGetsOneNone) {
  for (const bool with_hub : {false, true}) {
    SCOPED_TRACE(with_hub);
    // Has no effect in the round without a hub, where there is nobody to ask.
    hub_->refuse = true;
    start(with_hub ? std::shared_ptr<WatchHub>(hub_) : nullptr);
    auto client = watching(kHello);
    EXPECT_EQ(client->read_sealed(), R"({"t":"none"})");
    EXPECT_TRUE(client->at_end());
  }
}

TEST_F(WatchServerTest, HelloGivesModeAndTheSidCutTo32Characters) {
  start(hub_);
  const std::string long_sid(40, 'x');
  auto a = watching(R"({"t":"hello","mode":"send","sid":")" + long_sid + "\"}");
  // Waiting for the first registration before the second client connects fixes the order of the
  // recorded entries.
  ASSERT_TRUE(hub_->notifier.wait([&] { return hub_->registered() == 1; }));
  // The mode is compared exactly, so "SEND" does not count, and a numeric sid is read as an empty
  // one.
  auto b = watching(R"({"t":"hello","mode":"SEND","sid":7})");
  ASSERT_TRUE(hub_->notifier.wait([&] { return hub_->registered() == 2; }));
  std::lock_guard lock(hub_->mu);
  EXPECT_EQ(hub_->sids, (std::vector<std::string>{std::string(32, 'x'), ""}));
  EXPECT_EQ(hub_->modes, (std::vector<bool>{true, false}));
}

TEST_F(WatchServerTest, StatementsPingsAndWipeGoOutSealedInOrder) {
  start(hub_);
  auto client = watching(kHello);
  ASSERT_TRUE(hub_->notifier.wait([&] { return hub_->registered() == 1; }));
  {
    std::lock_guard lock(hub_->mu);
    ASSERT_TRUE(hub_->senders[0].send(Bytes{'{', '}'}));
  }
  // Reading this line first shows that the writer loop is running, so its last ping time was taken
  // before the clock moves.
  EXPECT_EQ(client->read_sealed(), "{}");
  clock_.advance(5s);
  EXPECT_EQ(client->read_sealed(), R"({"t":"ping"})");
  // The first ping moved the last ping time forward, so another full interval is needed for the
  // second.
  clock_.advance(5s);
  EXPECT_EQ(client->read_sealed(), R"({"t":"ping"})");
  {
    std::lock_guard lock(hub_->mu);
    // Destroying the sender closes the channel, which the writer loop answers with the wipe
    // message before it ends.
    hub_->senders.clear();  // the link drops the watcher
  }
  EXPECT_EQ(client->read_sealed(), R"({"t":"wipe"})");
  EXPECT_TRUE(client->at_end());
  ASSERT_TRUE(hub_->notifier.wait([&] { return hub_->num_unregistered() == 1; }));
}

TEST_F(WatchServerTest, LinesFromThePlugInReachTheHubAndNonJsonIsSkipped) {
  start(hub_);
  auto client = watching(kHello);
  // This line uses up a counter value although the hub never sees it. The next line opens only if
  // the server counted it as well.
  client->send_sealed("not json");
  client->send_sealed(R"({"t":"rx","f":[]})");
  ASSERT_TRUE(hub_->notifier.wait([&] { return hub_->num_messages() == 1; }));
  std::lock_guard lock(hub_->mu);
  EXPECT_EQ(hub_->messages[0].first, 1u);
  EXPECT_EQ(hub_->messages[0].second.find("t")->text, "rx");
}

TEST_F(WatchServerTest, ForgedLineEndsTheWatch) {
  start(hub_);
  auto client = watching(kHello);
  // These are valid hex digits for 32 bytes, long enough to hold a tag, so the line is rejected
  // for its tag and not for its form.
  client->send_raw(std::string(64, 'a') + "\n");
  EXPECT_TRUE(client->at_end());
  ASSERT_TRUE(hub_->notifier.wait([&] { return hub_->num_unregistered() == 1; }));
}

TEST_F(WatchServerTest, SilentPlugInIsDroppedAfterTheReceiveTimeOut) {
  // The receive time-out is real time on the socket, so the test's clock need not move.
  start(hub_, 300ms);
  auto client = watching(kHello);
  EXPECT_TRUE(client->at_end());
  ASSERT_TRUE(hub_->notifier.wait([&] { return hub_->num_unregistered() == 1; }));
}

TEST_F(WatchServerTest, SeventeenthConnectionIsClosedAtOnce) {
  start(hub_);
  std::vector<std::unique_ptr<WatchPluginClient>> clients;
  // Each call completes its handshake before the next begins, so all the places are held by
  // clients that know the secret.
  for (int i = 0; i < kMaxWatchConnections; ++i) clients.push_back(watching(kHello));
  ASSERT_TRUE(hub_->notifier.wait([&] { return hub_->registered() == 16; }));
  EXPECT_EQ(e2e_watch_conn_count(), 16);
  WatchPluginClient extra(listener_->port());
  extra.send_request();
  // The place is refused before the request is even looked at, so the client's valid nonce makes
  // no difference.
  EXPECT_TRUE(extra.at_end());
  // The others still watch. The hub registers them in the order their hellos
  // are handled, which need not be the order they connected, so each gets a line.
  {
    std::lock_guard lock(hub_->mu);
    for (auto& sender : hub_->senders) ASSERT_TRUE(sender.send(Bytes{'{', '}'}));
  }
  for (auto& client : clients) EXPECT_EQ(client->read_sealed(), "{}");
  clients.clear();
  listener_.reset();
  // Read only after the clients and the listener are gone, when every place must have been given
  // back.
  EXPECT_EQ(e2e_watch_conn_count(), 0);
}

// Every place held by a client that sends its proof a byte at a time, each
// byte well inside the receive time-out: the handshake's one deadline frees
// them all, and a real plug-in registers after.
TEST(WatchHandshakeDeadlineTest, TricklingClientsLoseTheirPlaces) {
  auto hub = std::make_shared<FakeHub>();
  // The system clock: the deadline is real time here.
  auto listener = std::make_unique<hv::testing::WatchListener>(
      std::string(kSecret), [hub] { return hub; }, WatchServerOptions{.handshake_timeout = 2000ms});
  std::vector<std::unique_ptr<WatchPluginClient>> tricklers;
  for (int i = 0; i < kMaxWatchConnections; ++i) {
    tricklers.push_back(std::make_unique<WatchPluginClient>(listener->port()));
    tricklers.back()->send_request();
    ASSERT_TRUE(tricklers.back()->read_challenge(kSecret));
  }
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    std::vector<std::string> proofs;
    for (auto& t : tricklers) proofs.push_back(t->proof_line(kSecret));
    // Stops short of the last byte, so the newline is never sent and no proof line can complete.
    // The proofs are equally long, so the first one's size serves for all.
    for (size_t sent = 0; !stop.load() && sent + 1 < proofs[0].size(); ++sent) {
      for (size_t i = 0; i < tricklers.size(); ++i) tricklers[i]->send_raw(proofs[i].substr(sent, 1));
      // At this pace about eight bytes of each proof have gone out when the 2000 ms deadline
      // passes.
      std::this_thread::sleep_for(250ms);  // the pace of the hostile client, not a wait on the code
    }
  });
  // An upper bound, so that a deadline that never fires fails the check below instead of hanging
  // the test.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (e2e_watch_conn_count() > 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(e2e_watch_conn_count(), 0);
  for (auto& t : tricklers) EXPECT_TRUE(t->at_end());
  auto real = std::make_unique<WatchPluginClient>(listener->port());
  EXPECT_TRUE(real->handshake(kSecret));
  real->send_sealed(kHello);
  EXPECT_TRUE(hub->notifier.wait([&] { return hub->registered() == 1; }));
  // The thread works on tricklers by reference, so it has to be stopped and joined before they are
  // cleared.
  stop = true;
  trickle.join();
  real.reset();
  tricklers.clear();
  listener.reset();
}

// The limit covers the newline: "abc" plus newline just fits in 4 bytes, while "abcd" leaves no
// room for it. What follows the newline stays unread in the reader's buffer.
TEST(ReadLineLimitedTest, LimitsAndUtf8) {
  const struct {
    const char* name;
    std::string input;
    size_t limit;
    std::optional<std::string> want;
    std::string_view error;
  } kCases[] = {
      {"newline within the limit", "abc\nrest", 4, "abc", {}},
      {"carriage return stays", "ab\r\n", 4, "ab\r", {}},
      {"no newline within the limit", "abcd\n", 4, std::nullopt, "line"},
      {"stream ends first", "ab", 8, std::nullopt, "line"},
      {"not utf-8", "a\xff\n", 8, std::nullopt, "utf8"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // The input is small enough for the socket buffer, so one thread can write it all before
    // reading. Shutting the writing side next makes the short case end instead of blocking.
    ASSERT_EQ(::write(fds[1], c.input.data(), c.input.size()), static_cast<ssize_t>(c.input.size()));
    ::shutdown(fds[1], SHUT_WR);
    // With no deadline set, the reader goes straight to recv and needs no clock.
    WatchLineReader in(fds[0]);
    auto got = read_line_limited(in, c.limit);
    if (c.want) {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    }
    ::close(fds[0]);
    ::close(fds[1]);
  }
}

TEST(StatementChannelTest, EitherEndClosesIt) {
  auto [tx, rx] = statement_channel();
  ASSERT_TRUE(tx.send(Bytes{1}));
  { StatementSender gone = std::move(tx); }
  Bytes line;
  EXPECT_EQ(rx.take(line, 0ms), StatementReceiver::Take::kLine);  // queued lines still come
  // Nothing is queued any more and the sender is gone, so closing is reported even with a zero
  // wait.
  EXPECT_EQ(rx.take(line, 0ms), StatementReceiver::Take::kClosed);

  auto [tx2, rx2] = statement_channel();
  // An empty queue with a living sender is a time-out, not a closing.
  EXPECT_EQ(rx2.take(line, 1ms), StatementReceiver::Take::kTimeout);
  { StatementReceiver gone = std::move(rx2); }
  // The receiver has marked the queue as closed, so the line is refused and not left in a queue
  // nobody reads.
  EXPECT_FALSE(tx2.send(Bytes{1}));
}

}  // namespace
}  // namespace hv::e2e
