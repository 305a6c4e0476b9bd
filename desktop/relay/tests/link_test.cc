// Relay links against the relay double over real loopback TLS sockets.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <thread>

#include "base/log.h"
#include "desktop/relay/tests/link_harness.h"
#include "testing/log_capture.h"

namespace hv::relay {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A media message of `kind` with `len` bytes in all.
Bytes media(uint8_t kind, size_t len, uint8_t tag = 0) {
  Bytes b(len, tag);
  b[0] = 0x4D;
  b[1] = 1;
  b[2] = kind;
  return b;
}

std::vector<std::string> non_pings(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const auto& t : texts) {
    if (t.find(R"("t":"ping")") == std::string::npos) out.push_back(t);
  }
  return out;
}

TEST(RelayLinkTest, WelcomesAndSendsTheQuery) {
  LinkHarness h;
  RelayLink link = h.connect("", "cid 1", "&ver=0.4.12");
  EXPECT_FALSE(link.state->stats.connected);
  const auto w = expect_event<WelcomeEvent>(link);
  ASSERT_TRUE(w.value);
  EXPECT_EQ((*w.value)["me"], 101);
  EXPECT_TRUE(link.state->stats.connected);
  const auto c = h.relay.connection(0);
  EXPECT_EQ(c.target, "/session/ws?token=tok%2B%2F%3D%20secret&cid=cid%201&v=1&ver=0.4.12");
  EXPECT_EQ(c.query.at("token"), kToken);
  EXPECT_EQ(c.query.at("v"), "1");
  EXPECT_EQ(quic_status_text(*link.state->quic), "off (no QUIC address from the site)");
  leave_and_wait(link);
}

TEST(RelayLinkTest, DawCopyQuery) {
  LinkHarness h;
  RelayLink link = h.connect("", "cid-1-m", "&mode=recv");
  expect_event<WelcomeEvent>(link);
  EXPECT_EQ(h.relay.connection(0).target,
            "/session/ws?token=tok%2B%2F%3D%20secret&cid=cid-1-m&v=1&mode=recv");
  leave_and_wait(link);
}

TEST(RelayLinkTest, PingsAndMeasuresRoundTrips) {
  LinkHarness h;
  h.relay.set_answer_pings(false);
  RelayLink link = h.connect();
  expect_event<WelcomeEvent>(link);
  ASSERT_TRUE(h.relay.wait_texts(0, 1));
  // The fake clock stands still: the first ping's time is exactly 0.
  EXPECT_EQ(h.relay.connection(0).texts[0], R"({"id":1,"t":"ping","ts":0.0})");
  EXPECT_GT(link.state->stats.up_bytes[0], 0u);
  EXPECT_EQ(link.state->stats.up_total, 0u);  // pings are not queued messages

  // The local time since link start stays 0, so a pong's round trip is -ts.
  h.relay.send_text(0, R"({"t":"pong","ts":-70000})");
  h.relay.send_text(0, R"({"t":"pong","ts":"1"})");     // ignored
  h.relay.send_text(0, R"({"t":"pong","ts":1e12})");    // in the future: 0
  h.relay.send_text(0, R"({"t":"mark"})");
  expect_event<MessageEvent>(link);
  EXPECT_EQ(link.state->stats.take_rtt_samples(), (std::vector<uint32_t>{70000, 0}));
  EXPECT_EQ(link.state->stats.recent_rtt(), (std::vector<uint32_t>{60000, 0}));
  EXPECT_EQ(link.state->stats.last_rtt_ms, 0u);
  leave_and_wait(link);
}

