// The QUIC media path end to end: a relay link against the WebSocket relay
// double and its QUIC side on the same port number, with shortened waits.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <algorithm>
#include <array>
#include <thread>

#include "base/log.h"
#include "base/mutex.h"
#include "desktop/records/feedback.h"
#include "desktop/records/media_header.h"
#include "desktop/records/parity_message.h"
#include "desktop/records/video_fragment.h"
#include "desktop/records/video_reassembler.h"
#include "desktop/relay/quic_conn.h"
#include "desktop/relay/quic_path.h"
#include "desktop/relay/relay.h"
#include "desktop/relay/tests/link_harness.h"
#include "testing/log_capture.h"
#include "testing/relay/quic/quic_relay_double.h"

namespace hv::relay {
namespace {

using namespace std::chrono_literals;
using testing::QuicRelayDouble;
using testing::QuicRelayDoubleOptions;

constexpr const char* kQuicAddress = "relay1.hv.test:443";

RelayTimings quic_timings() {
  RelayTimings t = fast_timings();
  t.quic.handshake = 2000ms;
  t.quic.hello = 500ms;
  t.quic.retry_first = 300ms;
  t.quic.retry_second = 600ms;
  t.quic.retry_later = 900ms;
  t.quic.after_loss = 200ms;
  t.quic.silence = 600ms;
  t.quic.watchdog_tick = 50ms;
  return t;
}

// Idle reports well inside the shortened silence limit, so that a busy
// machine's late timers do not end a path that should stay up.
QuicRelayDoubleOptions quic_options() {
  QuicRelayDoubleOptions o;
  o.idle_every = 150ms;
  return o;
}

struct QuicHarness {
  explicit QuicHarness(QuicRelayDoubleOptions quic_options = ::hv::relay::quic_options(),
                       RelayTimings timings = quic_timings(), bool to_websocket = false)
      : link_harness({}, timings, /*fake_clock=*/false),
        quic(link_harness.ca, for_relay(quic_options, link_harness.relay, to_websocket)) {
    link_harness.tickets->set_quic_address(std::string(kQuicAddress));
  }

  // Same port number as the WebSocket double, and its member ids; with
  // `to_websocket`, datagrams reach the members without a QUIC path too.
  static QuicRelayDoubleOptions for_relay(QuicRelayDoubleOptions o, testing::RelayDouble& relay,
                                          bool to_websocket) {
    if (to_websocket) {
      o.to_websocket = [&relay](const Bytes& d, uint32_t from, std::vector<uint32_t> on_quic) {
        relay.send_media_except(from, std::move(on_quic), d);
      };
    }
    o.port = relay.port();
    o.member_id = [&relay](const std::string& cid) -> uint32_t {
      for (size_t i = 0; i < relay.connection_count(); ++i) {
        const auto c = relay.connection(i);
        if (c.open && c.query.contains("cid") && c.query.at("cid") == cid) return c.member_id;
      }
      return 0;
    };
    return o;
  }

  RelayLink connect(std::string cid = "cid-1") {
    RelayLink link = link_harness.connect("", std::move(cid));
    expect_event<WelcomeEvent>(link);
    return link;
  }

  LinkHarness link_harness;
  QuicRelayDouble quic;
};

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);  // polls state owned by other threads; no timer waits on it
  }
  return pred();
}

Bytes media(records::MediaKind kind, size_t len, uint8_t fill = 0xAB) {
  records::MediaHeader h;
  h.kind = kind;
  Bytes out;
  records::media_header_write(h, out);
  out.resize(std::max(len, out.size()), fill);
  return out;
}

// The fragments of one screen picture cut for datagrams.
std::vector<Bytes> screen_fragments(uint32_t frame_id, size_t picture_len) {
  Bytes picture(picture_len);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t(i * 7);
  uint32_t seq = 0;
  return records::proto_fragment_encode(records::MediaKind::kScreenVideo, picture, frame_id, 0, 64, 64, 1,
                                        seq, 0, records::kQuicChunk);
}

