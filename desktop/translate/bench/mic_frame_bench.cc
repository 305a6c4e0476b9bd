// One microphone frame through the translator while it feeds the engine
// (decimation to 16 kHz, the buffer, and every fifth frame one "audio" line
// written into a pipe that a plain `cat` reads), beside the decimator and the
// Base64 text of the same samples alone.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <vector>

#include "base/encoding.h"
#include "desktop/translate/src/engine_link.h"
#include "desktop/translate/src/translator.h"

extern char** environ;

namespace hv::translate {
namespace {

class NoOutput final : public TranslatorOutput {
 public:
  void tr_line(const TrLine&) override {}
  void tr_status(const TrStatus&) override {}
  void app_data_send(Bytes) override {}
};

MicFrame tone_frame() {
  MicFrame f;
  for (size_t i = 0; i < f.samples.size(); ++i) f.samples[i] = 0.3f * std::sin(0.05f * float(i));
  f.mic_open = true;
  return f;
}

// A process that reads the engine's input and drops it.
std::unique_ptr<EngineLink> drain_link() {
  int in[2];
  if (pipe(in) != 0) return nullptr;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 01, 0);
  char cat[] = "/bin/cat";
  char* argv[] = {cat, nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, cat, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  if (rc != 0) return nullptr;
  platform::Fd pidfd(int(syscall(SYS_pidfd_open, pid, 0)));
  return std::make_unique<EngineLink>(platform::SandboxedProcess(pid, std::move(pidfd), platform::Fd(in[1]), {}));
}

void BM_MicFrameThroughTheTranslator(benchmark::State& state) {
  auto link = drain_link();
  if (!link) {
    state.SkipWithError("no cat");
    return;
  }
  TranslatorStart start;
  start.output = std::make_shared<NoOutput>();
  start.engine = std::make_shared<LocalEngine>(std::move(link), std::vector<EngineFile>{});
  start.config.share_speech = true;
  auto inbox = std::make_shared<TranslatorInbox>();
  Translator t = translator_ready_state(std::move(start), inbox);
  t.peers[7].wants = {"ru"};
  const MicFrame frame = tone_frame();
  translator_handle(t, frame);  // starts feeding
  for (auto _ : state) translator_handle(t, frame);
  inbox->close();
}
BENCHMARK(BM_MicFrameThroughTheTranslator);

void BM_DecimatorAndBase64(benchmark::State& state) {
  MicDecimator decimator;
  std::vector<int16_t> pcm16;
  const MicFrame frame = tone_frame();
  for (auto _ : state) {
    mic_decimator(decimator, frame.samples, pcm16);
    if (pcm16.size() >= 1600) {
      Bytes pcm;
      pcm.reserve(pcm16.size() * 2);
      for (int16_t s : pcm16) {
        pcm.push_back(uint8_t(uint16_t(s) & 0xFF));
        pcm.push_back(uint8_t(uint16_t(s) >> 8));
      }
      benchmark::DoNotOptimize(base64_encode(pcm));
      pcm16.clear();
    }
  }
}
BENCHMARK(BM_DecimatorAndBase64);

}  // namespace
}  // namespace hv::translate

BENCHMARK_MAIN();