TEST(RelayLinkTest, ForwardsMessagesAndMedia) {
  LinkHarness h;
  RelayLink link = h.connect();
  expect_event<WelcomeEvent>(link);
  h.relay.send_text(0, "not json");
  h.relay.send_text(0, "[1,2]");
  h.relay.send_text(0, R"({"t":"ping","x":1})");
  h.relay.send_binary(0, Bytes{0x4D, 1});
  h.relay.send_binary(0, media(4, 30));
  EXPECT_EQ(*expect_event<MessageEvent>(link).value, json::parse("[1,2]"));
  EXPECT_EQ((*expect_event<MessageEvent>(link).value)["t"], "ping");
  EXPECT_EQ(expect_event<MediaEvent>(link).bytes, (Bytes{0x4D, 1}));
  EXPECT_EQ(expect_event<MediaEvent>(link).bytes.size(), 30u);
  const auto& s = link.state->stats;
  EXPECT_EQ(s.down_bytes[size_t(TrafficClass::kVideo)], 30u);
  EXPECT_GE(s.down_bytes[size_t(TrafficClass::kControl)], 2u + 8 + 5 + 18);
  EXPECT_EQ(s.down_total, s.down_bytes[0] + s.down_bytes[1] + s.down_bytes[2] + s.down_bytes[3]);
  leave_and_wait(link);
}

TEST(RelayLinkTest, CloseCodesThatRetry) {
  LinkHarness h;
  RelayLink link = h.connect();
  const struct {
    uint16_t code;
    const char* reason;
    uint32_t attempt;
  } kCases[] = {
      {4001, "closed 4001", 1}, {4000, "replaced", 2},           {4008, "closed 4008", 1},
      {4009, "room_full", 2},   {0, "closed 1005", 1},           {4012, "moved to another relay", 0},
      {1001, "closed 1001", 1},
  };
  size_t conn = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.code);
    expect_event<WelcomeEvent>(link);
    h.relay.close(conn++, c.code);
    expect_reconnecting(link, c.reason, c.attempt);
  }
  EXPECT_EQ(h.tickets->moved_count(), 1);
  EXPECT_EQ(link.state->stats.reconnects, 7u);
  expect_event<WelcomeEvent>(link);
  leave_and_wait(link);
}

TEST(RelayLinkTest, CloseCodesThatEnd) {
  const struct {
    uint16_t code;
    EndReason want;
  } kCases[] = {{1000, EndReason::left()},
                {4010, EndReason::removed()},
                {4011, EndReason::session_ended()}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.code);
    LinkHarness h;
    RelayLink link = h.connect();
    expect_event<WelcomeEvent>(link);
    h.relay.close(0, c.code);
    expect_ended(link, c.want);
  }
}

TEST(RelayLinkTest, RefusedUpgrades) {
  const struct {
    unsigned status;
    std::optional<EndReason> end;
    const char* retry;
  } kCases[] = {
      {401, EndReason::signed_out(), nullptr},  {403, EndReason::removed(), nullptr},
      {410, EndReason::session_ended(), nullptr}, {409, std::nullopt, "room_full"},
      {500, std::nullopt, "http 500"},          {404, std::nullopt, "http 404"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.status);
    LinkHarness h;
    h.relay.refuse_upgrade(c.status, 1);
    RelayLink link = h.connect();
    if (c.end) {
      expect_ended(link, *c.end);  // no Reconnecting first
    } else {
      expect_reconnecting(link, c.retry, 1);
      expect_event<WelcomeEvent>(link);
      leave_and_wait(link);
    }
  }
}

TEST(RelayLinkTest, TicketErrors) {
  const struct {
    const char* error;
    std::optional<EndReason> end;
  } kCases[] = {{"removed", EndReason::removed()},
                {"ended", EndReason::session_ended()},
                {"signed_out", EndReason::signed_out()},
                {"busy", std::nullopt}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.error);
    LinkHarness h;
    h.tickets->script({TicketResult(std::string(c.error))});
    RelayLink link = h.connect();
    if (c.end) {
      expect_ended(link, *c.end);
    } else {
      expect_reconnecting(link, "token: busy", 1);
      expect_event<WelcomeEvent>(link);
      leave_and_wait(link);
    }
  }
}