QuicPathState& quic_of(const RelayLink& link) { return *link.state->quic; }

bool path_up(const RelayLink& link) { return quic_of(link).path_up.load(); }

TEST(QuicPathTest, HelloOkBringsThePathUp) {
  QuicHarness h;
  RelayLink link = h.connect();
  ASSERT_TRUE(eventually([&] { return path_up(link); }));
  EXPECT_EQ(quic_status_text(quic_of(link)), "on");
  EXPECT_EQ(quic_of(link).attempts.load(), 1u);
  ASSERT_EQ(h.quic.connection_count(), 1u);
  EXPECT_EQ(h.quic.connection(0).hello,
            std::string("{\"cid\":\"cid-1\",\"token\":\"") + kToken + "\",\"v\":1}");
  {
    MutexLock lock(quic_of(link).address_mu);
    EXPECT_EQ(quic_of(link).address, kQuicAddress);
  }
  leave_and_wait(link);
  // The end of the WebSocket connection ends the path.
  EXPECT_FALSE(path_up(link));
  EXPECT_TRUE(h.quic.wait_until([&] { return h.quic.connection(0).closed; }));
}

TEST(QuicPathTest, DestroyingTheRuntimeWithThePathUpFreesItsTasks) {
  QuicHarness h;
  LinkHarness& lh = h.link_harness;
  auto runtime = std::make_unique<RelayRuntime>(SystemClock::instance(), SystemRandom::instance(),
                                                testing::relay_test_net(lh.relay.port(), lh.ca.ca_pem()), quic_timings());
  RelayLink link = relay_connect(*runtime, lh.tickets, "cid-1", "", "");
  expect_event<WelcomeEvent>(link);
  ASSERT_TRUE(eventually([&] { return path_up(link); }));
  runtime.reset();
  expect_ended(link, EndReason::left());
  EXPECT_EQ(link.state.use_count(), 1);
  EXPECT_FALSE(path_up(link));
  EXPECT_TRUE(h.quic.wait_until([&] { return h.quic.connection(0).closed; }));
}

TEST(QuicPathTest, SmallMessagesTakeTheDatagramsAndLargeOnesTheWebSocket) {
  QuicHarness h;
  RelayLink link = h.connect();
  ASSERT_TRUE(eventually([&] { return path_up(link); }));
  relay_send(link, SendClass::kVoice, media(records::MediaKind::kVoice, kQuicMaxMessageLen));
  relay_send(link, SendClass::kVoice, media(records::MediaKind::kVoice, kQuicMaxMessageLen + 1));
  ASSERT_TRUE(h.quic.wait_until([&] {
    for (const Bytes& d : h.quic.connection(0).datagrams) {
      if (d.size() == kQuicMaxMessageLen) return true;
    }
    return false;
  }));
  ASSERT_TRUE(h.link_harness.relay.wait_until([&] { return !h.link_harness.relay.connection(0).binaries.empty(); }));
  const auto ws = h.link_harness.relay.connection(0).binaries;
  ASSERT_EQ(ws.size(), 1u);
  EXPECT_EQ(ws[0].size(), kQuicMaxMessageLen + 1);
  EXPECT_GE(quic_of(link).datagrams_sent.load(), 1u);
  leave_and_wait(link);
}

TEST(QuicPathTest, HelloOutcomes) {
  const struct {
    const char* name;
    std::optional<std::string> reply;
    std::string status;
    bool retried;
  } kCases[] = {
      {"forbidden stops the task", R"({"ok":false,"code":403})", "failed: relay said 403", false},
      {"server error retries", R"({"ok":false,"code":500})", "failed: relay said 500", true},
      {"no reply times out", std::nullopt, "failed: hello timeout", true},
  };
  // The retry waits have their own test; here they only come between attempts.
  RelayTimings t = quic_timings();
  t.quic.retry_first = t.quic.retry_second = t.quic.retry_later = 50ms;
  auto log = std::make_shared<testing::LogCapture>();
  log_set_sink(log);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    QuicHarness h(quic_options(), t);
    h.quic.set_hello_reply(c.reply);
    RelayLink link = h.connect();
    ASSERT_TRUE(eventually([&] { return quic_status_text(quic_of(link)) == c.status; }));
    EXPECT_FALSE(path_up(link));
    if (c.retried) {
      EXPECT_TRUE(eventually([&] { return quic_of(link).attempts.load() >= 3; }));
    } else {
      // The task logs a refusal as its last act: from then on no attempt can follow.
      const std::string refused = "quic refused: " + c.status.substr(std::string("failed: ").size());
      ASSERT_TRUE(eventually([&] { return log->contains("hv_engine::quic", refused); }));
      EXPECT_EQ(quic_of(link).attempts.load(), 1u);
    }
    leave_and_wait(link);
  }
  log_set_sink(nullptr);
}

