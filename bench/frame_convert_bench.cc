// Screen conversion, BGRA to I420, at 1080p: unscaled, halved (the box path)
// and to 1280 x 720 (area resampling), each beside libyuv doing the same job
// (ARGBToI420, after ARGBScale with the box filter when scaled). An
// iteration is one picture.
#include <benchmark/benchmark.h>
#include <libyuv/convert.h>
#include <libyuv/scale_argb.h>

#include <random>

#include "desktop/video/frame_convert.h"

namespace {

constexpr int kW = 1920, kH = 1080;

const hv::Bytes& screen() {
  static const hv::Bytes px = [] {
    hv::Bytes b(size_t{kW} * kH * 4);
    std::mt19937 rng(7);
    // Flat areas with edges, as a desktop has, and some noise.
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        uint8_t* p = &b[(size_t{static_cast<size_t>(y)} * kW + x) * 4];
        const uint8_t base = static_cast<uint8_t>(((x / 97) * 40 + (y / 61) * 25) & 0xFF);
        p[0] = base;
        p[1] = static_cast<uint8_t>(base + 60);
        p[2] = static_cast<uint8_t>((x % 7 == 0) ? rng() : base + 120);
        p[3] = 255;
      }
    }
    return b;
  }();
  return px;
}

void BM_Ours(benchmark::State& state) {
  const int tw = static_cast<int>(state.range(0)), th = static_cast<int>(state.range(1));
  hv::video::I420Frame out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(hv::video::video_frame_convert(screen(), kW, kH, kW * 4, tw, th, out));
    benchmark::ClobberMemory();
  }
}

void BM_Libyuv(benchmark::State& state) {
  const int tw = static_cast<int>(state.range(0)), th = static_cast<int>(state.range(1));
  hv::Bytes scaled(size_t{static_cast<size_t>(tw)} * th * 4);
  hv::Bytes y(size_t{static_cast<size_t>(tw)} * th), u(y.size() / 4), v(y.size() / 4);
  for (auto _ : state) {
    const uint8_t* src = screen().data();
    int stride = kW * 4;
    if (tw != kW || th != kH) {
      libyuv::ARGBScale(src, stride, kW, kH, scaled.data(), tw * 4, tw, th, libyuv::kFilterBox);
      src = scaled.data();
      stride = tw * 4;
    }
    libyuv::ARGBToI420(src, stride, y.data(), tw, u.data(), tw / 2, v.data(), tw / 2, tw, th);
    benchmark::ClobberMemory();
  }
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Args({kW, kH})->Args({960, 540})->Args({1280, 720})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Ours)->Apply(sizes);
BENCHMARK(BM_Libyuv)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
