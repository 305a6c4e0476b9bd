#include "platform/webview/headless_shell.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "base/thread_name.h"
#include "fmt/format.h"

namespace hv::platform {
namespace {

class HeadlessApp;

// The write end of the signal pipe of the shell that asked for signals.
std::atomic<int> g_signal_fd{-1};

void on_terminate_signal(int) {
  const int fd = g_signal_fd.load(std::memory_order_relaxed);
  if (fd >= 0) {
    const char c = 's';
    (void)!::write(fd, &c, 1);
  }
}

}  // namespace

struct HeadlessShell::State : std::enable_shared_from_this<HeadlessShell::State> {
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::deque<std::function<void()>> tasks;
  bool running = false;
  bool ended = false;
  bool ready = false;
  std::optional<int> exit_code;
  std::map<std::string, std::shared_ptr<ShellWindow>, std::less<>> windows;
  std::map<std::string, bool, std::less<>> minimized;
  std::vector<EmittedEvent> events;
  std::vector<std::string> requests;
  ShellHooks hooks;
  std::weak_ptr<ShellApp> app;

  void post(std::function<void()> task) {
    std::lock_guard lock(mu);
    if (ended) return;
    tasks.push_back(std::move(task));
    cv.notify_all();
  }
  void record(std::string request) {
    std::lock_guard lock(mu);
    requests.push_back(std::move(request));
  }
  void close_window(const std::string& label);
};

namespace {

class HeadlessWindow final : public ShellWindow {
 public:
  HeadlessWindow(std::string label, std::weak_ptr<HeadlessShell::State> state)
      : label_(std::move(label)), state_(std::move(state)) {}

  const std::string& label() const override { return label_; }
  bool is_minimized() const override {
    auto st = state_.lock();
    if (!st) return false;
    std::lock_guard lock(st->mu);
    auto it = st->minimized.find(label_);
    return it != st->minimized.end() && it->second;
  }
  Status<std::string> restore() override {
    return request("restore", [](HeadlessShell::State& st, const std::string& label) { st.minimized[label] = false; });
  }
  Status<std::string> set_focus() override { return request("focus"); }
  Status<std::string> close() override {
    auto st = state_.lock();
    if (!st) return std::string("the shell is gone");
    st->record(label_ + " close");
    st->post([st, label = label_] { st->close_window(label); });
    return {};
  }
  Status<std::string> set_zoom(double factor) override { return request(fmt::format("zoom {}", factor)); }
  Status<std::string> set_decorations(bool on) override { return request(on ? "decorations on" : "decorations off"); }
  Status<std::string> set_shadow(bool on) override { return request(on ? "shadow on" : "shadow off"); }
  std::optional<uint64_t> native_handle() const override { return std::nullopt; }

 private:
  Status<std::string> request(const std::string& what,
                              void (*change)(HeadlessShell::State&, const std::string&) = nullptr) {
    auto st = state_.lock();
    if (!st) return std::string("the shell is gone");
    std::lock_guard lock(st->mu);
    if (!st->windows.contains(label_)) return std::string("window closed");
    st->requests.push_back(label_ + " " + what);
    if (change) change(*st, label_);
    return {};
  }

  const std::string label_;
  const std::weak_ptr<HeadlessShell::State> state_;
};

class HeadlessApp final : public ShellApp {
 public:
  explicit HeadlessApp(std::shared_ptr<HeadlessShell::State> st) : st_(std::move(st)) {
    set_state_erased(st_->hooks.state, st_->hooks.state_type);
  }
  std::shared_ptr<ShellWindow> window(std::string_view label) override {
    std::lock_guard lock(st_->mu);
    auto it = st_->windows.find(label);
    return it == st_->windows.end() ? nullptr : it->second;
  }
  void emit_all(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(st_->mu);
    st_->events.push_back({std::string(event), std::move(payload_json)});
    st_->cv.notify_all();
  }
  void run_on_main(std::function<void()> task) override { st_->post(std::move(task)); }
  void exit(int code) override {
    std::lock_guard lock(st_->mu);
    if (!st_->exit_code) st_->exit_code = code;
    st_->cv.notify_all();
  }