TEST(QuicPathTest, RefusedCertificatesNeverSeeTheHello) {
  using testing::TestCa;
  TestCa::CertOptions client_only;
  client_only.extended_usage = "clientAuth";
  const struct {
    const char* name;
    std::vector<std::string> hosts;
    TestCa::CertOptions cert;
  } kCases[] = {
      {"for client authentication only", {"relay1.hv.test"}, client_only},
      {"the host only as the common name", {"relay1.hv.test"}, TestCa::without_alt_names()},
      {"another host", {"other.example"}, {}},
      {"expired", {"relay1.hv.test"}, TestCa::expired()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    QuicRelayDoubleOptions o = quic_options();
    o.cert_hosts = c.hosts;
    o.cert_options = c.cert;
    QuicHarness h(o);
    RelayLink link = h.connect();
    ASSERT_TRUE(eventually([&] { return quic_status_text(quic_of(link)).starts_with("failed: handshake"); }))
        << quic_status_text(quic_of(link));
    EXPECT_FALSE(path_up(link));
    // The hello carries the relay token: it must never reach such a server.
    for (size_t i = 0; i < h.quic.connection_count(); ++i) EXPECT_EQ(h.quic.connection(i).hello, "");
    leave_and_wait(link);
  }
}

TEST(QuicPathTest, RetryWaitsGrowAndAKickCutsThemShort) {
  RelayTimings t = quic_timings();
  t.quic.retry_first = 300ms;
  t.quic.retry_second = 60s;
  QuicHarness h({}, t);
  h.quic.set_hello_reply(R"({"ok":false,"code":500})");
  RelayLink link = h.connect();
  // "trying" comes before the count, so this status is the second attempt's
  // end: the task now waits a minute, unless kicked.
  ASSERT_TRUE(eventually([&] {
    return quic_of(link).attempts.load() == 2 && quic_status_text(quic_of(link)) == "failed: relay said 500";
  }));
  h.quic.set_hello_reply(R"({"ok":true})");
  quic_of(link).kick.notify();
  EXPECT_TRUE(eventually([&] { return path_up(link); }));
  EXPECT_EQ(quic_of(link).attempts.load(), 3u);
  leave_and_wait(link);
}

TEST(QuicPathTest, PathWithSmallDatagramsIsRefused) {
  QuicRelayDoubleOptions o = quic_options();
  o.max_datagram_frame_len = 1152;  // 1,149 bytes of payload
  QuicHarness h(o);
  RelayLink link = h.connect();
  ASSERT_TRUE(eventually(
      [&] { return quic_status_text(quic_of(link)) == "failed: datagrams too small on this path"; }));
  EXPECT_TRUE(h.quic.wait_until([&] { return h.quic.connection(0).closed; }));
  EXPECT_EQ(h.quic.connection(0).close_reason, "closed by peer: small");
  EXPECT_EQ(quic_of(link).fallbacks.load(), 0u);
  leave_and_wait(link);
}

TEST(QuicPathTest, SilenceBringsMediaBackToTheWebSocketAndRetries) {
  QuicHarness h;
  RelayLink link = h.connect();
  ASSERT_TRUE(eventually([&] { return path_up(link); }));
  // The status moves on with the retries; the log keeps why the path went.
  auto log = std::make_shared<testing::LogCapture>();
  log_set_sink(log);
  h.quic.set_silent(true);
  ASSERT_TRUE(eventually([&] { return !path_up(link); }));
  EXPECT_TRUE(eventually([&] { return log->contains("hv_engine::quic", "quic path lost: no datagrams for 2.5 s"); }));
  EXPECT_EQ(quic_of(link).fallbacks.load(), 1u);
  // A silent relay answers no new attempt either: media stays on the WebSocket.
  relay_send(link, SendClass::kVoice, media(records::MediaKind::kVoice, 100));
  EXPECT_TRUE(h.link_harness.relay.wait_until([&] { return !h.link_harness.relay.connection(0).binaries.empty(); }));
  EXPECT_FALSE(path_up(link));
  h.quic.set_silent(false);
  EXPECT_TRUE(eventually([&] { return path_up(link); }, 10s));
  EXPECT_GE(quic_of(link).attempts.load(), 2u);
  EXPECT_EQ(quic_of(link).fallbacks.load(), 1u);
  log_set_sink(nullptr);
  leave_and_wait(link);
}

// What keeps a path up when nothing but the relay's own reports arrive: a
// report keeps it unless it says that the relay lost every datagram we sent.
TEST(QuicPathTest, RelayReportsKeepThePathUpUnlessTheyTellOfAnUplinkLostWhole) {
  const struct {
    const char* name;
    uint16_t up_loss_pm;
    bool kept;
  } kCases[] = {
      {"no uplink figure", 0xFFFF, true},
      {"nothing lost", 0, true},
      {"all but a datagram in a thousand lost", 999, true},
      {"everything lost", 1000, false},
  };
  const RelayTimings t = quic_timings();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    QuicHarness h;
    h.quic.set_report(0, 0, c.up_loss_pm);
    RelayLink link = h.connect();
    ASSERT_TRUE(eventually([&] { return path_up(link); }));
    if (c.kept) {
      // Reports every 150 ms; four silence limits without one datagram of media.
      std::this_thread::sleep_for(4 * t.quic.silence);
      EXPECT_TRUE(path_up(link));
      EXPECT_EQ(quic_of(link).fallbacks.load(), 0u);
    } else {
      ASSERT_TRUE(eventually([&] { return quic_of(link).fallbacks.load() == 1; }));
    }
    EXPECT_EQ(quic_of(link).up_loss_pm.load(), c.up_loss_pm == 0xFFFF ? -1 : int32_t(c.up_loss_pm));
    leave_and_wait(link);
  }
}

