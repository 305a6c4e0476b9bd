// Reading the translation engine's output lines: translate_engine_reader
// (the strict reader of base/ and the event checks) beside nlohmann's parser
// on the same lines, which only builds the tree and checks nothing. The lines
// are a second of a session: voice activity with its probabilities,
// streaming partials, a recognition result and a translation.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/str_cat.h"
#include "desktop/translate/rules/engine_reader.h"

namespace hv::translate {
namespace {

std::vector<std::string> session_lines() {
  std::vector<std::string> lines;
  for (int i = 0; i < 10; ++i) {
    std::string p;
    for (int k = 0; k < 32; ++k) {
      if (k) p += ',';
      p += std::to_string(0.01 * ((i * 7 + k) % 100));
    }
    lines.push_back(str_cat({R"({"event":"vad","end":)", std::to_string(16000 * (i + 1)), R"(,"p":[)", p, "]}"}));
  }
  for (int i = 0; i < 5; ++i)
    lines.push_back(R"({"event":"partial","ms":)" + std::to_string(40 + i) +
                    R"(,"text":"so I think we should take the bridge again","chunk_ms":560})");
  lines.push_back(R"({"event":"asr","id":1099511627777,"ms":212,"text":"so I think we should take the bridge again, a bit slower this time"})");
  lines.push_back(R"({"event":"mt","id":1099511627778,"hyps":[{"text":"\u0442\u0430\u043a \u0447\u0442\u043e \u044f )"
                  R"(\u0434\u0443\u043c\u0430\u044e"},{"text":"\u044f \u0434\u0443\u043c\u0430\u044e"}]})");
  return lines;
}

size_t total_bytes(const std::vector<std::string>& lines) {
  size_t n = 0;
  for (const auto& l : lines) n += l.size();
  return n;
}

void BM_TranslateEngineReader(benchmark::State& state) {
  const auto lines = session_lines();
  for (auto _ : state) {
    for (const auto& line : lines) benchmark::DoNotOptimize(translate_engine_reader(line));
  }
  state.SetBytesProcessed(int64_t(state.iterations() * total_bytes(lines)));
}
BENCHMARK(BM_TranslateEngineReader);

void BM_NlohmannParse(benchmark::State& state) {
  const auto lines = session_lines();
  for (auto _ : state) {
    for (const auto& line : lines) benchmark::DoNotOptimize(nlohmann::json::parse(line, nullptr, false));
  }
  state.SetBytesProcessed(int64_t(state.iterations() * total_bytes(lines)));
}
BENCHMARK(BM_NlohmannParse);

}  // namespace
}  // namespace hv::translate

BENCHMARK_MAIN();