TEST(RelayLinkTest, RefusedTicketUrlEndsTheLink) {
  LinkHarness h;
  h.tickets->set_ticket({"wss://evil.example/session/ws?token=abc", kToken});
  RelayLink link = h.connect();
  expect_ended(link, EndReason::with_text("host evil.example:443 not allowed"));
}

TEST(RelayLinkTest, FollowsMoves) {
  LinkHarness h;
  RelayLink link = h.connect();
  expect_event<WelcomeEvent>(link);
  h.relay.send_text(0, R"({"t":"move","epoch":-1,"ws":"wss://relay2.hv.test/session/ws"})");
  h.relay.send_text(0, R"({"t":"move","epoch":5,"relay":"eu-2","media":"wss://relay2.hv.test/session/media"})");
  const auto note = expect_event<MessageEvent>(link);
  EXPECT_EQ(*note.value, json::parse(R"({"epoch":5,"relay":"eu-2","t":"move"})"));
  expect_reconnecting(link, "moved to another relay", 0);
  const auto moves = h.tickets->move_calls();
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].ws_url, "wss://relay2.hv.test/session/ws");
  expect_event<WelcomeEvent>(link);
  EXPECT_EQ(h.relay.connection_count(), 2u);

  // A move reported through the source is noticed by the next tick.
  h.tickets->bump_generation();
  expect_reconnecting(link, "moved to another relay", 0);
  expect_event<WelcomeEvent>(link);
  leave_and_wait(link);
}

// A late tick by what the clocks say: silence of a running process ends the
// attempt, a suspend (only the boot clock ran) is a wake, and a stall of the
// process (both clocks ran alike) is no silence of the relay: the link waits
// a fresh window to hear from it.
TEST(RelayLinkTest, SilenceSleepAndStallByTheClocks) {
  enum class Do { kAdvance, kSuspend, kPongs };
  struct Step {
    Do what;
    Clock::Duration d{};
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
    std::optional<std::string> ends;  // the attempt's end after the last step; none: it stays
  } kCases[] = {
      {"silence", {{Do::kAdvance, 4100ms}}, "no traffic for 4 s"},
      {"sleep", {{Do::kSuspend, 60s}}, "woke from sleep"},
      // Without the pongs after the stall, the second 3 s would end it.
      {"a stall, the relay heard after it",
       {{Do::kAdvance, 11s}, {Do::kPongs}, {Do::kAdvance, 3s}, {Do::kAdvance, 3s}},
       std::nullopt},
      {"a stall, then silence", {{Do::kAdvance, 11s}, {Do::kAdvance, 4100ms}}, "no traffic for 4 s"},
      {"a stall just short of the limit is silence", {{Do::kAdvance, 4900ms}}, "no traffic for 4 s"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    LinkHarness h;
    h.relay.set_answer_pings(false);  // nothing may refresh the link after the clock moves, unless a step says
    RelayLink link = h.connect();
    expect_event<WelcomeEvent>(link);
    ASSERT_TRUE(h.relay.wait_texts(0, 1));
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      switch (step.what) {
        case Do::kAdvance: h.fake.advance(step.d); break;  // both clocks: the process stalled
        case Do::kSuspend: h.boot.suspend(step.d); break;  // the boot and wall clocks only: the machine slept
        case Do::kPongs: h.relay.set_answer_pings(true); break;
      }
      if (i + 1 == c.steps.size() && c.ends) break;
      // Two ticks after the step, both on the same connection.
      ASSERT_TRUE(h.relay.wait_texts(0, h.relay.texts(0).size() + 2));
      ASSERT_EQ(h.relay.connection_count(), 1u);
    }
    if (c.ends) {
      expect_reconnecting(link, *c.ends, 1);
      expect_event<WelcomeEvent>(link);
    } else {
      EXPECT_FALSE(link.events->try_receive().has_value());
    }
    leave_and_wait(link);
  }
}