// The relay drops every datagram it gets but goes on answering: the hello,
// the acknowledgements and its reports, which now tell of the uplink's loss.
// Voice leaves for the WebSocket within the silence limit while the fault
// lasts, and takes the datagrams again once it heals.
TEST(QuicPathTest, DroppedDatagramsBringVoiceToTheWebSocketUntilTheyCrossAgain) {
  QuicRelayDoubleOptions o = quic_options();
  o.measure_uplink = true;
  QuicHarness h(o);
  const RelayTimings t = quic_timings();
  RelayLink link = h.connect();
  ASSERT_TRUE(eventually([&] { return path_up(link); }));
  testing::RelayDouble& ws = h.link_harness.relay;
  uint8_t tag = 0;
  auto talk = [&] { relay_send(link, SendClass::kVoice, media(records::MediaKind::kVoice, 120, ++tag)); };
  // Voice, a frame each 20 ms as the voice step sends it, until `pred` holds or `bound` passed.
  auto talk_until = [&](const std::function<bool()>& pred, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!pred()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      talk();
      std::this_thread::sleep_for(20ms);
    }
    return true;
  };
  ASSERT_TRUE(talk_until([&] { return h.quic.datagram_count(0) >= 5; }, 5s));
  EXPECT_EQ(ws.binary_count(0), 0u);

  h.quic.set_drop([](ByteSpan) { return true; });
  const auto dropped_at = std::chrono::steady_clock::now();
  // The fault lasts far past the bound; before the path gave up, voice went nowhere.
  ASSERT_TRUE(talk_until([&] { return ws.binary_count(0) > 0; }, 20 * t.quic.silence))
      << "voice stayed on a path that carries none";
  const auto resumed_after = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - dropped_at);
  RecordProperty("voice_on_websocket_after_ms", int(resumed_after.count()));
  // The last report that still counted may have come one report before the fault.
  EXPECT_GE(resumed_after, t.quic.silence - o.idle_every);
  EXPECT_GE(quic_of(link).fallbacks.load(), 1u);

  h.quic.set_drop(nullptr);
  // The retry after the loss proves the path again; voice crosses it and the
  // relay's reports, now of no loss, keep it.
  auto voice_on_latest_quic = [&] {
    const size_t n = h.quic.connection_count();
    return n > 0 && path_up(link) && h.quic.datagram_count(n - 1) > 0;
  };
  ASSERT_TRUE(talk_until(voice_on_latest_quic, 10s));
  const uint64_t fallbacks = quic_of(link).fallbacks.load();
  const size_t latest = h.quic.connection_count() - 1;
  const size_t datagrams_before = h.quic.datagram_count(latest);
  talk_until([] { return false; }, 4 * t.quic.silence);
  EXPECT_TRUE(path_up(link));
  EXPECT_EQ(quic_of(link).fallbacks.load(), fallbacks);
  EXPECT_EQ(h.quic.connection_count(), latest + 1);
  EXPECT_GT(h.quic.datagram_count(latest), datagrams_before);
  leave_and_wait(link);
}

