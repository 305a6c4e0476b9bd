// One synchronous command call through the dispatcher -- the request made
// from the shell's call, the name matched, the payload read once by the
// strict reader and the arguments taken (a body that does nothing) -- beside
// parsing the same payload text with nlohmann json alone: set_volume's two
// numbers, and send_input with 32 input events.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <string>

#include "desktop/bridge/core/dispatcher.h"
#include "desktop/bridge/core/record_readers.h"
#include "desktop/bridge/core/sync_args.h"
#include "platform/webview/headless_shell.h"

namespace hv::bridge {
namespace {

std::string set_volume_payload() { return R"({"peer":3,"volume":0.5})"; }

std::string send_input_payload() {
  nlohmann::json events = nlohmann::json::array();
  for (int i = 0; i < 32; ++i) {
    // Indices 3, 7, up to 31 become key events: 8 of the 32, with 24 moves between them.
    if (i % 4 == 3) {
      events.push_back({{"k", "key"}, {"code", "KeyA"}, {"d", true}});
    } else {
      // The coordinates change with i, so no two moves are alike: i = 30 gives x = 2110 and y =
      // 2330.
      events.push_back({{"k", "move"}, {"x", 1000 + 37 * i}, {"y", 2000 + 11 * i}});
    }
  }
  return nlohmann::json{{"events", events}}.dump();
}

// Both arguments are taken first and faults are checked once afterwards; when that check returns
// true, the body leaves without giving its own answer.
void set_volume_entry(Request request) {
  SyncArgs args(request);
  benchmark::DoNotOptimize(args.take<uint32_t>("peer"));
  benchmark::DoNotOptimize(args.take<float>("volume"));
  if (args.fail_if_faulted(request)) return;
  request.answer(BodyResult::none());
}

void send_input_entry(Request request) {
  SyncArgs args(request);
  // The reader function turns the whole array into typed events here, so this one take carries the
  // cost of all 32.
  auto events = args.take_with("events", ui_input_list_read);
  benchmark::DoNotOptimize(events.data());
  if (args.fail_if_faulted(request)) return;
  request.answer(BodyResult::none());
}

struct Setup {
  std::shared_ptr<platform::HeadlessShell> shell = std::make_shared<platform::HeadlessShell>();
  // Built from shell, so it has to stay declared after it: members are initialised in declaration
  // order.
  std::shared_ptr<platform::ShellApp> app = *shell->build({}, {});
  Dispatcher dispatcher;
  Setup() {
    // These names must equal the ones passed to run_invoke, or the call finds no entry.
    dispatcher.set_entry("set_volume", set_volume_entry);
    dispatcher.set_entry("send_input", send_input_entry);
  }
};

void run_invoke(benchmark::State& state, const char* name, const std::string& payload) {
  // Shared by both command benchmarks and built on the first call, before the loop starts.
  static Setup setup;
  size_t answered = 0;
  // Adds 1 for a successful reply and 0 for a failed one. It refers to a local variable, so
  // replies have to arrive before this function returns.
  platform::CommandResponder reply = [&answered](platform::CommandReply r) { answered += r.ok(); };
  for (auto _ : state) {
    // Making the request, with its copy of the payload text, belongs to the measured call.
    Request request(setup.app, platform::CommandCall{"main", name, payload}, reply);
    benchmark::DoNotOptimize(setup.dispatcher.invoke_handler(std::move(request)));
  }
  // Anything but one successful reply per iteration marks the result as an error, so a quickly
  // refused call cannot pass for a fast one.
  if (answered != static_cast<size_t>(state.iterations())) state.SkipWithError("a call failed");
}

void run_nlohmann(benchmark::State& state, const std::string& payload) {
  for (auto _ : state) {
    auto v = nlohmann::json::parse(payload);
    // The tree is destroyed at the end of each iteration, so freeing it is timed along with the
    // parse.
    benchmark::DoNotOptimize(v);
  }
}

void BM_InvokeSetVolume(benchmark::State& s) { run_invoke(s, "set_volume", set_volume_payload()); }
void BM_NlohmannParseSetVolume(benchmark::State& s) { run_nlohmann(s, set_volume_payload()); }
void BM_InvokeSendInput32(benchmark::State& s) { run_invoke(s, "send_input", send_input_payload()); }
void BM_NlohmannParseSendInput32(benchmark::State& s) { run_nlohmann(s, send_input_payload()); }

BENCHMARK(BM_InvokeSetVolume);
BENCHMARK(BM_NlohmannParseSetVolume);
BENCHMARK(BM_InvokeSendInput32);
BENCHMARK(BM_NlohmannParseSendInput32);

}  // namespace
}  // namespace hv::bridge

BENCHMARK_MAIN();