// Only a suspend is a wake: a set wall clock or a short doze is not.
TEST(RelayLinkTest, WallClockAndShortDozeAreNoWake) {
  LinkHarness h;
  RelayLink link = h.connect();
  expect_event<WelcomeEvent>(link);
  ASSERT_TRUE(h.relay.wait_texts(0, 2));
  h.fake.set_wall(h.fake.wall_now() + 1h);
  h.boot.suspend(4s);
  ASSERT_TRUE(h.relay.wait_texts(0, 5));  // ticks and pings go on on the same connection
  EXPECT_EQ(h.relay.connection_count(), 1u);
  leave_and_wait(link);
}

TEST(RelayLinkTest, SilentRelayBeforeWelcome) {
  LinkHarness h;
  h.relay.set_welcome(std::nullopt);
  h.relay.set_answer_pings(false);
  RelayLink link = h.connect();
  ASSERT_TRUE(h.relay.wait_texts(0, 1));
  // A late welcome for the next connection, set before the link can dial it:
  // the double reads it as a connection opens, and the first one has opened.
  h.relay.set_welcome(R"({"t":"welcome","me":$ME})", 200ms);
  h.fake.advance(4100ms);
  expect_reconnecting(link, "no traffic for 4 s", 1);
  expect_event<WelcomeEvent>(link);
  leave_and_wait(link);
}

TEST(RelayLinkTest, DroppedConnectionRetries) {
  LinkHarness h;
  RelayLink link = h.connect();
  expect_event<WelcomeEvent>(link);
  h.relay.drop(0);
  expect_reconnecting(link, "closed", 1);
  expect_event<WelcomeEvent>(link);
  leave_and_wait(link);
}

TEST(RelayLinkTest, StalledWrite) {
  testing::RelayDoubleOptions options;
  options.small_receive_buffer = true;
  RelayTimings timings = fast_timings();
  timings.write_timeout = 300ms;
  LinkHarness h(options, timings);
  RelayLink link = h.connect();
  expect_event<WelcomeEvent>(link);
  h.relay.set_reading(false);
  for (int i = 0; i < 100; ++i) relay_send(link, SendClass::kVideo, media(2, 100000));
  expect_reconnecting(link, "write stalled 4 s", 1);
  h.relay.set_reading(true);
  expect_event<WelcomeEvent>(link);
  leave_and_wait(link);
}

TEST(RelayLinkTest, LeaveWhileLive) {
  LinkHarness h({}, shipped_leave_timings());  // the leave has the shipped time to go out
  RelayLink link = h.connect();
  expect_event<WelcomeEvent>(link);
  relay_send(link, SendClass::kControl, Bytes{'{', '}'});
  relay_leave(link);
  expect_ended(link, EndReason::left());
  const auto texts = non_pings(h.relay.connection(0).texts);
  EXPECT_EQ(texts, (std::vector<std::string>{"{}", R"({"t":"leave"})"}));
  EXPECT_FALSE(link.state->stats.connected);
  EXPECT_FALSE(link.events->try_receive());
  // The link's tasks let go of it once they end: only this handle is left.
  EXPECT_TRUE(h.relay.wait_until([&] { return link.state.use_count() == 1; }, 2s));
  EXPECT_EQ(link.tickets.use_count(), 2);  // this handle and the harness
}

TEST(RelayLinkTest, LeaveWhileFetchingATicket) {
  LinkHarness h;
  h.tickets->hang_fetches(true);
  RelayLink link = h.connect();
  ASSERT_TRUE(h.relay.wait_until([&] { return h.tickets->fetch_count() == 1; }));
  relay_leave(link);
  expect_ended(link, EndReason::left());
  h.tickets->release_fetches();  // a late answer finds nothing to wake
  EXPECT_EQ(h.relay.connection_count(), 0u);
}