// A kick the task has answered (it read `enabled` after it) cuts no wait
// short: the join's kick, given before the first attempt, or one given while
// the path is up. The wait after a lost path then holds, rather than a retry
// at once onto the same fault.
TEST(QuicPathTest, AnsweredKickLeavesTheWaitAfterALossWhole) {
  RelayTimings t = quic_timings();
  t.quic.after_loss = 1500ms;
  for (const bool before_first_attempt : {true, false}) {
    SCOPED_TRACE(before_first_attempt ? "kicked before the first attempt" : "kicked while the path is up");
    QuicHarness h(quic_options(), t);
    RelayLink link = h.link_harness.connect();
    if (before_first_attempt) quic_of(link).kick.notify();  // as the join command does, before the welcome
    expect_event<WelcomeEvent>(link);
    ASSERT_TRUE(eventually([&] { return path_up(link); }));
    if (!before_first_attempt) quic_of(link).kick.notify();
    ASSERT_TRUE(eventually([&] { return !quic_of(link).kick.pending(); }));
    h.quic.set_silent(true);
    ASSERT_TRUE(eventually([&] { return quic_of(link).fallbacks.load() == 1; }));
    h.quic.set_silent(false);
    // A wait is a lower bound whatever the load: no attempt comes sooner.
    const auto lost_seen = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - lost_seen < 1000ms) {
      ASSERT_EQ(quic_of(link).attempts.load(), 1u);
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(eventually([&] { return path_up(link); }, 10s));
    EXPECT_EQ(quic_of(link).attempts.load(), 2u);
    leave_and_wait(link);
  }
}

TEST(QuicPathTest, TurningThePathOffEndsItPromptlyAndOnAgainStartsAtOnce) {
  QuicHarness h;
  RelayLink link = h.connect();
  ASSERT_TRUE(eventually([&] { return path_up(link); }));
  quic_of(link).enabled.store(false);
  quic_of(link).kick.notify();
  ASSERT_TRUE(eventually([&] { return !path_up(link); }, 1s));
  EXPECT_TRUE(eventually([&] { return quic_status_text(quic_of(link)) == kQuicStatusWebSocketOnly; }));
  EXPECT_EQ(quic_of(link).fallbacks.load(), 1u);
  EXPECT_TRUE(h.quic.wait_until([&] { return h.quic.connection(0).closed; }));
  quic_of(link).enabled.store(true);
  quic_of(link).kick.notify();
  EXPECT_TRUE(eventually([&] { return path_up(link); }, 3s));
  EXPECT_EQ(quic_of(link).attempts.load(), 2u);
  leave_and_wait(link);
}

