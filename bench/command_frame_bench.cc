// The asynchronous command frame: run_blocking of an empty body, from the
// call to its reply, beside a bare post of the same body to the same
// blocking pool with its completion handed back to a worker of the run
// time. And writing a 500-contact reply whose pictures are all cached,
// beside nlohmann's dump of the same tree.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "desktop/bridge/core/body_result.h"
#include "desktop/bridge/reply_writers.h"
#include "desktop/commands/run_blocking.h"
#include "desktop/service/calls/api_client.h"
#include "desktop/service/calls/social_calls.h"
#include "desktop/session/session_runtime.h"
#include "desktop/shell/app.h"
#include "desktop/shell/task_pool.h"
#include "platform/webview/headless_shell.h"

namespace hv::commands {
namespace {

using namespace std::chrono_literals;

constexpr const char* kDomain = "halvern.test";

// One completion at a time: the measuring thread waits for each.
class Latch {
 public:
  void open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_one();
  }
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_; });
    open_ = false;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

struct Setup {
  std::shared_ptr<platform::HeadlessShell> shell = std::make_shared<platform::HeadlessShell>();
  std::shared_ptr<platform::ShellApp> shell_app = *shell->build({}, {});
  std::shared_ptr<shell::App> app;
  Setup() {
    shell::AppParts parts;
    parts.api = *service::ApiClient::create(std::string("https://") + kDomain, relay::NetEnvironment{kDomain});
    parts.runtime.session = std::make_unique<session::ThreadedSessionRuntime>(SystemClock::instance());
    parts.runtime.tasks = std::make_unique<shell::TaskPool>(2, "hv-rt");
    app = std::make_shared<shell::App>(std::move(parts));
  }
};

Setup& setup() {
  static Setup* s = new Setup;  // never destroyed: pool threads outlive main
  return *s;
}

void BM_RunBlockingEmptyBody(benchmark::State& state) {
  Setup& s = setup();
  Latch latch;
  size_t answered = 0;
  platform::CommandResponder reply = [&](platform::CommandReply r) {
    answered += r.ok();
    latch.open();
  };
  for (auto _ : state) {
    run_blocking(*s.app, bridge::Request(s.shell_app, platform::CommandCall{"main", "leave", "{}"}, reply), "Leaving",
                 8s, [] { return bridge::BodyResult::none(); });
    latch.wait();
  }
  if (answered != static_cast<size_t>(state.iterations())) state.SkipWithError("a call failed");
}

void BM_BarePoolPostToWorker(benchmark::State& state) {
  Setup& s = setup();
  Latch latch;
  for (auto _ : state) {
    (void)s.app->runtime.blocking->post([&] {
      bridge::BodyResult result = bridge::BodyResult::none();
      (void)s.app->runtime.tasks->spawn([&, result = std::move(result)] {
        benchmark::DoNotOptimize(result.text().data());
        latch.open();
      });
    });
    latch.wait();
  }
}

// 500 contacts whose pictures are all in App's cache.
struct Contacts {
  std::vector<service::Contact> list;
  Contacts() {
    Setup& s = setup();
    const std::string picture = "data:image/png;base64," + std::string(2000, 'Q');
    for (int i = 0; i < 500; ++i) {
      service::Contact c;
      c.user.uid = 1000 + i;
      c.user.name = "Member " + std::to_string(i);
      c.user.handle = "member" + std::to_string(i);
      c.user.avatar = std::string("https://") + kDomain + "/media/avatars/" + std::to_string(i) + ".png";
      c.invites = "contacts";
      s.app->avatar_cache.with([&](auto& cache) { cache[c.user.avatar] = picture; });
      list.push_back(std::move(c));
    }
  }
};

const Contacts& contacts() {
  static Contacts c;
  return c;
}

// The reply tree of the 500 contacts, as the body builds it.
nlohmann::json contacts_tree() {
  nlohmann::json tree;
  bridge::contacts_to_json(*setup().app, contacts().list, tree);
  return tree;
}

void BM_ContactsReplyWrite(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    nlohmann::json tree;
    bridge::contacts_to_json(*s.app, contacts().list, tree);
    bridge::BodyResult reply = bridge::BodyResult::value(tree);
    benchmark::DoNotOptimize(reply.text().data());
  }
}

void BM_ContactsTreeWrite(benchmark::State& state) {
  const nlohmann::json tree = contacts_tree();
  for (auto _ : state) {
    bridge::BodyResult reply = bridge::BodyResult::value(tree);
    benchmark::DoNotOptimize(reply.text().data());
  }
}

void BM_NlohmannDumpContactsTree(benchmark::State& state) {
  const nlohmann::json tree = contacts_tree();
  for (auto _ : state) {
    std::string text = tree.dump();
    benchmark::DoNotOptimize(text.data());
  }
}

BENCHMARK(BM_RunBlockingEmptyBody)->UseRealTime();
BENCHMARK(BM_BarePoolPostToWorker)->UseRealTime();
BENCHMARK(BM_ContactsReplyWrite);
BENCHMARK(BM_ContactsTreeWrite);
BENCHMARK(BM_NlohmannDumpContactsTree);

}  // namespace
}  // namespace hv::commands
BENCHMARK_MAIN();
