// The translation engine's start and output. Start: the build's engine
// launched in its sandbox until it answers "ready", beside a plain start of
// the same program over two pipes. Output: translate_engine_reader beside
// nlohmann's parser on the same event lines (the parse alone, no checks).
// Run from the build tree: the engine is found beside this benchmark's folder.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "desktop/translate/engine_launch.h"
#include "desktop/translate/rules/engine_reader.h"
#include "desktop/translate/rules/engine_spawn_spec.h"

namespace hv::translate {
namespace {

namespace fs = std::filesystem;

// Two benchmarks start the engine process anew in each iteration, talk to it through hello_ready,
// and wait for its exit with the timer paused, so the figures hold the start and the first answer
// but not the shutdown. Both find the program through engine_program and share one pack folder,
// made on first use. A failed start or answer ends that benchmark with an error text and leaves
// the rest of the run going. The two parser benchmarks need no process: both go over the lines of
// event_lines and report bytes per second.
fs::path engine_program() {
  // The first parent_path drops the file name, the second its folder: build/bench/x leads to
  // build/voice-translate.
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "voice-translate" / kEngineProgramName;
}

// An empty pack folder ("hello" needs no models), removed at exit.
fs::path pack_folder() {
  struct Folder {
    fs::path root = fs::temp_directory_path() / ("hv-bench-" + std::to_string(getpid()));
    Folder() { fs::create_directories(root / kEnginePackName); }
    ~Folder() {
      // The error_code form reports a failed removal without throwing, since an exception leaving
      // a destructor would end the program.
      std::error_code ec;
      fs::remove_all(root, ec);
    }
  };
  // Built on the first call, so a run filtered to the parsers makes no folder.
  static const Folder folder;
  return folder.root / kEnginePackName;
}

// Sends "hello" and reads up to the first line; true when it is "ready".
bool hello_ready(int in, int out) {
  const std::string hello = "{\"cmd\":\"hello\"}\n";
  if (write(in, hello.data(), hello.size()) != ssize_t(hello.size())) return false;
  std::string line;
  char c;
  // The 20000 ms limit is for each wait for a byte, not for the whole line. A timeout or the end
  // of the stream also stops the loop, and what came so far goes to the reader.
  pollfd p{out, POLLIN, 0};
  while (poll(&p, 1, 20000) > 0 && read(out, &c, 1) == 1 && c != '\n') line += c;
  auto event = translate_engine_reader(line);
  return event && std::holds_alternative<EngineReady>(*event);
}

void BM_SandboxedStartToReady(benchmark::State& state) {
  const fs::path program = engine_program();
  for (auto _ : state) {
    auto engine = launch_engine_sandboxed(program, pack_folder(), kEnginePackName, 1, {});
    if (!engine) {
      state.SkipWithError(engine.error().c_str());
      return;
    }
    if (!hello_ready(engine->input().get(), engine->output().get())) {
      state.SkipWithError("no ready");
      return;
    }
    state.PauseTiming();  // the end is not the start's
    // No quit command is sent, so the input is let go before the wait: its end is the signal to
    // stop.
    engine->input().reset();
    engine->wait_exited(20000);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SandboxedStartToReady)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_DirectStartToReady(benchmark::State& state) {
  const std::string program = engine_program().string();
  const std::string pack = pack_folder().string();
  for (auto _ : state) {
    int in[2], out[2];
    // With O_CLOEXEC the child keeps only the dup2 copies at 0 and 1. Otherwise it would inherit
    // the write end of its own input and never see that input end.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
      state.SkipWithError("pipe");
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> args = {program, "--pack", pack, "--threads", "1"};
    // These pointers go into the strings of args, which must stay alive and unchanged until
    // posix_spawn returns.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    char* envp[] = {nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends, so an engine that dies gives end of file on out[0] at
    // once, not a 20 s wait.
    close(in[0]);
    close(out[1]);
    const bool ready = rc == 0 && hello_ready(in[1], out[0]);
    state.PauseTiming();
    close(in[1]);
    close(out[0]);
    if (pid > 0) waitpid(pid, nullptr, 0);
    state.ResumeTiming();
    // Tested only after the pipes are closed and the child reaped, so a failed start is cleaned up
    // too.
    if (!ready) {
      state.SkipWithError("no ready");
      return;
    }
  }
}
BENCHMARK(BM_DirectStartToReady)->Unit(benchmark::kMillisecond)->Iterations(20);

std::vector<std::string> event_lines() {
  std::string text;
  // 40 times 28 characters: the "final" line carries 1120 bytes of text.
  for (int i = 0; i < 40; ++i) text += "so we take the bridge again ";
  return {
      R"({"event":"vad","end":1234560,"p":[0.01,0.02,0.5,0.97,0.99,0.98,0.4,0.1]})",
      R"({"event":"partial","ms":41,"text":"so we take the bridge","chunk_ms":560})",
      R"({"event":"final","id":1099511627790,"ms":212,"text":")" + text + "\"}",
      R"({"event":"mt","id":17,"ms":88,"hyps":[{"text":"так что мы снова берём бридж"},{"text":"итак, мы снова берём бридж"},{"text":"мы снова берём бридж"},{"text":"снова бридж"}]})",
      R"({"event":"stream","state":"open"})",
  };
}

void BM_EngineReader(benchmark::State& state) {
  const auto lines = event_lines();
  size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& line : lines) {
      auto event = translate_engine_reader(line);
      benchmark::DoNotOptimize(event);
      bytes += line.size();
    }
  }
  state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(BM_EngineReader);

void BM_NlohmannParse(benchmark::State& state) {
  const auto lines = event_lines();
  size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& line : lines) {
      // The false turns exceptions off: a bad line would give a discarded value.
      auto doc = nlohmann::json::parse(line, nullptr, false);
      benchmark::DoNotOptimize(doc);
      bytes += line.size();
    }
  }
  state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(BM_NlohmannParse);

}  // namespace
}  // namespace hv::translate

BENCHMARK_MAIN();
