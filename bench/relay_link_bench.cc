// Relay links through the relay double on loopback TLS: messages a second
// from one member to another, and the delay of voice from relay_send to the
// relay while screen video fills the pacing budget.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "base/byte_reader.h"
#include "base/media_clock.h"
#include "bench/every_core_busy.h"
#include "desktop/records/media_header.h"
#include "desktop/relay/relay.h"
#include "platform/realtime/thread_priority.h"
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

// Run and run-queue time of the relay run time's thread ("hv-net"), from the
// kernel's scheduler statistics: the work the links did, and how long the
// thread waited for a processor on this machine, which may be busy.
struct NetThreadTimes {
  uint64_t run_ns = 0;
  uint64_t wait_ns = 0;
  uint64_t slices = 0;
};

NetThreadTimes net_thread_times() {
  NetThreadTimes t;
  for (pid_t tid : bench::tasks_named("hv-net")) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    uint64_t run = 0, wait = 0, slices = 0;
    if (stat >> run >> wait >> slices) {
      t.run_ns += run;
      t.wait_ns += wait;
      t.slices += slices;
    }
  }
  return t;
}

// Members in a room of the relay double, each on its own link of one run time.
struct Room {
  explicit Room(int members)
      : relay(ca),
        runtime(SystemClock::instance(), SystemRandom::instance(), testing::relay_test_net(relay.port(), ca.ca_pem())),
        tickets(std::make_shared<testing::ScriptedTicketSource>(
            RelayTicket{testing::test_relay_url(), "bench-token"})) {
    for (int i = 0; i < members; ++i) {
      links.push_back(relay_connect(runtime, tickets, std::string(1, char('a' + i)), "", ""));
      wait_welcome(links.back());
    }
  }
  ~Room() {
    for (const auto& l : links) relay_leave(l);
    for (const auto& l : links) drain_until_end(l);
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
  std::vector<RelayLink> links;
};

void BM_LoopbackMessages(benchmark::State& state) {
  Room room(2);
  const RelayLink& a = room.links[0];
  const RelayLink& b = room.links[1];
  constexpr int kBatch = 5000;
  constexpr int kWindow = 40;  // below the audio queue's bound of 50, so nothing is dropped
  int64_t received = 0;
  for (auto _ : state) {
    int sent = 0, got = 0;
    while (got < kBatch) {
      if (sent < kBatch && sent - got < kWindow) {
        relay_send(a, SendClass::kAudio, media(records::MediaKind::kSharedSound, 400));
        ++sent;
        continue;
      }
      auto e = b.events->receive_for(2s);
      if (!e) break;
      if (std::holds_alternative<MediaEvent>(*e)) ++got;
    }
    received += got;
  }
  state.SetItemsProcessed(received);
}
BENCHMARK(BM_LoopbackMessages)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

double at_fraction(const std::vector<double>& sorted, double q) {
  return sorted[std::min(sorted.size() - 1, size_t(double(sorted.size()) * q))];
}

// Voice delay: from relay_send to the voice message's arrival at the relay
// (one loopback TLS hop), alone (fragment_len 0) or while screen video
// fragments of that many bytes are offered faster than the pace allows. One
// member: the relay double forwards nothing, so the figures are the sender's.
// The voice is sent from a thread raised as a device callback is, since the
// voice step runs in one.
void voice_delay(benchmark::State& state, size_t fragment_len, bool every_core_busy) {
  Room room(1);
  std::optional<bench::EveryCoreBusy> load;
  if (every_core_busy) {
    bench::raise_relay_double();
    load.emplace();
  }
  const RelayLink& link = room.links[0];
  link.state->pace_bps = 8'000'000;  // 1 MB/s of video
  const NetThreadTimes before = net_thread_times();
  for (auto _ : state) {
    std::atomic<bool> run{true};
    // 60,000 bytes of fragments every 50 ms: 1.2 MB/s, more than the pace allows.
    std::thread video([&] {
      const size_t per_round = fragment_len ? std::max<size_t>(1, 60000 / fragment_len) : 0;
      while (run && fragment_len) {
        for (size_t f = 0; f < per_round; ++f) {
          relay_send(link, SendClass::kVideo, media(records::MediaKind::kScreenVideo, fragment_len));
        }
        std::this_thread::sleep_for(50ms);
      }
    });
    std::thread voice([&] {
      platform::raise_current_thread(platform::PriorityRole::kAudio);
      for (int i = 0; i < 200; ++i) {
        relay_send(link, SendClass::kVoice, media(records::MediaKind::kVoice, 120));
        std::this_thread::sleep_for(20ms);
      }
    });
    voice.join();
    std::this_thread::sleep_for(200ms);
    run = false;
    video.join();
  }
  const NetThreadTimes after = net_thread_times();
  const auto rec = room.relay.connection(0);
  // Arrival at the relay's socket (the kernel's receive time) and, beside it,
  // when the double's own thread read the message.
  std::vector<double> delays_ms, read_delays_ms;
  for (size_t i = 0; i < rec.binaries.size(); ++i) {
    const auto h = records::media_header_parse(rec.binaries[i]);
    if (!h || h->kind != records::MediaKind::kVoice) continue;
    delays_ms.push_back(double(int64_t(rec.binary_wire_us[i] - h->sent_us)) / 1000.0);
    read_delays_ms.push_back(double(rec.binary_arrival_us[i] - h->sent_us) / 1000.0);
  }
  std::sort(delays_ms.begin(), delays_ms.end());
  std::sort(read_delays_ms.begin(), read_delays_ms.end());
  if (!delays_ms.empty()) {
    state.counters["voice_p50_ms"] = at_fraction(delays_ms, 0.50);
    state.counters["voice_p99_ms"] = at_fraction(delays_ms, 0.99);
    state.counters["voice_max_ms"] = delays_ms.back();
    // The same in µs, for the check's absolute rows.
    state.counters["voice_p99_us"] = at_fraction(delays_ms, 0.99) * 1000.0;
    state.counters["voice_max_us"] = delays_ms.back() * 1000.0;
    state.counters["read_p99_ms"] = at_fraction(read_delays_ms, 0.99);
    state.counters["read_max_ms"] = read_delays_ms.back();
  }
  state.counters["voice_received"] = double(delays_ms.size());
  state.counters["video_up_bytes"] = double(link.state->stats.up_bytes[size_t(TrafficClass::kVideo)]);
  // The network thread's work per message written, and its mean wait for a
  // processor each time it became runnable.
  if (!rec.binaries.empty()) {
    state.counters["net_cpu_us_per_msg"] =
        double(after.run_ns - before.run_ns) / 1000.0 / double(rec.binaries.size());
  }
  if (after.slices > before.slices) {
    state.counters["net_runq_wait_us"] =
        double(after.wait_ns - before.wait_ns) / 1000.0 / double(after.slices - before.slices);
  }
}

void BM_VoiceDelayUnderPacedVideo(benchmark::State& state) { voice_delay(state, size_t(state.range(0)), false); }
BENCHMARK(BM_VoiceDelayUnderPacedVideo)
    ->Arg(0)
    ->Arg(1200)
    ->Arg(8228)  // a fragment of 8,192 bytes, as screen video is cut when only the WebSocket carries it
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->DisplayAggregatesOnly(true);

// The same with every core kept busy by the benchmark's own load.
void BM_VoiceDelayWithEveryCoreBusy(benchmark::State& state) { voice_delay(state, size_t(state.range(0)), true); }
BENCHMARK(BM_VoiceDelayWithEveryCoreBusy)
    ->Arg(0)
    ->Arg(8228)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
}  // namespace hv::relay

BENCHMARK_MAIN();