TEST(QuicPathTest, NackIsAnsweredOnceFromTheSendHistory) {
  QuicHarness h;
  RelayLink link = h.connect();
  ASSERT_TRUE(eventually([&] { return path_up(link); }));
  const auto fragments = screen_fragments(77, 3000);
  ASSERT_EQ(fragments.size(), 3u);
  for (const Bytes& f : fragments) relay_send(link, SendClass::kVideo, f);
  ASSERT_TRUE(h.quic.wait_until([&] { return h.quic.connection(0).datagrams.size() >= 3; }));

  const uint16_t missing[] = {1};
  const Bytes nack = records::proto_encode_nack(101, 77, missing);
  h.quic.send_datagram(0, nack, 2);  // the session sends every NACK twice
  auto copies_of_1 = [&] {
    size_t n = 0;
    for (const Bytes& d : h.quic.connection(0).datagrams) n += d == fragments[1];
    return n;
  };
  ASSERT_TRUE(h.quic.wait_until([&] { return copies_of_1() == 2; }));
  // Datagrams are read in order: once the one after both copies arrives, both were answered.
  h.quic.send_datagram(0, media(records::MediaKind::kVoice, 40));
  expect_event<MediaEvent>(link);
  EXPECT_EQ(quic_of(link).nack_rx.load(), 1u);
  EXPECT_EQ(quic_of(link).resent.load(), 1u);
  // Resends leave before queued media: once this voice is in, every resend is.
  const Bytes last = media(records::MediaKind::kVoice, 40, 0x77);
  relay_send(link, SendClass::kVoice, last);
  ASSERT_TRUE(h.quic.wait_until([&] {
    const auto got = h.quic.connection(0).datagrams;
    return std::find(got.begin(), got.end(), last) != got.end();
  }));
  EXPECT_EQ(copies_of_1(), 2u);
  leave_and_wait(link);
}

TEST(QuicPathTest, FeedbackIsKeptFromTheOwnerAndOtherDatagramsDelivered) {
  QuicHarness h;
  RelayLink link = h.connect();
  ASSERT_TRUE(eventually([&] { return path_up(link); }));
  h.quic.send_datagram(0, records::proto_encode_kf_request(5));
  h.quic.send_datagram(0, media(records::MediaKind::kFeedback, 20));  // header only: not feedback
  const auto e = expect_event<MediaEvent>(link);
  EXPECT_EQ(e.bytes, media(records::MediaKind::kFeedback, 20));
  // The key-picture request came first: had it been passed on, it would have been the first event.
  EXPECT_FALSE(link.events->try_receive().has_value());
  leave_and_wait(link);
}

TEST(QuicPathTest, PathStatisticsMoveUnderLoss) {
  QuicHarness h;
  h.quic.set_report(30, 45, 0xFFFF);
  RelayLink link = h.connect();
  ASSERT_TRUE(eventually([&] { return path_up(link); }));
  QuicPathState& q = quic_of(link);
  EXPECT_TRUE(eventually([&] { return q.down_loss_pm.load() == 30; }));
  EXPECT_EQ(q.room_loss_pm.load(), 45);
  EXPECT_EQ(q.up_loss_pm.load(), -1);

  h.quic.set_packet_loss_every(4);
  for (int i = 0; i < 300; ++i) {
    relay_send(link, SendClass::kVoice, media(records::MediaKind::kVoice, 200, uint8_t(i)));
    if (i % 10 == 0) std::this_thread::sleep_for(5ms);  // stays below the voice queue's bound
  }
  EXPECT_TRUE(eventually([&] {
    quic_update_path_stats(q);
    return q.own_loss_pm.load() > 0;
  }));
  EXPECT_GT(q.last_sent_packets.load(), 24u);
  leave_and_wait(link);
}


