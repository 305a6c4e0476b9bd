// The translation engine: the "audio" to "vad" round trip of one 32 ms frame,
// tokenizer throughput and translation steps a second, on the test models
// that make_models.py writes (a figure for the harness, not for quality).
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/encoding.h"
#include "base/file_io.h"
#include "voice-translate/engine.h"
#include "voice-translate/src/mt.h"
#include "voice-translate/src/spm.h"

namespace {

namespace fs = std::filesystem;
const fs::path kRoot = HV_SOURCE_DIR;
const std::string kRuntime =
    (kRoot / ".deps/onnxruntime/node_modules/onnxruntime-node/bin/napi-v6/linux/x64/libonnxruntime.so.1").string();

// The test models, written once per run.
const fs::path& models() {
  // The initialiser of a function-local static runs once, so later benchmarks, and repeated calls
  // of the same one, reuse the folder.
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / "hv-vt-bench-models";
    const std::string cmd = "/usr/bin/python3 " + (kRoot / "testing/voice_translate/make_models.py").string() + " " +
                            d.string();
    if (std::system(cmd.c_str()) != 0) std::abort();
    return d;
  }();
  return dir;
}

std::string pcm_line(size_t samples) {
  hv::Bytes pcm(samples * 2);
  for (size_t i = 0; i < samples; ++i) {
    // The subtraction wraps in size_t, and the cast to 16 bits brings back the signed value: i = 0
    // gives -1000 and i = 28 gives 36. The result is a sawtooth from -1000 to at most 999.
    const auto v = static_cast<int16_t>((i * 37) % 2000 - 1000);
    // Low byte first, as the "audio" command expects: -1000 is 0xFC18 and is stored as 0x18, 0xFC.
    pcm[2 * i] = static_cast<uint8_t>(v & 0xFF);
    pcm[2 * i + 1] = static_cast<uint8_t>((static_cast<uint16_t>(v) >> 8) & 0xFF);
  }
  return nlohmann::json{{"cmd", "audio"}, {"pcm", hv::base64_encode(pcm)}}.dump();
}

void BM_AudioToVad(benchmark::State& state) {
  const std::string pack = (models() / "pack").string();
  // Atomic because the sink also runs on the engine's workers. Declared before the engine, so it
  // outlives the threads that the engine's destructor joins.
  std::atomic<int> events{0};
  hv::vt::Engine::Options options;
  options.args.pack = pack;
  options.runtime_path = kRuntime;
  hv::vt::Engine engine(std::move(options), [&](std::string_view) { events.fetch_add(1); });
  auto files = nlohmann::json::parse(*hv::read_file(pack + "/files.json", 1 << 20));
  engine.handle_line(nlohmann::json{{"cmd", "load"}, {"files", files}, {"vad", "vad/silero_vad.onnx"}}.dump());
  // "load" is only queued by handle_line and runs on the job worker, so this waits for its event
  // and keeps loading out of the timed loop.
  while (events.load() == 0) {
  }
  const std::string line = pcm_line(512);
  for (auto _ : state) engine.handle_line(line);
  state.SetItemsProcessed(state.iterations());
  // "audio" is answered before handle_line returns, so the count is final here: the load's event
  // plus one "vad" event per line, 1,001 after 1,000 iterations.
  if (events.load() != static_cast<int>(state.iterations()) + 1) state.SkipWithError("missing vad events");
}
BENCHMARK(BM_AudioToVad);

void BM_TokenizerBytes(benchmark::State& state) {
  // A unigram model trained on a generated corpus.
  const fs::path dir = fs::temp_directory_path() / "hv-vt-bench-spm";
  fs::create_directories(dir);
  const char* words[] = {"translation", "engine", "stream", "voice", "session", "music", "привет", "мир",
                         "быстрая", "лиса", "hello", "world", "recording", "subtitle"};
  std::string text;
  {
    // The enclosing block closes the stream, so the corpus is flushed before spm_train reads it.
    std::ofstream corpus(dir / "corpus.txt");
    uint32_t seed = 1;
    for (int line = 0; line < 2000; ++line) {
      for (int w = 0; w < 10; ++w) {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short cycles, so the word is picked from
        // the upper 16.
        std::string word = words[(seed >> 16) % 14];
        corpus << word << ' ';
        // The text to encode is the first 20 lines, 200 words of the 20,000 in the corpus.
        if (line < 20) text += word + ' ';
      }
      corpus << '\n';
    }
  }
  // The soft vocabulary limit lets training succeed when so few distinct words yield fewer than
  // 200 pieces.
  const std::string cmd = "spm_train --input=" + (dir / "corpus.txt").string() + " --model_prefix=" +
                          (dir / "m").string() +
                          " --vocab_size=200 --hard_vocab_limit=false --model_type=unigram "
                          "--normalization_rule_name=identity --minloglevel=2 >/dev/null 2>&1";
  hv::vt::SpmModel model;
  if (std::system(cmd.c_str()) != 0 || !hv::vt::spm_load((dir / "m.model").string(), model)) {
    state.SkipWithError("spm_train failed");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(hv::vt::spm_encode(model, text));
  // Counts UTF-8 bytes, so a Cyrillic letter weighs two.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TokenizerBytes);

void BM_TranslationSteps(benchmark::State& state) {
  auto rt = hv::vt::Runtime::load(kRuntime);
  if (!rt) {
    state.SkipWithError(rt.error().c_str());
    return;
  }
  auto model = hv::vt::mt_load(**rt, (models() / "pack/mt/en-ru").string(), 1);
  const std::string text = "hello world good morning friend hello world good morning friend";
  const auto steps = static_cast<int64_t>(hv::vt::mt_source_ids(*model, text).size());  // the copy model's steps
  for (auto _ : state) benchmark::DoNotOptimize(hv::vt::mt_translate(**rt, *model, text, state.range(0), 1));
  // The rate divides total steps by the measured time: 100 iterations of 12 steps in 2 s would
  // read 600. The benchmark's argument does not enter the step count.
  state.counters["steps"] =
      benchmark::Counter(static_cast<double>(state.iterations() * steps), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TranslationSteps)->Arg(1)->Arg(4)->Arg(8);

}  // namespace

BENCHMARK_MAIN();
