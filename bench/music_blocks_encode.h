// One 20 ms Opus encode of the music blocks per iteration: the library call
// the send-side benchmarks set their own work beside.
#pragma once

#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <cstdint>
#include <vector>

#include "bench/music_blocks.h"
#include "desktop/audio/sound_opus.h"

namespace hv::bench {

inline void encode_music_blocks(benchmark::State& state, int bitrate, int complexity) {
  auto encoder = audio::sound_opus_encoder_new(bitrate, complexity);
  std::vector<uint8_t> out(audio::kSoundOpusMaxLen);
  size_t i = 0;
  for (auto _ : state) {
    const auto& block = music_blocks()[i++ % kMusicBlocks];
    benchmark::DoNotOptimize(
        opus_encode_float(encoder->get(), block.data(), 960, out.data(), static_cast<opus_int32>(out.size())));
  }
}

}  // namespace hv::bench
