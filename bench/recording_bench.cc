// Recording files: how fast the movie writer takes a 1080p30 screen stream
// with stereo sound, and how long the repair of a one-hour recording takes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "base/byte_writer.h"
#include "desktop/recording/mix_movie.h"
#include "desktop/recording/movie_writer.h"
#include "desktop/recording/recording_index.h"
#include "desktop/recording/recording_repair.h"

namespace {

using namespace hv;
using namespace hv::recording;
namespace fs = std::filesystem;

fs::path bench_dir() {
  const fs::path dir = fs::temp_directory_path() / ("hv-recording-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  return dir;
}

// An Annex B access unit of `len` bytes: parameter sets for keyframes, then one slice.
Bytes access_unit(size_t len, bool key) {
  Bytes au;
  if (key) {
    for (uint8_t b : std::initializer_list<uint8_t>{0, 0, 0, 1, 0x67, 0x64, 0x00, 0x28, 0xAC, 0xD9, 0x40, 0x78, 0x02, 0x27,
                      0xE5, 0x84, 0, 0, 0, 1, 0x68, 0xEB, 0xE3, 0xCB, 0x22, 0xC0}) {
      au.push_back(b);
    }
  }
  for (uint8_t b : std::initializer_list<uint8_t>{0, 0, 0, 1, key ? uint8_t{0x65} : uint8_t{0x41}}) {
    au.push_back(b);
  }
  for (size_t i = au.size(); i < len; ++i) au.push_back(static_cast<uint8_t>(0x80 | (i * 7)));
  return au;
}

// Ten seconds of a 1080p30 screen share at about 5 Mbit/s (a 160 KB keyframe
// every 2 s, 18 KB pictures between) with 48 kHz stereo sound in 10 ms blocks.
void BM_WriterThroughput1080p30(benchmark::State& state) {
  const fs::path dir = bench_dir();
  const Bytes key = access_unit(160000, true);
  const Bytes delta = access_unit(18000, false);
  std::vector<float> sound(2 * 480);
  for (size_t i = 0; i < sound.size(); ++i) sound[i] = 0.3f * std::sin(0.01f * float(i));
  uint64_t bytes = 0;
  for (auto _ : state) {
    auto w = MovieWriter::create(dir / "bench.mov", 48000);
    if (!w) {
      state.SkipWithError("create failed");
      break;
    }
    for (int i = 0; i < 300; ++i) {
      (void)w->write_video(i % 60 == 0 ? key : delta, i % 60 == 0, 1920, 1080, 1 + 3000ull * i);
      for (int k = 0; k < 3 + (i % 3 == 0); ++k) (void)w->push_sound(sound);  // 100 blocks a second
    }
    bytes += w->next_offset();
    if (!w->finish()) state.SkipWithError("finish failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["media_s_per_s"] =
      benchmark::Counter(10.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  fs::remove_all(dir);
}
BENCHMARK(BM_WriterThroughput1080p30)->Unit(benchmark::kMillisecond)->UseRealTime();

// The index of one hour of the stream above beside a sparse movie of the
// right length; each repair cuts nothing and appends the movie box.
void BM_RepairOneHourIndex(benchmark::State& state) {
  const fs::path dir = bench_dir();
  const fs::path movie = dir / "hour.mov";
  Bytes index;
  ByteWriter w(index);
  encode_index_header(w, 48000);
  encode_description_record(w, {1920, 1080, Bytes(30, 0x42)});
  uint64_t offset = kMediaStart;
  for (uint64_t i = 0; i < 30 * 3600; ++i) {
    const bool k = i % 60 == 0;
    const uint32_t size = k ? 160000 : 18000;
    encode_video_record(w, {offset, 1 + 3000 * i, size, k, 0}, k);
    offset += size;
    if (i % 15 == 14) {
      encode_sound_record(w, {offset, 24000});
      offset += 96000;
    }
  }
  state.counters["index_MB"] = static_cast<double>(index.size()) / 1e6;
  for (auto _ : state) {
    state.PauseTiming();
    {
      auto f = RecFile::create(movie);
      (void)f->write_all(movie_file_header());
      (void)f->set_length(offset);
      auto i = RecFile::create(movie_index_path(movie));
      (void)i->write_all(index);
    }
    state.ResumeTiming();
    auto r = recording_repair(movie);
    if (!r || !*r) state.SkipWithError("repair failed");
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_RepairOneHourIndex)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
