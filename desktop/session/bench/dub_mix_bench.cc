// One 20 ms dub block mixed from a queue of three clips, beside a plain
// gain-and-copy of the same 960 samples.
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "desktop/session/dub_queue.h"

namespace hv::session {
namespace {

constexpr size_t kClipLen = 48000 * 6;  // 6 s: a refill every 300 blocks

void fill(DubQueue& q) {
  for (uint32_t m = 1; m <= 3; ++m) dub_push(q, m, std::vector<float>(kClipLen, 0.01f * m), 0.8f);
}

void BM_DubMixBlockThreeClips(benchmark::State& state) {
  DubQueue q;
  fill(q);
  std::array<float, kDubBlockLen> block{};
  size_t blocks = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(dub_mix_block(q, block));
    benchmark::ClobberMemory();
    if (++blocks == kClipLen / kDubBlockLen - 1) {  // before the first clip ends: three stay queued
      state.PauseTiming();
      dub_clear(q);
      fill(q);
      blocks = 0;
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_DubMixBlockThreeClips);

void BM_GainAndCopy(benchmark::State& state) {
  const std::vector<float> clip(kClipLen, 0.01f);
  std::array<float, kDubBlockLen> block{};
  size_t pos = 0;
  for (auto _ : state) {
    const float gain = 0.8f;
    for (size_t i = 0; i < kDubBlockLen; ++i) block[i] = clip[pos + i] * gain;
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
    pos = pos + 2 * kDubBlockLen > clip.size() ? 0 : pos + kDubBlockLen;
  }
}
BENCHMARK(BM_GainAndCopy);

}  // namespace
}  // namespace hv::session

BENCHMARK_MAIN();
