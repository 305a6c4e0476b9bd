// The shell's three state reactions on a published state that changes
// nothing (a sharing host, no one controlling, no request), beside the copy
// of the UiState that emit_state makes for each publication; the reactions
// must stay under 5 % of it.
#include <benchmark/benchmark.h>

#include "desktop/session/ui_state.h"
#include "desktop/shell/state_reactions.h"
#include "platform/webview/headless_shell.h"

namespace hv::shell {
namespace {

session::UiState sharing_host() {
  session::UiState s;
  s.status = "live";
  s.i_am_host = true;
  s.sharing = true;
  for (uint32_t p = 1; p <= 8; ++p) {
    s.peers.push_back({.peer = p, .uid = 1000 + p, .name = "Member " + std::to_string(p), .role = "musician"});
  }
  return s;
}

struct Fixture {
  Fixture() {
    platform::AppContext context;
    context.windows.push_back({"main", "index.html", "Halvern Session"});
    shell_app = *shell.build(context, {});
    AppParts parts;
    parts.settings = settings_default();
    parts.settings.share_frame = false;  // no frame thread in a benchmark
    app = std::make_shared<App>(std::move(parts));
    app->set_handle(shell_app);
    auto target = std::make_shared<video::CaptureSource>();
    target->w = 1920, target->h = 1080;
    app->share_target->set(target);
  }
  platform::HeadlessShell shell;
  std::shared_ptr<platform::ShellApp> shell_app;
  std::shared_ptr<App> app;
  session::UiState state = sharing_host();
};

void BM_ReactionsOnAnUnchangedState(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    sync_control_banner(*f.shell_app, *f.app, f.state, f.app->share_target->get());
    sync_share_frame(*f.shell_app, *f.app, f.state);
    sync_control_request(*f.shell_app, *f.app, f.state);
  }
  if (f.shell.drain() != 0) state.SkipWithError("a reaction queued window work");
}
BENCHMARK(BM_ReactionsOnAnUnchangedState);

void BM_UiStateCopy(benchmark::State& state) {
  const session::UiState s = sharing_host();
  for (auto _ : state) {
    session::UiState copy = s;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_UiStateCopy);

}  // namespace
}  // namespace hv::shell

BENCHMARK_MAIN();
