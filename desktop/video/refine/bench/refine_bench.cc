// Tile hashing and refinement building on a 1920 x 1080 screen, each beside
// the library work it wraps: XXH3 over the same bytes in one buffer, and
// libpng encoding the same pieces. The heap is told to keep its pages, so
// that neither side pays for the C heap returning libpng's and zlib's
// working memory to the system after every piece.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <png.h>
#include <xxhash.h>

#include <chrono>

#include "desktop/video/refine/src/refine_tiles.h"

namespace hv::video {
namespace {

constexpr uint32_t kW = 1920, kH = 1080;

// Dark strokes on white in 8 x 16 cells: a still page of text.
Bytes text_screen() {
  Bytes px(size_t{kW} * kH * 4, 0xFF);
  uint32_t v = 12345;
  for (uint32_t cy = 0; cy + 16 <= kH; cy += 20) {
    for (uint32_t cx = 0; cx + 8 <= kW; cx += 9) {
      v = v * 1103515245 + 12345;
      if ((v >> 16) % 5 == 0) continue;  // a space
      for (uint32_t y = 3; y < 13; ++y) {
        for (uint32_t x = 1; x < 7; ++x) {
          if (((v >> (x + y)) & 3) != 0) continue;
          uint8_t* p = &px[(size_t{cy + y} * kW + cx + x) * 4];
          p[0] = p[1] = p[2] = 0x20;
        }
      }
    }
  }
  return px;
}

const Bytes& screen() {
  static const Bytes px = text_screen();
  return px;
}

const RefineGeometry kGeometry{0, 0, kW, kH, kW, kH};

void BM_TileHashes(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(refine_tile_hashes({screen(), kW * 4}, kGeometry));
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(screen().size()));
}
BENCHMARK(BM_TileHashes);

void BM_Xxh3WholeBuffer(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(XXH3_64bits(screen().data(), screen().size()));
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(screen().size()));
}
BENCHMARK(BM_Xxh3WholeBuffer);

void BM_BuildTiles(benchmark::State& st) {
  const auto max_message = static_cast<size_t>(st.range(0));
  Clock::TimePoint t0{};
  uint64_t bytes = 0;
  for (auto _ : st) {
    st.PauseTiming();
    RefineState s;
    refine_update_geometry(s, {screen(), kW * 4}, kGeometry, false);
    refine_track_damage(s, 1, false, t0);
    st.ResumeTiming();
    bytes += refine_build_tiles(s, t0 + std::chrono::seconds(1), UINT64_MAX, max_message, {screen(), kW * 4}).size();
  }
  benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_BuildTiles)->Arg(1150)->Arg(16384)->Unit(benchmark::kMillisecond);

// libpng alone on the same sub-tiles (32 pixels for the small messages,
// 64 for the large), from RGB cut out beforehand.
void BM_LibpngSamePieces(benchmark::State& st) {
  const uint32_t sub = st.range(0) == 1150 ? 32 : 64;
  std::vector<std::pair<Bytes, std::pair<uint32_t, uint32_t>>> pieces;
  for (uint32_t y = 0; y < kH; y += sub) {
    for (uint32_t x = 0; x < kW; x += sub) {
      const uint32_t w = std::min(sub, kW - x), h = std::min(sub, kH - y);
      pieces.push_back({refine_piece_pixels({screen(), kW * 4}, kGeometry, x, y, w, h), {w, h}});
    }
  }
  for (auto _ : st) {
    for (const auto& [rgb, size] : pieces) {
      png_image image{};
      image.version = PNG_IMAGE_VERSION;
      image.width = size.first;
      image.height = size.second;
      image.format = PNG_FORMAT_RGB;
      Bytes out(rgb.size() + 1024);
      png_alloc_size_t len = out.size();
      png_image_write_to_memory(&image, out.data(), &len, 0, rgb.data(), 0, nullptr);
      benchmark::DoNotOptimize(len);
    }
  }
}
BENCHMARK(BM_LibpngSamePieces)->Arg(1150)->Arg(16384)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace hv::video

int main(int argc, char** argv) {
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
