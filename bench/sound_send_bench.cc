// The sound share's send cycle beside the Opus encode it is built on, in one
// run: one cycle of two inputs (queue, mix, clip, tempo envelope, program
// feed, encode, frame and rate window) and one opus_encode_float of the same
// 20 ms block with the same encoder settings. Our own work is the difference.
// On a loaded machine two separate runs differ by more than that work, so
// the last benchmark also times the two by turns, block by block (each
// first every other block), in thread CPU time, and reports both means and
// our share.
#include <benchmark/benchmark.h>

#include <time.h>

#include <vector>

#include "bench/music_blocks.h"
#include "bench/music_blocks_encode.h"
#include "desktop/audio/sound_opus.h"
#include "desktop/audio/sound_share.h"

namespace {
using namespace hv;
using namespace hv::audio;

using bench::kMusicBlocks;
using bench::music_blocks;

class NullLink final : public SoundShareLink {
 public:
  void send_control(std::string_view) override {}
  void send_audio(ByteSpan message) noexcept override { benchmark::DoNotOptimize(message.data()); }
  bool may_send_unsealed() noexcept override { return true; }
};

class NullProgram final : public SoundBlockSink {
 public:
  void push_sounds(std::span<const float> stereo) noexcept override { benchmark::DoNotOptimize(stereo.data()); }
};

void BM_OpusEncodeFloat(benchmark::State& state) { bench::encode_music_blocks(state, kSoundShareBitrate, kSoundShareComplexity); }
BENCHMARK(BM_OpusEncodeFloat);

// A share of two inputs (gains 1 and 0.5) into the null link and program.
struct BenchShare {
  std::vector<std::shared_ptr<SoundInput>> inputs = {std::make_shared<SoundInput>(1.0f),
                                                     std::make_shared<SoundInput>(0.5f)};
  std::shared_ptr<SoundShare> share = std::make_shared<SoundShare>(SoundShareParams{
      .link = std::make_shared<NullLink>(), .inputs = inputs, .name = "Synth", .program = std::make_shared<NullProgram>()});
  Result<std::unique_ptr<SoundShareSender>, std::string> sender = SoundShareSender::create(*share);
  Clock::TimePoint now{};

  void cycle(const std::vector<float>& block) {
    sound_share_push(*inputs[0], block);
    sound_share_push(*inputs[1], block);
    (*sender)->cycle(now += std::chrono::milliseconds(20));
  }
};

void BM_ShareCycle(benchmark::State& state) {
  BenchShare sound;
  size_t i = 0;
  for (auto _ : state) sound.cycle(music_blocks()[i++ % kMusicBlocks]);
}
BENCHMARK(BM_ShareCycle);

double thread_cpu_us() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

void BM_ShareCycleByTurnsWithTheEncode(benchmark::State& state) {
  BenchShare sound;
  auto encoder = sound_opus_encoder_new(kSoundShareBitrate, kSoundShareComplexity);
  std::vector<uint8_t> out(kSoundOpusMaxLen);
  size_t i = 0;
  double cycle_us = 0, encode_us = 0;
  for (auto _ : state) {
    const auto& block = music_blocks()[i % kMusicBlocks];
    const auto encode = [&] {
      const double t0 = thread_cpu_us();
      benchmark::DoNotOptimize(
          opus_encode_float(encoder->get(), block.data(), 960, out.data(), static_cast<opus_int32>(out.size())));
      encode_us += thread_cpu_us() - t0;
    };
    const auto cycle = [&] {
      const double t0 = thread_cpu_us();
      sound.cycle(block);
      cycle_us += thread_cpu_us() - t0;
    };
    // Whichever runs second finds the codec warm: they take turns at that too.
    if (i++ % 2 == 0) {
      encode();
      cycle();
    } else {
      cycle();
      encode();
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["encode_us"] = encode_us / n;
  state.counters["cycle_us"] = cycle_us / n;
  state.counters["own_pct"] = (cycle_us - encode_us) / encode_us * 100;
}
BENCHMARK(BM_ShareCycleByTurnsWithTheEncode);

}  // namespace

BENCHMARK_MAIN();
