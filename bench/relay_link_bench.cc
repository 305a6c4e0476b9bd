// Two relay links through the relay double on loopback TLS: messages a
// second from one member to the other, and the queueing delay of voice while
// screen video fills the pacing budget.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "base/byte_reader.h"
#include "base/media_clock.h"
#include "desktop/records/media_header.h"
#include "desktop/relay/relay.h"
#include "testing/relay/relay_double.h"
#include "testing/relay/relay_test_net.h"
#include "testing/relay/scripted_ticket_source.h"
#include "testing/relay/test_ca.h"

namespace hv::relay {
namespace {

using namespace std::chrono_literals;

Bytes media(records::MediaKind kind, size_t len) {
  Bytes out;
  records::media_header_write({media_clock_us(), 0, 0, kind, 0}, out);
  out.resize(std::max(len, out.size()), 0);
  return out;
}

struct Room {
  Room()
      : relay(ca),
        runtime(SystemClock::instance(), SystemRandom::instance(), testing::relay_test_net(relay.port(), ca.ca_pem())),
        tickets(std::make_shared<testing::ScriptedTicketSource>(
            RelayTicket{testing::test_relay_url(), "bench-token"})),
        a(relay_connect(runtime, tickets, "a", "", "")),
        b(relay_connect(runtime, tickets, "b", "", "")) {
    wait_welcome(a);
    wait_welcome(b);
  }
  ~Room() {
    relay_leave(a);
    relay_leave(b);
    drain_until_end(a);
    drain_until_end(b);
  }
  static void wait_welcome(const RelayLink& l) {
    while (auto e = l.events->receive_for(10s)) {
      if (std::holds_alternative<WelcomeEvent>(*e)) return;
    }
  }
  static void drain_until_end(const RelayLink& l) {
    while (auto e = l.events->receive_for(10s)) {
      if (std::holds_alternative<EndedEvent>(*e)) return;
    }
  }
  testing::TestCa ca;
  testing::RelayDouble relay;
  RelayRuntime runtime;
  std::shared_ptr<testing::ScriptedTicketSource> tickets;
  RelayLink a, b;
};

void BM_LoopbackMessages(benchmark::State& state) {
  Room room;
  constexpr int kBatch = 5000;
  constexpr int kWindow = 40;  // below the audio queue's bound of 50, so nothing is dropped
  int64_t received = 0;
  for (auto _ : state) {
    int sent = 0, got = 0;
    while (got < kBatch) {
      if (sent < kBatch && sent - got < kWindow) {
        relay_send(room.a, SendClass::kAudio, media(records::MediaKind::kSharedSound, 400));
        ++sent;
        continue;
      }
      auto e = room.b.events->receive_for(2s);
      if (!e) break;
      if (std::holds_alternative<MediaEvent>(*e)) ++got;
    }
    received += got;
  }
  state.SetItemsProcessed(received);
}
BENCHMARK(BM_LoopbackMessages)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Voice queueing delay: from relay_send to the voice message's arrival at the
// relay (one loopback TLS hop), while screen video offers more than its pace.
void BM_VoiceDelayUnderPacedVideo(benchmark::State& state) {
  const bool with_video = state.range(0) != 0;
  Room room;
  room.a.state->pace_bps = 8'000'000;  // 1 MB/s of video
  for (auto _ : state) {
    std::atomic<bool> run{true};
    // 50 fragments of 1,200 bytes every 50 ms: 1.2 MB/s, more than the pace allows.
    std::thread video([&] {
      while (run && with_video) {
        for (int f = 0; f < 50; ++f) {
          relay_send(room.a, SendClass::kVideo, media(records::MediaKind::kScreenVideo, 1200));
        }
        std::this_thread::sleep_for(50ms);
      }
    });
    for (int i = 0; i < 200; ++i) {
      relay_send(room.a, SendClass::kVoice, media(records::MediaKind::kVoice, 120));
      std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(200ms);
    run = false;
    video.join();
  }
  const auto rec = room.relay.connection(0);
  std::vector<double> delays_ms;
  for (size_t i = 0; i < rec.binaries.size(); ++i) {
    const auto h = records::media_header_parse(rec.binaries[i]);
    if (!h || h->kind != records::MediaKind::kVoice) continue;
    delays_ms.push_back(double(rec.binary_arrival_us[i] - h->sent_us) / 1000.0);
  }
  std::sort(delays_ms.begin(), delays_ms.end());
  if (!delays_ms.empty()) {
    state.counters["voice_p50_ms"] = delays_ms[delays_ms.size() / 2];
    state.counters["voice_p99_ms"] = delays_ms[std::min(delays_ms.size() - 1, delays_ms.size() * 99 / 100)];
    state.counters["voice_max_ms"] = delays_ms.back();
  }
  state.counters["video_up_bytes"] = double(room.a.state->stats.up_bytes[size_t(TrafficClass::kVideo)]);
  state.counters["voice_received"] = double(delays_ms.size());
}
BENCHMARK(BM_VoiceDelayUnderPacedVideo)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace hv::relay

BENCHMARK_MAIN();
