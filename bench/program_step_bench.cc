// One program_step beside the Opus encode it is built on, in one run: six
// inputs pushed and pulled, the mix, the limiter, deaf detection, the encode
// and the frame, against one opus_encode_float of the same 20 ms block with
// the program's encoder settings. Our own work is the difference.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/music_blocks.h"
#include "bench/music_blocks_encode.h"
#include "desktop/audio/program_mix.h"
#include "desktop/audio/sound_input.h"
#include "testing/fake_clock.h"

namespace {
using namespace hv;
using namespace hv::audio;

using bench::kMusicBlocks;
using bench::music_blocks;

void BM_OpusEncodeFloat(benchmark::State& state) { bench::encode_music_blocks(state, kProgramBitrate, kProgramComplexity); }
BENCHMARK(BM_OpusEncodeFloat);

// The step's own work: everything but the encode and the frame.
void program_steps(benchmark::State& state, bool sending) {
  testing::FakeClock clock;
  ProgramInputSet inputs;
  for (size_t k = 0; k < kProgramInputs; ++k) {
    inputs[k] = std::make_shared<ProgramInput>(k == kProgramDawRelay ? 4800 : 1920,
                                               k == kProgramDawRelay ? 19200 : 5760, clock);
    inputs[k]->enable(true);
  }
  ProgramMixer mixer = program_mixer_new();
  const ProgramStepArgs args{.sending = sending, .daw_source = DawSource::kLocal, .capturing = true, .daw_playing = true};
  size_t i = 0;
  for (auto _ : state) {
    const auto& block = music_blocks()[i++ % kMusicBlocks];
    for (size_t k = 0; k < kProgramInputs; ++k) {
      if (k == kProgramVoices || k == kProgramOwnVoice) {
        inputs[k]->push_voices(std::span<const float>(block).first(960));
      } else {
        inputs[k]->push_sounds(block);
      }
    }
    benchmark::DoNotOptimize(program_step(mixer, inputs, args));
  }
}
void BM_ProgramStep(benchmark::State& state) { program_steps(state, true); }
void BM_ProgramStepWithoutEncode(benchmark::State& state) { program_steps(state, false); }
BENCHMARK(BM_ProgramStep);
BENCHMARK(BM_ProgramStepWithoutEncode);

}  // namespace

BENCHMARK_MAIN();
