// The QUIC media path on loopback: datagrams a second from a relay link to
// the QUIC relay double, and the time from a NACK leaving the relay to the
// resent fragment arriving back.
#include <benchmark/benchmark.h>

#include <chrono>

#include "desktop/records/feedback.h"
#include "desktop/records/media_header.h"
#include "desktop/records/video_fragment.h"
#include "desktop/relay/relay.h"
#include "testing/relay/quic/quic_relay_double.h"
#include "testing/relay/relay_double.h"
#include "testing/relay/relay_test_net.h"
#include "testing/relay/scripted_ticket_source.h"
#include "testing/relay/test_ca.h"

namespace hv::relay {
namespace {

using namespace std::chrono_literals;

// Sets up a relay double, a QUIC double and one link to both, then times two things over that
// link. The throughput run sends bursts of voice and waits until the QUIC double has counted them.
// The repair run sends one picture fragment, has the double ask for it again and times its return.
// Both follow progress through datagram_count(0), and both stop at once if the path is not up.
struct QuicRoom {
  QuicRoom()
      : relay(ca),
        quic(ca, options(relay.port())),
        runtime(SystemClock::instance(), SystemRandom::instance(), testing::relay_test_net(relay.port(), ca.ca_pem())),
        tickets(std::make_shared<testing::ScriptedTicketSource>(
            RelayTicket{testing::test_relay_url(), "bench-token"})) {
    // The address has to be in the ticket source before relay_connect is handed that source.
    tickets->set_quic_address(std::string("relay1.hv.test:443"));
    link = relay_connect(runtime, tickets, "a", "", "");
    while (auto e = link.events->receive_for(10s)) {
      if (std::holds_alternative<WelcomeEvent>(*e)) break;
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The welcome alone does not show that the QUIC path works, so path_up is polled for at most
    // 10 s. The constantly false predicate makes wait_until a 10 ms pause. A timeout is left for
    // the benchmarks to notice.
    while (!link.state->quic->path_up.load() && std::chrono::steady_clock::now() < deadline) {
      quic.wait_until([] { return false; }, 10ms);
    }
  }
  ~QuicRoom() {
    relay_leave(link);
    // The run time and both doubles are destroyed right after this body, so it first waits for the
    // link's end, or for 10 s without an event.
    while (auto e = link.events->receive_for(10s)) {
      if (std::holds_alternative<EndedEvent>(*e)) return;
    }
  }
  static testing::QuicRelayDoubleOptions options(uint16_t port) {
    testing::QuicRelayDoubleOptions o;
    o.port = port;
    return o;
  }

  // Construction follows this order: both doubles take ca, and quic and runtime need relay's port.
  testing::TestCa ca;
  testing::RelayDouble relay;
  testing::QuicRelayDouble quic;
  RelayRuntime runtime;
  std::shared_ptr<testing::ScriptedTicketSource> tickets;
  RelayLink link;
};

Bytes voice(size_t len) {
  Bytes out;
  records::media_header_write({0, 0, 0, records::MediaKind::kVoice, 0}, out);
  out.resize(len, 0x55);
  return out;
}

// Voice messages of 1,000 bytes in bursts of 40 (below the voice queue's bound).
void BM_QuicDatagramsPerSecond(benchmark::State& state) {
  QuicRoom room;
  if (!room.link.state->quic->path_up.load()) {
    state.SkipWithError("the QUIC path did not come up");
    return;
  }
  const Bytes message = voice(1000);
  size_t sent = 0;
  for (auto _ : state) {
    for (int i = 0; i < 40; ++i) relay_send(room.link, SendClass::kVoice, message);
    sent += 40;
    // The count is cumulative, so the targets run 40, 80, 120. Waiting here keeps a new burst from
    // piling onto the last one in the bounded queue.
    if (!room.quic.wait_until([&] { return room.quic.datagram_count(0) >= sent; }, 5s)) {
      state.SkipWithError("datagrams lost on loopback");
      return;
    }
  }
  state.SetItemsProcessed(int64_t(sent));
  state.SetBytesProcessed(int64_t(sent * message.size()));
}
BENCHMARK(BM_QuicDatagramsPerSecond)->UseRealTime()->Unit(benchmark::kMillisecond);

// From the relay's NACK to the resent fragment back at the relay.
void BM_QuicNackToResend(benchmark::State& state) {
  QuicRoom room;
  if (!room.link.state->quic->path_up.load()) {
    state.SkipWithError("the QUIC path did not come up");
    return;
  }
  uint32_t frame_id = 1;
  for (auto _ : state) {
    Bytes picture(800, 0x11);
    uint32_t seq = 0;
    auto fragments = records::proto_fragment_encode(records::MediaKind::kScreenVideo, picture, frame_id, 0,
                                                    16, 16, 1, seq, 0, records::kQuicChunk);
    const size_t before = room.quic.datagram_count(0);
    relay_send(room.link, SendClass::kVideo, fragments[0]);
    room.quic.wait_until([&] { return room.quic.datagram_count(0) > before; }, 5s);
    const uint16_t missing[] = {0};
    const Bytes nack = records::proto_encode_nack(101, frame_id, missing);
    const auto start = std::chrono::steady_clock::now();
    room.quic.send_datagram(0, nack);
    // The original fragment already counted once, so this needs a second datagram: from before =
    // 10, the original gives 11 and the resend 12.
    const bool ok = room.quic.wait_until([&] { return room.quic.datagram_count(0) > before + 1; }, 5s);
    const auto end = std::chrono::steady_clock::now();
    if (!ok) {
      state.SkipWithError("no resend");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    ++frame_id;
  }
}
BENCHMARK(BM_QuicNackToResend)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace hv::relay

BENCHMARK_MAIN();