TEST(RelayLinkTest, LeaveWhileConnecting) {
  LinkHarness h;
  // A listener that accepts and never answers: the TLS handshake hangs.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor mute(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  RelayRuntime runtime(SystemClock::instance(), SystemRandom::instance(),
                       testing::relay_test_net(mute.local_endpoint().port(), h.ca.ca_pem()), fast_timings());
  RelayLink link = relay_connect(runtime, h.tickets, "cid-1", "", "");
  relay_leave(link);
  expect_ended(link, EndReason::left());
}

TEST(RelayLinkTest, LeaveWhileShakingHandsStillReachesTheRelay) {
  LinkHarness h;
  h.relay.set_black_hole(true);  // the TLS answer waits
  RelayLink link = h.connect();
  ASSERT_TRUE(h.relay.wait_until([&] { return link.state->connecting.load(); }));
  relay_leave(link);  // the stop lands while the handshake waits
  std::this_thread::sleep_for(100ms);
  h.relay.set_black_hole(false);
  expect_ended(link, EndReason::left());
  ASSERT_EQ(h.relay.connection_count(), 1u);
  EXPECT_EQ(non_pings(h.relay.connection(0).texts), (std::vector<std::string>{R"({"t":"leave"})"}));
  EXPECT_TRUE(h.relay.wait_until([&] { return !h.relay.connection(0).open; }));
}

TEST(RelayLinkTest, LeaveWhileBackingOff) {
  RelayTimings timings = fast_timings();
  timings.leave_delay = 1ms;
  timings.backoff = RelayTimings{}.backoff;
  LinkHarness h({}, timings);
  h.relay.refuse_upgrade(500);
  RelayLink link = h.connect();
  expect_reconnecting(link, "http 500", 1);
  relay_leave(link);  // the stop lands during the 250 ms backoff
  expect_ended(link, EndReason::left());
  EXPECT_EQ(h.relay.connection_count(), 1u);
}

TEST(RelayLinkTest, LeaveBeforeStart) {
  LinkHarness h;
  h.tickets->hang_fetches(true);
  RelayLink link = h.connect();
  link.state->stop = true;
  link.state->stop_wake.notify();
  expect_ended(link, EndReason::left());
  h.tickets->release_fetches();
}

TEST(RelayLinkTest, DestroyingTheRuntimeEndsItsLinksAndFreesTheirTasks) {
  LinkHarness h;
  auto runtime = std::make_unique<RelayRuntime>(SystemClock::instance(), SystemRandom::instance(),
                                                testing::relay_test_net(h.relay.port(), h.ca.ca_pem()), fast_timings());
  RelayLink live = relay_connect(*runtime, h.tickets, "cid-1", "", "");
  expect_event<WelcomeEvent>(live);
  auto stalled = std::make_shared<testing::ScriptedTicketSource>(RelayTicket{testing::test_relay_url(), kToken});
  stalled->hang_fetches(true);
  RelayLink fetching = relay_connect(*runtime, stalled, "cid-2", "", "");
  ASSERT_TRUE(h.relay.wait_until([&] { return stalled->fetch_count() == 1; }));

  runtime.reset();
  // Each owner hears the end, and nothing of the runtime holds a link any more.
  expect_ended(live, EndReason::left());
  expect_ended(fetching, EndReason::left());
  EXPECT_EQ(live.state.use_count(), 1);
  EXPECT_EQ(fetching.state.use_count(), 1);
  EXPECT_TRUE(h.relay.wait_until([&] { return !h.relay.connection(0).open; }));
  stalled->release_fetches();
}

TEST(RelayLinkTest, FansOutMediaBetweenMembers) {
  LinkHarness h;
  RelayLink a = h.connect("", "a");
  expect_event<WelcomeEvent>(a);
  RelayLink b = h.connect("", "b");
  expect_event<WelcomeEvent>(b);
  relay_send(a, SendClass::kVoice, media(1, 60, 9));
  const auto m = expect_event<MediaEvent>(b);
  ASSERT_EQ(m.bytes.size(), 60u);
  EXPECT_EQ(m.bytes[4], 101);  // the sender's member id, written by the relay
  EXPECT_EQ(m.bytes[20], 9);
  EXPECT_EQ(a.state->stats.up_bytes[size_t(TrafficClass::kVoice)], 60u);
  EXPECT_EQ(a.state->stats.up_total, 60u);
  leave_and_wait(a);
  leave_and_wait(b);
}

