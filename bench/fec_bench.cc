// Erasure-code speed for one picture: encode (all parity) and decode (as many
// data shards lost as there is parity), typical and worst case. Bytes counted
// are the picture's data shards (n x S); a iteration is one picture.
#include <benchmark/benchmark.h>

#include <optional>
#include <vector>

#include "desktop/relay/fec/fec.h"
#include "desktop/relay/fec/rs_codec.h"

namespace {

using hv::Bytes;
using hv::ByteSpan;

std::vector<Bytes> shards(size_t n, size_t len) {
  std::vector<Bytes> out(n, Bytes(len));
  uint32_t x = 12345;
  for (Bytes& s : out)
    for (uint8_t& b : s) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
  return out;
}

void args(benchmark::internal::Benchmark* b) {
  for (int k : {4, 10}) b->Args({37, k, 1100});
  b->Args({512, 256, 8194});
  b->Unit(benchmark::kMicrosecond);
}

void BM_Encode(benchmark::State& state) {
  const size_t n = state.range(0), k = state.range(1), len = state.range(2);
  const auto data = shards(n, len);
  const std::vector<ByteSpan> in(data.begin(), data.end());
  for (auto _ : state) benchmark::DoNotOptimize(hv::fec::rs_encode(in, k));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n * len));
}
BENCHMARK(BM_Encode)->Apply(args);

void BM_Decode(benchmark::State& state) {
  const size_t n = state.range(0), k = state.range(1), len = state.range(2);
  const auto data = shards(n, len);
  const std::vector<ByteSpan> in(data.begin(), data.end());
  const auto parity = hv::fec::rs_encode(in, k);
  std::vector<const uint8_t*> d(n), p(k);
  std::vector<Bytes> restored(n, Bytes(len));
  std::vector<uint8_t*> out(n);
  for (size_t i = 0; i < n; ++i) {
    d[i] = i % (n / k) == 0 && i / (n / k) < k ? nullptr : data[i].data();  // k data shards lost, spread out
    out[i] = restored[i].data();
  }
  for (size_t i = 0; i < k; ++i) p[i] = parity[i].data();
  const hv::fec::Kernels& kernels = hv::fec::best_kernels();
  for (auto _ : state) benchmark::DoNotOptimize(hv::fec::rs_decode_shards(kernels, d, p, out, len));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n * len));
  state.SetLabel(kernels.name);
}
BENCHMARK(BM_Decode)->Apply(args);

}  // namespace

BENCHMARK_MAIN();
