// relay_send and relay_dequeue of one link's queues, with several producer
// threads queuing while one writer takes messages out.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

#include "desktop/relay/relay.h"

namespace hv::relay {
namespace {

RelayRuntime& runtime() {
  static RelayRuntime rt(SystemClock::instance(), SystemRandom::instance(), NetEnvironment{});
  return rt;
}

// A link handle without tasks: only its queues are used.
RelayLink idle_link() {
  return RelayLink{std::make_shared<LinkState>(runtime(), quic_state_new(true)), nullptr, nullptr};
}

void BM_RelaySend(benchmark::State& state) {
  RelayLink link = idle_link();
  const Bytes payload(160, 0x4D);
  for (auto _ : state) {
    relay_send(link, SendClass::kVoice, payload);  // the bounded queue drops the oldest
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RelaySend);

void BM_RelaySendDequeue(benchmark::State& state) {
  const int producers = int(state.range(0));
  constexpr int kPerProducer = 20000;
  const Bytes payload(160, 0x4D);
  int64_t total = 0;
  for (auto _ : state) {
    RelayLink link = idle_link();
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
      threads.emplace_back([&, p] {
        while (!go.load()) {
        }
        for (int i = 0; i < kPerProducer; ++i) {
          relay_send(link, (i + p) % 2 ? SendClass::kControl : SendClass::kData, payload);
        }
      });
    }
    go = true;
    int64_t taken = 0;
    const int64_t want = int64_t(producers) * kPerProducer;
    // Data is bounded at 64: count what the queues still hand out once producers are done.
    std::atomic<int> done{0};
    std::thread joiner([&] {
      for (auto& t : threads) t.join();
      done = 1;
    });
    for (;;) {
      if (relay_dequeue(link, Writer::kWebSocket, true)) {
        ++taken;
      } else if (done.load()) {
        if (!relay_dequeue(link, Writer::kWebSocket, true)) break;
        ++taken;
      }
    }
    joiner.join();
    total += want;
    benchmark::DoNotOptimize(taken);
  }
  state.SetItemsProcessed(total);
}
BENCHMARK(BM_RelaySendDequeue)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace hv::relay

BENCHMARK_MAIN();
