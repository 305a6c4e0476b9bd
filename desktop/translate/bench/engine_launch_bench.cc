// Starting the translation engine until it answers "ready": in its sandbox
// (launch_engine_sandboxed: descriptors opened and checked, bubblewrap with
// its namespaces and system-call filter, the namespace check, the release)
// beside a plain start of the same program with the same arguments.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "desktop/translate/engine_launch.h"
#include "desktop/translate/rules/engine_spawn_spec.h"
#include "testing/desktop/child_process.h"
#include "testing/temp_dir.h"

namespace hv::translate {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHello = "{\"cmd\":\"hello\"}\n";

bool hello_answered(int in, int out) {
  if (write(in, kHello.data(), kHello.size()) != ssize_t(kHello.size())) return false;
  std::string line;
  char c;
  pollfd p{out, POLLIN, 0};
  while (poll(&p, 1, 20000) > 0 && read(out, &c, 1) == 1 && c != '\n') line += c;
  return line.find("\"ready\"") != std::string::npos;
}

struct PackFolder {
  PackFolder() { fs::create_directories(pack); }
  hv::testing::TempDir dir;
  fs::path pack = dir.path() / kEnginePackName;
};

void BM_SandboxedLaunchToReady(benchmark::State& state) {
  PackFolder folder;
  for (auto _ : state) {
    auto engine = launch_engine_sandboxed(HV_VT_PROGRAM, folder.pack, kEnginePackName, 1, {folder.dir.path() / "home"});
    if (!engine) {
      state.SkipWithError(engine.error().c_str());
      break;
    }
    if (!hello_answered(engine->input().get(), engine->output().get())) {
      state.SkipWithError("no ready");
      break;
    }
    state.PauseTiming();
    engine->input().reset();  // the engine ends with its input
    (void)engine->wait_exited(20000);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SandboxedLaunchToReady)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DirectStartToReady(benchmark::State& state) {
  PackFolder folder;
  auto spec = locate_translate_engine(HV_VT_PROGRAM, folder.pack, kEnginePackName, 1, std::nullopt, {});
  if (!spec) {
    state.SkipWithError(spawn_spec_error_text(spec.error()).c_str());
    return;
  }
  const auto argv = engine_command_line(*spec);
  for (auto _ : state) {
    int in = -1, out = -1;
    const pid_t pid = hv::testing::start_child(argv, {}, &in, &out);
    if (!hello_answered(in, out)) {
      state.SkipWithError("no ready");
      break;
    }
    state.PauseTiming();
    close(in);
    (void)hv::testing::wait_child(pid, out);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_DirectStartToReady)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace hv::translate

BENCHMARK_MAIN();
