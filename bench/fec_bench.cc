// Erasure-code speed for one picture: encode (all parity) and decode (as many
// data shards lost as there is parity), typical and worst case. Bytes counted
// are the picture's data shards (n x S); an iteration is one picture.
#include <benchmark/benchmark.h>

#include <optional>
#include <vector>

#include "desktop/fec/fec.h"
#include "desktop/fec/rs_codec.h"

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

// Each size that is not a multiple of 64 bytes beside the nearest one that is.
void args(benchmark::internal::Benchmark* b) {
  for (int len : {1152, 1100}) {
    for (int k : {4, 10}) b->Args({37, k, len});
  }
  for (int len : {8192, 8194}) b->Args({512, 256, len});
  b->Unit(benchmark::kMicrosecond);
}

// The kernel set `kernel_index` of available_kernels(), or the best one.
const hv::fec::Kernels& kernels_at(std::optional<size_t> kernel_index) {
  return kernel_index ? *hv::fec::available_kernels()[*kernel_index] : hv::fec::best_kernels();
}

// Into parity buffers made once, with one work area, as the decode below:
// the figure is the code's, not the allocator's.
void encode(benchmark::State& state, std::optional<size_t> kernel_index) {
  const size_t n = state.range(0), k = state.range(1), len = state.range(2);
  const auto data = shards(n, len);
  std::vector<const uint8_t*> in(n);
  for (size_t i = 0; i < n; ++i) in[i] = data[i].data();
  std::vector<Bytes> parity(k, Bytes(len));
  std::vector<uint8_t*> out(k);
  for (size_t i = 0; i < k; ++i) out[i] = parity[i].data();
  const hv::fec::Kernels& kernels = kernels_at(kernel_index);
  hv::fec::RsWorkspace ws;
  for (auto _ : state) {
    hv::fec::rs_encode_shards(kernels, in, out, len, ws);
    benchmark::DoNotOptimize(parity[0].data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n * len));
  state.SetLabel(kernels.name);
}
void BM_Encode(benchmark::State& state) { encode(state, std::nullopt); }

// The public call, which also allocates the parity shards.
void BM_EncodeAllocating(benchmark::State& state) {
  const size_t n = state.range(0), k = state.range(1), len = state.range(2);
  const auto data = shards(n, len);
  const std::vector<ByteSpan> in(data.begin(), data.end());
  for (auto _ : state) benchmark::DoNotOptimize(hv::fec::rs_encode(in, k));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n * len));
}
BENCHMARK(BM_EncodeAllocating)->Apply(args);
BENCHMARK(BM_Encode)->Apply(args);

void decode(benchmark::State& state, std::optional<size_t> kernel_index) {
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
  const hv::fec::Kernels& kernels = kernels_at(kernel_index);
  hv::fec::RsWorkspace ws;
  for (auto _ : state) benchmark::DoNotOptimize(hv::fec::rs_decode_shards(kernels, d, p, out, len, ws));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n * len));
  state.SetLabel(kernels.name);
}
void BM_Decode(benchmark::State& state) { decode(state, std::nullopt); }
BENCHMARK(BM_Decode)->Apply(args);

// The largest decode from shards that are no longer in any cache, as when
// other work ran since they arrived: the decode cycles through pictures that
// together take more than the shared L3 (32 MiB here).
void BM_DecodeColdShards(benchmark::State& state) {
  const size_t n = state.range(0), k = state.range(1), len = state.range(2);
  constexpr size_t kPictures = 5;
  struct Picture {
    std::vector<Bytes> data, parity, restored;
    std::vector<const uint8_t*> d, p;
    std::vector<uint8_t*> out;
  };
  std::vector<Picture> pictures(kPictures);
  for (Picture& pic : pictures) {
    pic.data = shards(n, len);
    const std::vector<ByteSpan> in(pic.data.begin(), pic.data.end());
    pic.parity = hv::fec::rs_encode(in, k);
    pic.restored.assign(n, Bytes(len));
    for (size_t i = 0; i < n; ++i) {
      pic.d.push_back(i % (n / k) == 0 && i / (n / k) < k ? nullptr : pic.data[i].data());
      pic.out.push_back(pic.restored[i].data());
    }
    for (size_t i = 0; i < k; ++i) pic.p.push_back(pic.parity[i].data());
  }
  hv::fec::RsWorkspace ws;
  size_t next = 0;
  for (auto _ : state) {
    Picture& pic = pictures[next];
    next = (next + 1) % kPictures;
    benchmark::DoNotOptimize(hv::fec::rs_decode_shards(hv::fec::best_kernels(), pic.d, pic.p, pic.out, len, ws));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n * len));
}
BENCHMARK(BM_DecodeColdShards)->Args({512, 256, 8192})->Unit(benchmark::kMicrosecond);

// Every kernel set this processor runs (portable first), on a small and the
// largest code, each with and without a tail.
void per_kernel_set(benchmark::internal::Benchmark* b) {
  for (size_t i = 0; i < hv::fec::available_kernels().size(); ++i) {
    for (int len : {1152, 1100}) b->Args({37, 10, len, static_cast<int64_t>(i)});
    for (int len : {8192, 8194}) b->Args({512, 256, len, static_cast<int64_t>(i)});
  }
  b->Unit(benchmark::kMicrosecond);
}
void BM_EncodePerKernelSet(benchmark::State& state) { encode(state, static_cast<size_t>(state.range(3))); }
void BM_DecodePerKernelSet(benchmark::State& state) { decode(state, static_cast<size_t>(state.range(3))); }
BENCHMARK(BM_EncodePerKernelSet)->Apply(per_kernel_set);
BENCHMARK(BM_DecodePerKernelSet)->Apply(per_kernel_set);

}  // namespace

BENCHMARK_MAIN();