// A sharer and a viewer on one relay: the relay loses two fragments of a key
// picture on the way, and the viewer rebuilds it from the parity alone.
TEST(QuicPathTest, PictureWithParityCrossesALossyPathWithoutResends) {
  QuicHarness h;
  RelayLink sharer = h.connect("cid-1");
  RelayLink viewer = h.connect("cid-2");
  ASSERT_TRUE(eventually([&] { return path_up(sharer) && path_up(viewer); }));
  ASSERT_TRUE(h.quic.wait_until([&] {
    return h.quic.connection_count() == 2 && h.quic.connection(0).accepted && h.quic.connection(1).accepted;
  }));

  Bytes picture(5000);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t(i * 131 + 7);
  uint32_t seq = 0, parity_seq = 0;
  const auto fragments = records::proto_fragment_encode(records::MediaKind::kScreenVideo, picture, 9,
                                                        records::kFlagKeyframe, 1280, 720, 1, seq, 42,
                                                        records::kQuicChunk);
  ASSERT_EQ(fragments.size(), 5u);
  const std::vector<ByteSpan> spans(fragments.begin(), fragments.end());
  const auto parity = records::fec_encode_parity(spans, 2, parity_seq);
  ASSERT_EQ(parity.size(), 2u);
  h.quic.set_drop([&](ByteSpan d) { return Bytes(d.begin(), d.end()) == fragments[1] ||
                                           Bytes(d.begin(), d.end()) == fragments[3]; });

  for (const Bytes& f : fragments) relay_send(sharer, SendClass::kVideo, f);
  for (const Bytes& m : parity) relay_send(sharer, SendClass::kVideo, m);

  // The viewer takes screen media only from the host, named by the relay.
  const uint32_t host = h.link_harness.relay.connection(0).member_id;
  ASSERT_NE(host, 0u);
  records::VideoReassembler r;
  const Clock::TimePoint now{};
  std::vector<records::CompletedPicture> done;
  size_t num_fragments = 0, num_parity = 0;
  while (done.empty()) {
    auto e = viewer.events->receive_for(5s);
    ASSERT_TRUE(e) << "picture not rebuilt; fragments " << num_fragments << ", parity " << num_parity;
    auto* m = std::get_if<MediaEvent>(&*e);
    if (!m) continue;
    const auto head = records::media_header_parse(m->bytes);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->peer, host);
    if (head->peer != host) continue;
    if (head->kind == records::MediaKind::kScreenVideo) {
      const auto f = records::video_fragment_parse(m->bytes);
      ASSERT_TRUE(f);
      ++num_fragments;
      done = records::video_rx_fragment(r, f->media, f->video, f->payload, now);
    } else if (head->kind == records::MediaKind::kParity) {
      const auto p = records::parity_message_read(records::media_body(m->bytes));
      ASSERT_TRUE(p);
      ++num_parity;
      done = records::video_rx_parity(r, *head, p->video, p->params, p->shard, now);
    }
  }
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].data, picture);
  EXPECT_TRUE(done[0].repaired);
  EXPECT_EQ(num_fragments, 3u);
  EXPECT_EQ(quic_of(sharer).nack_rx.load(), 0u);
  EXPECT_EQ(quic_of(sharer).resent.load(), 0u);
  leave_and_wait(viewer);
  leave_and_wait(sharer);
}