 private:
  std::shared_ptr<HeadlessShell::State> st_;
};

}  // namespace

void HeadlessShell::State::close_window(const std::string& label) {
  std::shared_ptr<ShellWindow> win;
  std::shared_ptr<ShellApp> a = app.lock();
  {
    std::lock_guard lock(mu);
    auto it = windows.find(label);
    if (it == windows.end() || !a) return;
    win = it->second;
  }
  if (hooks.on_window_event) hooks.on_window_event(*a, *win, WindowEvent::kCloseRequested);
  bool last = false;
  {
    std::lock_guard lock(mu);
    if (windows.erase(label) == 0) return;
    last = windows.empty();
  }
  if (hooks.on_window_event) hooks.on_window_event(*a, *win, WindowEvent::kDestroyed);
  if (last) a->exit(0);
}

struct SignalWatch {
  int fds[2] = {-1, -1};
  std::thread thread;
};

HeadlessShell::HeadlessShell(HeadlessOptions options) : state_(std::make_shared<State>()), options_(options) {}

HeadlessShell::~HeadlessShell() { stop_signal_watch(); }

Result<std::shared_ptr<ShellApp>, std::string> HeadlessShell::build(const AppContext& context, ShellHooks hooks) {
  std::shared_ptr<State> st = state_;
  {
    std::lock_guard lock(st->mu);
    if (!st->app.expired()) return std::string("the shell is already built");
    st->hooks = std::move(hooks);
    for (const WindowConfig& w : context.windows) {
      if (w.label.empty() || st->windows.contains(w.label)) return std::string("bad window label");
      st->windows.emplace(w.label, std::make_shared<HeadlessWindow>(w.label, st));
    }
  }
  auto app = std::make_shared<HeadlessApp>(st);
  std::lock_guard lock(st->mu);
  st->app = app;
  return std::shared_ptr<ShellApp>(app);
}

Result<int, std::string> HeadlessShell::run(ShellApp& app, std::function<void(ShellApp&, RunEvent)> on_run_event) {
  std::shared_ptr<State> st = state_;
  {
    std::lock_guard lock(st->mu);
    if (st->running || st->ended) return std::string("the loop already ran");
    st->running = true;
  }
  if (options_.close_main_on_signal) start_signal_watch();
  auto finish = [&](std::optional<int> code) {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(st->mu);
      st->ended = true;
      st->running = false;
      dropped.swap(st->tasks);
      st->cv.notify_all();
    }
    stop_signal_watch();
    return code;
  };
  if (st->hooks.setup) {
    Status<std::string> s = st->hooks.setup(app);
    if (!s.ok()) {
      finish(std::nullopt);
      return "Failed to setup app: " + s.error();
    }
  }
  {
    std::lock_guard lock(st->mu);
    st->ready = true;
    st->cv.notify_all();
  }
  if (on_run_event) on_run_event(app, RunEvent::kReady);
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(st->mu);
      st->cv.wait(lock, [&] { return !st->tasks.empty() || st->exit_code.has_value(); });
      if (st->tasks.empty()) break;
      task = std::move(st->tasks.front());
      st->tasks.pop_front();
    }
    task();
  }
  if (on_run_event) on_run_event(app, RunEvent::kExitRequested);
  if (on_run_event) on_run_event(app, RunEvent::kExit);
  int code = 0;
  {
    std::lock_guard lock(st->mu);
    code = *st->exit_code;
  }
  finish(code);
  return code;
}

std::future<CommandReply> HeadlessShell::invoke(std::string window, std::string command, std::string args_json) {
  auto promise = std::make_shared<std::promise<CommandReply>>();
  std::future<CommandReply> future = promise->get_future();
  std::shared_ptr<State> st = state_;
  st->post([st, promise, call = CommandCall{std::move(window), std::move(command), std::move(args_json)}]() mutable {
    std::shared_ptr<ShellApp> app = st->app.lock();
    if (!app || !st->hooks.commands) {
      promise->set_value(Unexpected(std::string("no command handler")));
      return;
    }
    auto answered = std::make_shared<std::atomic<bool>>(false);
    st->hooks.commands(*app, std::move(call), [promise, answered](CommandReply reply) {
      if (!answered->exchange(true)) promise->set_value(std::move(reply));
    });
  });
  return future;
}

void HeadlessShell::request_close(const std::string& label) {
  std::shared_ptr<State> st = state_;
  st->post([st, label] { st->close_window(label); });
}

void HeadlessShell::set_minimized(const std::string& label, bool minimized) {
  std::lock_guard lock(state_->mu);
  state_->minimized[label] = minimized;
}

std::vector<EmittedEvent> HeadlessShell::events() const {
  std::lock_guard lock(state_->mu);
  return state_->events;
}

std::vector<std::string> HeadlessShell::window_requests() const {
  std::lock_guard lock(state_->mu);
  return state_->requests;
}

std::vector<std::string> HeadlessShell::open_windows() const {
  std::lock_guard lock(state_->mu);
  std::vector<std::string> labels;
  for (const auto& [label, w] : state_->windows) labels.push_back(label);
  return labels;
}

bool HeadlessShell::ready() const {
  std::lock_guard lock(state_->mu);
  return state_->ready;
}

bool HeadlessShell::wait_ready(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, timeout, [&] { return state_->ready || state_->ended; }) && state_->ready;
}

bool HeadlessShell::wait_event(const std::string& event, size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, timeout, [&] {
    size_t n = 0;
    for (const EmittedEvent& e : state_->events) n += e.event == event;
    return n >= count;
  });
}

void HeadlessShell::start_signal_watch() {
  if (watch_) return;
  auto watch = std::make_unique<SignalWatch>();
  if (::pipe2(watch->fds, O_CLOEXEC) != 0) return;
  int expected = -1;
  if (!g_signal_fd.compare_exchange_strong(expected, watch->fds[1])) {  // another shell has the signals
    ::close(watch->fds[0]);
    ::close(watch->fds[1]);
    return;
  }
  struct sigaction sa {};
  sa.sa_handler = on_terminate_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  const int read_fd = watch->fds[0];
  watch->thread = std::thread([this, read_fd] {
    set_current_thread_name("hv-signals");
    char c = 0;
    while (::read(read_fd, &c, 1) == 1 && c == 's') request_close("main");
  });
  watch_ = std::move(watch);
}

void HeadlessShell::stop_signal_watch() {
  if (!watch_) return;
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  g_signal_fd.store(-1);
  const char q = 'q';
  (void)!::write(watch_->fds[1], &q, 1);
  watch_->thread.join();
  ::close(watch_->fds[0]);
  ::close(watch_->fds[1]);
  watch_.reset();
}

}  // namespace hv::platform
