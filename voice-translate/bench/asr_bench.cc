// Speech recognition figures: log-mel features of 20 s of audio, one
// streaming chunk of each length on the test models, and the real-time factor
// the chunk-size tracker sees with the deliberately slow test encoder. The
// test models are written into a temporary folder at start.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>

#include "voice-translate/asr/log_mel.h"
#include "voice-translate/src/recognisers.h"
#include "voice-translate/src/rtf_tracker.h"

namespace hv::vt {
namespace {

namespace fs = std::filesystem;

const fs::path kRoot = HV_SOURCE_DIR;

std::vector<float> tone(size_t n) {
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 440 * i / 16000.0));
  return x;
}

// The runtime and the test pack, made once.
struct Models {
  std::unique_ptr<Runtime> rt;
  std::string pack;
  Models() {
    const fs::path dir = fs::temp_directory_path() / "hv-asr-bench-models";
    const std::string cmd = "/usr/bin/python3 " + (kRoot / "testing/voice_translate/make_models.py").string() + " " +
                            dir.string() + " >/dev/null";
    if (std::system(cmd.c_str()) != 0) std::abort();
    pack = (dir / "pack").string();
    auto r = Runtime::load(
        (kRoot / ".deps/onnxruntime/node_modules/onnxruntime-node/bin/napi-v6/linux/x64/libonnxruntime.so.1").string());
    if (!r) std::abort();
    rt = std::move(*r);
  }
};

Models& models() {
  static Models m;
  return m;
}

void BM_LogMel20s(benchmark::State& state) {
  const std::vector<float> x = tone(320'000);
  for (auto _ : state) benchmark::DoNotOptimize(log_mel_features(x));
  state.SetLabel("20 s of audio");
}
BENCHMARK(BM_LogMel20s)->Unit(benchmark::kMillisecond);

// One later chunk of the given length: push its samples and process it.
void BM_StreamingChunk(benchmark::State& state) {
  const int chunk_ms = static_cast<int>(state.range(0));
  auto asr = streaming_asr_load(*models().rt, models().pack + "/asr/nemotron-streaming", 1);
  asr->stream_reset(chunk_ms, asr->prompt_for_lang("en"));
  const std::vector<float> chunk = tone(static_cast<size_t>(chunk_ms) * 16);
  asr->push_audio(tone(256 + static_cast<size_t>(chunk_ms / 10 - 8) * 160));  // the first chunk
  asr->process_chunks();
  for (auto _ : state) {
    asr->push_audio(chunk);
    if (asr->process_chunks().num_chunks != 1) state.SkipWithError("chunk not processed");
  }
}
BENCHMARK(BM_StreamingChunk)->Arg(80)->Arg(160)->Arg(320)->Arg(560)->Arg(1120)->Unit(benchmark::kMillisecond);

// 320 ms chunks of the slow encoder, folded into the tracker as the stream worker does.
void BM_SlowEncoderRtf(benchmark::State& state) {
  auto asr = streaming_asr_load(*models().rt, models().pack + "/asr/slow-streaming", 1);
  asr->stream_reset(320, asr->prompt_for_lang("en"));
  RtfTracker tracker;
  const std::vector<float> chunk = tone(5'120);
  asr->push_audio(tone(4'096));
  for (auto _ : state) {
    StreamingAsr::ChunkRun run = asr->process_chunks();
    if (run.num_chunks > 0) tracker.rtf_update(320, run.ms / run.num_chunks);
    asr->push_audio(chunk);
  }
  const std::string text = tracker.rtf_text();  // "160:%.3f 320:%.3f 560:%.3f"
  state.counters["rtf320"] = std::stod(text.substr(text.find("320:") + 4));
  state.counters["default_chunk_ms"] = tracker.default_chunk_ms();
}
BENCHMARK(BM_SlowEncoderRtf)->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace hv::vt

BENCHMARK_MAIN();