TEST(RelayLinkTest, VoiceOvertakesPacedVideo) {
  LinkHarness h({}, fast_timings(), /*fake_clock=*/false);
  RelayLink link = h.connect();
  expect_event<WelcomeEvent>(link);
  link.state->pace_bps = 800'000;  // 100 kB/s: 20 video messages take 2 s
  for (int i = 0; i < 20; ++i) relay_send(link, SendClass::kVideo, media(2, 10000, uint8_t(i)));
  relay_send(link, SendClass::kVoice, media(1, 100, 0xEE));
  size_t voice_at = 0;
  ASSERT_TRUE(h.relay.wait_until([&] {
    const auto got = h.relay.connection(0).binaries;
    for (size_t i = 0; i < got.size(); ++i) {
      if (got[i][2] == 1) {
        voice_at = i;
        return true;
      }
    }
    return false;
  }));
  EXPECT_LE(voice_at, 3u);  // the voice message came before most of the video
  leave_and_wait(link);
}

TEST(RelayLinkTest, PacedVideoKeepsItsPace) {
  LinkHarness h({}, fast_timings(), /*fake_clock=*/false);
  RelayLink link = h.connect();
  expect_event<WelcomeEvent>(link);
  link.state->pace_bps = 8'000'000;  // 1 MB/s, a budget of 50,000 bytes
  for (int i = 0; i < 30; ++i) relay_send(link, SendClass::kVideo, media(2, 10000, uint8_t(i)));
  ASSERT_TRUE(h.relay.wait_until([&] { return h.relay.connection(0).binaries.size() == 30; }));
  const auto got = h.relay.connection(0);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(got.binaries[size_t(i)][20], i);
  // 300,000 bytes against a full budget take at least 0.24 s more: each wait
  // for budget ended in a later burst, none in a burst too early.
  EXPECT_GE(got.binary_arrival_us.back() - got.binary_arrival_us.front(), 200'000u);
  leave_and_wait(link);
}

TEST(RelayLinkTest, TicksGoOnWhileTheWriterIsBusy) {
  LinkHarness h;
  RelayLink link = h.connect();
  expect_event<WelcomeEvent>(link);
  const size_t texts = h.relay.connection(0).texts.size();
  std::atomic<bool> flood{true};
  std::thread producer([&] {
    while (flood) relay_send(link, SendClass::kAudio, media(5, 400));
  });
  // Every burst ends by setting the wake again; the tick still comes first.
  EXPECT_TRUE(h.relay.wait_texts(0, texts + 3));
  flood = false;
  producer.join();
  leave_and_wait(link);
}

TEST(RelayLinkTest, LargeMessagesArriveWhole) {
  LinkHarness h;
  RelayLink link = h.connect();
  expect_event<WelcomeEvent>(link);
  // Around the payload of one frame (16,370 bytes), and one of several frames.
  const size_t kLens[] = {8228, 16369, 16370, 16371, 100000};
  std::vector<Bytes> sent;
  for (size_t len : kLens) {
    Bytes b = media(2, len);
    for (size_t j = 20; j < b.size(); ++j) b[j] = uint8_t(j * 7 + len);
    sent.push_back(b);
    relay_send(link, SendClass::kVideo, std::move(b));
  }
  ASSERT_TRUE(h.relay.wait_until([&] { return h.relay.connection(0).binaries.size() == sent.size(); }));
  EXPECT_EQ(h.relay.connection(0).binaries, sent);
  leave_and_wait(link);
}

TEST(RelayLinkTest, BurstOfSeventeenMessages) {
  LinkHarness h;
  RelayLink link = h.connect();
  expect_event<WelcomeEvent>(link);
  for (int i = 0; i < 17; ++i) relay_send(link, SendClass::kAudio, media(5, 40, uint8_t(i)));
  ASSERT_TRUE(h.relay.wait_until([&] { return h.relay.connection(0).binaries.size() == 17; }));
  const auto got = h.relay.connection(0).binaries;
  for (int i = 0; i < 17; ++i) EXPECT_EQ(got[size_t(i)][20], i);
  // The writer counts a message once its write completed, which may be after the relay read it.
  EXPECT_TRUE(h.relay.wait_until([&] { return link.state->stats.up_bytes[size_t(TrafficClass::kAudio)] == 17u * 40; }));
  leave_and_wait(link);
}

TEST(RelayLinkTest, TlsNamesWhyACertificateIsRefused) {
  testing::TestCa stranger("stranger ca");
  const struct {
    const char* name;
    testing::RelayDoubleOptions options;
    const char* reason;
  } kCases[] = {
      {"unknown issuer", {.cert_ca = &stranger}, "tls: certificate verify failed: unknown issuer"},
      {"expired", {.cert_options = testing::TestCa::expired()}, "tls: certificate verify failed: expired"},
      {"another host", {.cert_hosts = {"other.example"}}, "tls: certificate verify failed: host name mismatch"},
      // The host only as the common name: no subject alternative names at all.
      {"no alternative names", {.cert_hosts = {"relay1.hv.test"}, .cert_options = testing::TestCa::without_alt_names()},
       "tls: certificate verify failed: host name mismatch"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    LinkHarness h(c.options);
    RelayLink link = h.connect();
    expect_reconnecting(link, c.reason, 1);
    leave_and_wait(link);
  }
  LinkHarness h;
  h.tickets->set_ticket({"wss://bad$host.hv.test/session/ws", kToken});
  RelayLink link = h.connect();
  expect_ended(link, EndReason::with_text("bad host"));
}

TEST(RelayLinkTest, AMessageOverTheLimitEndsTheConnectionAsTooLarge) {
  LinkHarness h;
  RelayLink link = h.connect();
  expect_event<WelcomeEvent>(link);
  h.relay.send_binary(0, media(2, 262144));
  EXPECT_EQ(expect_event<MediaEvent>(link).bytes.size(), 262144u);
  h.relay.send_binary(0, media(2, 262145));
  expect_reconnecting(link, "read: message too large", 1);
  expect_event<WelcomeEvent>(link);  // the next connection starts afresh
  h.relay.send_text(1, std::string(262145, ' '));
  expect_reconnecting(link, "read: message too large", 1);
  leave_and_wait(link);
}

TEST(RelayLinkTest, TheTokenNeverLeaks) {
  auto sink = std::make_shared<testing::LogCapture>();
  log_set_sink(sink);
  std::vector<std::string> texts;
  {
    LinkHarness h;
    h.relay.refuse_upgrade(500, 1);
    RelayLink link = h.connect();
    texts.push_back(describe(next_event(link)));
    texts.push_back(describe(next_event(link)));
    h.relay.send_text(1, R"({"t":"move","epoch":1,"ws":"wss://evil.example/"})");  // logged
    h.tickets->set_ticket({"wss://relay1.hv.test:99999/session/ws?token=tok", kToken});
    h.relay.close(1, 4003);
    texts.push_back(describe(next_event(link)));
    texts.push_back(describe(next_event(link)));
  }
  log_set_sink(nullptr);
  bool warned = false;
  for (const auto& line : sink->lines()) {
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    EXPECT_EQ(line.find("token="), std::string::npos) << line;
    warned |= line.find("move frame") != std::string::npos;
  }
  EXPECT_TRUE(warned);
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts.back(), "ended 0 'bad port'");
  for (const auto& t : texts) {
    EXPECT_EQ(t.find("secret"), std::string::npos) << t;
    EXPECT_EQ(t.find("token"), std::string::npos) << t;
  }
}

}  // namespace
}  // namespace hv::relay
