// The sound share's send cycle beside the Opus encode it is built on, in one
// run: one cycle of two inputs (queue, mix, clip, tempo envelope, program
// feed, encode, frame and rate window) and one opus_encode_float of the same
// 20 ms block with the same encoder settings. Our own work is the difference.
#include <benchmark/benchmark.h>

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

void BM_ShareCycle(benchmark::State& state) {
  std::vector<std::shared_ptr<SoundInput>> inputs = {std::make_shared<SoundInput>(1.0f),
                                                     std::make_shared<SoundInput>(0.5f)};
  auto share = std::make_shared<SoundShare>(SoundShareParams{.link = std::make_shared<NullLink>(),
                                                             .inputs = inputs,
                                                             .name = "Synth",
                                                             .program = std::make_shared<NullProgram>()});
  auto sender = SoundShareSender::create(share);
  Clock::TimePoint now{};
  size_t i = 0;
  for (auto _ : state) {
    const auto& block = music_blocks()[i++ % kMusicBlocks];
    sound_share_push(*inputs[0], block);
    sound_share_push(*inputs[1], block);
    (*sender)->cycle(now += std::chrono::milliseconds(20));
  }
}
BENCHMARK(BM_ShareCycle);

}  // namespace

BENCHMARK_MAIN();
