/*
 * Keeps the app's worker threads, its cached settings and the way events reach the windows.
 * Threads enter through start_thread, which also clears out finished ones, and the destructor
 * joins the rest after letting the running translator go. A mutex guards the thread list and the
 * closing flag, while each thread reports its end through an atomic flag shared with its list
 * entry.
 */
#include "desktop/translate/translate_app.h"

#include <algorithm>

#include "base/file_io.h"
#include "base/thread_name.h"
#include "platform/webview/shell.h"

namespace hv::translate {

TranslateApp::~TranslateApp() {
  // A start still under way may record a translator after the first take,
  // and its threads end only once no translator of theirs is recorded.
  auto stop = [this] { running.with([](std::optional<RunningTranslator>& r) { r.reset(); }); };
  for (;;) {
    stop();
    std::vector<Worker> workers;
    {
      MutexLock lock(workers_mu_);
      closing_ = true;
      // Taken out under the lock but joined outside it, since a worker may itself call
      // start_thread and would wait for the lock. With closing_ set the list cannot grow again, so
      // a later pass ends the loop.
      workers.swap(workers_);
    }
    if (workers.empty()) break;
    for (Worker& w : workers) w.thread.join();
  }
  stop();
}

size_t TranslateApp::live_threads() {
  MutexLock lock(workers_mu_);
  return std::count_if(workers_.begin(), workers_.end(),
                       [](const Worker& w) { return !w.done->load(std::memory_order_acquire); });
}

bool TranslateApp::start_thread(std::string name, std::function<void()> body) {
  MutexLock lock(workers_mu_);
  if (closing_) return false;
  // Finished threads are joined here, so the list holds only live ones.
  std::erase_if(workers_, [](Worker& w) {
    if (!w.done->load(std::memory_order_acquire)) return false;
    w.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  // std::thread throws system_error when the system cannot start one; callers see that as false.
  try {
    std::thread thread([this, name = std::move(name), body = std::move(body), done] {
      set_current_thread_name(name);
      body();
      // Set after the body and before the hook, so live_threads has stopped counting this thread
      // when the hook runs.
      done->store(true, std::memory_order_release);
      if (on_thread_end) on_thread_end();
    });
    workers_.push_back({std::move(thread), std::move(done)});
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

std::filesystem::path translate_settings_path(TranslateHost& host) { return host.data_dir() / kTrSettingsFile; }

TrSettings tr_settings_default() { return TrSettings{}; }

TrSettings translate_settings_load(TranslateApp& app) {
  return app.settings.with([&](std::optional<TrSettings>& cached) {
    // Loaded under the cache's lock, so callers arriving at the same time read the file once.
    if (!cached) cached = translate_settings_load(app.host().data_dir());
    return *cached;
  });
}

Status<std::string> translate_settings_store(TranslateApp& app, const TrSettings& settings) {
  // Disk first: if the write fails, the cache keeps the old settings.
  auto written = write_file_atomic(translate_settings_path(app.host()), tr_settings_write(settings));
  if (!written) return written;
  app.settings.set(settings);
  return {};
}

namespace {

void emit_to_all(const std::shared_ptr<platform::ShellApp>& shell, const char* event, std::string payload) {
  if (shell) shell->emit_all(event, std::move(payload));
}

}  // namespace

void tr_line_emit(TranslateApp& app, const TrLine& line) { emit_to_all(app.host().shell(), "tr_line", tr_line_json(line)); }

void tr_status_emit(TranslateApp& app, const TrStatus& status) {
  emit_to_all(app.host().shell(), "tr_status", tr_status_json(status));
}

void tr_pack_progress_emit(const std::shared_ptr<platform::ShellApp>& shell, const TrPackProgress& progress) {
  emit_to_all(shell, "tr_pack", tr_pack_progress_json(progress));
}

}  // namespace hv::translate
