// The sound share's send cycle beside the Opus encode it is built on, in one
// run: one cycle of two inputs (queue, mix, clip, tempo envelope, program
// feed, encode, frame and rate window) and one opus_encode_float of the same
// 20 ms block with the same encoder settings. Our own work is the difference.
#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <cmath>
#include <vector>

#include "desktop/audio/sound_opus.h"
#include "desktop/audio/sound_share.h"

namespace {
using namespace hv;
using namespace hv::audio;

constexpr size_t kBlocks = 500;  // 10 s of music

const std::vector<std::vector<float>>& music() {
  static const std::vector<std::vector<float>> blocks = [] {
    std::vector<std::vector<float>> out(kBlocks, std::vector<float>(kSoundBlock));
    for (size_t i = 0; i < kBlocks; ++i) {
      for (size_t f = 0; f < kSoundBlock / 2; ++f) {
        const float t = static_cast<float>(i * 960 + f) / 48000.0f;
        out[i][2 * f] = 0.3f * std::sin(2 * 3.14159265f * 220.0f * t) + 0.1f * std::sin(2 * 3.14159265f * 3520.0f * t);
        out[i][2 * f + 1] = 0.3f * std::sin(2 * 3.14159265f * 330.0f * t);
      }
    }
    return out;
  }();
  return blocks;
}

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

void BM_OpusEncodeFloat(benchmark::State& state) {
  auto encoder = sound_opus_encoder_new(kSoundShareBitrate, kSoundShareComplexity);
  std::vector<uint8_t> out(kSoundOpusMaxLen);
  size_t i = 0;
  for (auto _ : state) {
    const auto& block = music()[i++ % kBlocks];
    benchmark::DoNotOptimize(
        opus_encode_float(encoder->get(), block.data(), 960, out.data(), static_cast<opus_int32>(out.size())));
  }
}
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
    const auto& block = music()[i++ % kBlocks];
    sound_share_push(*inputs[0], block);
    sound_share_push(*inputs[1], block);
    (*sender)->cycle(now += std::chrono::milliseconds(20));
  }
}
BENCHMARK(BM_ShareCycle);

}  // namespace

BENCHMARK_MAIN();