// One client connection from `local_port` (0: any; the port taken is
// written back), run on the test's thread until its handshake ends or 3 s
// pass, then closed as the media path closes it. Whether the handshake came through.
bool handshake_from_port(const testing::TestCa& ca, uint16_t relay_port, uint16_t& local_port) {
  namespace asio = boost::asio;
  using udp = asio::ip::udp;
  asio::io_context io;
  udp::socket socket(io, udp::endpoint(asio::ip::address_v4::loopback(), local_port));
  local_port = socket.local_endpoint().port();
  QuicTlsConfig tls;
  tls.server_name = "relay1.hv.test";
  tls.trusted_ca_pem = ca.ca_pem();
  auto conn = QuicConn::client(io.get_executor(), tls, QuicSettings{}, socket.local_endpoint(),
                               udp::endpoint(asio::ip::address_v4::loopback(), relay_port),
                               [&socket](const udp::endpoint& to, ByteSpan packet) {
                                 boost::system::error_code ec;
                                 socket.send_to(asio::buffer(packet.data(), packet.size()), to, 0, ec);
                               });
  if (!conn) {
    ADD_FAILURE() << conn.error();
    return false;
  }
  std::array<uint8_t, 65536> buffer;
  udp::endpoint from;
  std::function<void()> receive = [&] {
    socket.async_receive_from(asio::buffer(buffer), from, [&](boost::system::error_code ec, size_t n) {
      if (ec) return;
      (*conn)->on_packet(from, ByteSpan(buffer.data(), n));
      receive();
    });
  };
  receive();
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  while (!(*conn)->handshake_done() && !(*conn)->closed() && std::chrono::steady_clock::now() < deadline) {
    io.run_for(10ms);
  }
  const bool done = (*conn)->handshake_done();
  (*conn)->close(0, "bye");
  return done;
}

// A client's next connection may come from the port its last one used; the
// relay side serves it as new, not as the ended one (whose packets it drops).
TEST(QuicPathTest, AConnectionFromThePortOfAnEndedOneIsAnswered) {
  testing::TestCa ca;
  QuicRelayDouble quic(ca, quic_options());
  uint16_t port = 0;
  ASSERT_TRUE(handshake_from_port(ca, quic.port(), port));
  ASSERT_TRUE(quic.wait_until([&] { return quic.connection(0).closed; }));
  EXPECT_TRUE(handshake_from_port(ca, quic.port(), port));
  EXPECT_EQ(quic.connection_count(), 2u);
}

// A member whose QUIC path is down hears the ones on it: the relay side
// forwards their datagrams over its WebSocket, feedback excepted, and never
// doubles them to a member on QUIC.
TEST(QuicPathTest, DatagramsReachAMemberWithoutAPathOverItsWebSocket) {
  QuicHarness h(quic_options(), quic_timings(), /*to_websocket=*/true);
  RelayLink on_quic = h.connect("cid-1");
  RelayLink also_on_quic = h.connect("cid-2");
  ASSERT_TRUE(eventually([&] { return path_up(on_quic) && path_up(also_on_quic); }));
  h.link_harness.tickets->set_quic_address(std::nullopt);
  RelayLink on_websocket = h.connect("cid-3");
  testing::RelayDouble& ws = h.link_harness.relay;
  const uint32_t talker = ws.connection(0).member_id;

  relay_send(on_quic, SendClass::kVoice, media(records::MediaKind::kVoice, 120, 0x11));
  Bytes feedback = media(records::MediaKind::kFeedback, 40, 0x22);
  quic_send_datagram(quic_of(on_quic), feedback);
  relay_send(on_quic, SendClass::kVoice, media(records::MediaKind::kVoice, 120, 0x33));

  // The fill byte of each media message, in order, until a quiet 300 ms after the last voice.
  std::vector<uint8_t> heard;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    const bool all_voice = std::ranges::count(heard, 0x33) > 0;
    auto e = on_websocket.events->receive_for(all_voice ? 300ms : 5s);
    if (!e) break;
    auto* m = std::get_if<MediaEvent>(&*e);
    if (!m) continue;
    const auto head = records::media_header_parse(m->bytes);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->peer, talker);
    heard.push_back(m->bytes.back());
  }
  EXPECT_EQ(heard, (std::vector<uint8_t>{0x11, 0x33}));
  EXPECT_EQ(ws.binary_count(0), 0u) << "the voice took the WebSocket";
  // The other member on QUIC took both once, as datagrams only.
  size_t voice_on_quic = 0;
  while (auto e = also_on_quic.events->receive_for(300ms)) {
    if (auto* m = std::get_if<MediaEvent>(&*e)) voice_on_quic += m->bytes.back() != 0x22;
  }
  EXPECT_EQ(voice_on_quic, 2u);
  leave_and_wait(on_websocket);
  leave_and_wait(also_on_quic);
  leave_and_wait(on_quic);
}

}  // namespace
}  // namespace hv::relay
