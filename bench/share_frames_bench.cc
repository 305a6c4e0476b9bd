// The own screen share's frame consumer on 1920 × 1080 BGRA pictures: the
// one copy handed on and a preview every 30th picture, beside one memcpy of
// the picture. An iteration is one picture.
#include <benchmark/benchmark.h>

#include <cstring>

#include "desktop/bridge/share_frames.h"

namespace {

constexpr uint32_t kW = 1920, kH = 1080;
constexpr size_t kStride = size_t(kW) * 4;

hv::Bytes test_picture() {
  hv::Bytes p(kStride * kH);
  for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(i * 31);
  return p;
}

void BM_FrameConsumer(benchmark::State& state) {
  const hv::Bytes picture = test_picture();
  auto previews = std::make_shared<hv::bridge::PreviewSlot>();
  auto consume = hv::bridge::share_frame_consumer(previews, [](hv::Bytes pixels, uint32_t, uint32_t, uint32_t) {
    benchmark::DoNotOptimize(pixels.data());
  });
  for (auto _ : state) consume(picture, kW, kH, uint32_t(kStride));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(picture.size()));
}
BENCHMARK(BM_FrameConsumer);

void BM_MemcpyPicture(benchmark::State& state) {
  const hv::Bytes picture = test_picture();
  for (auto _ : state) {
    // The same allocation the consumer makes for its copy.
    hv::Bytes copy(picture.size());
    std::memcpy(copy.data(), picture.data(), picture.size());
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(picture.size()));
}
BENCHMARK(BM_MemcpyPicture);

void BM_Preview(benchmark::State& state) {
  const hv::Bytes picture = test_picture();
  for (auto _ : state) benchmark::DoNotOptimize(hv::bridge::share_preview_make(picture, kW, kH, kStride));
}
BENCHMARK(BM_Preview);

}  // namespace

BENCHMARK_MAIN();
