/*
 * Plays a windowed shell in memory: requests change records instead of a screen. The shell, the
 * application object and queued closures share one State; its mutex guards the records and its
 * condition variable wakes both the loop and waiting tests. build() fills State and makes the
 * application, then run() or drain() takes closures from the queue and calls them without the
 * mutex, so they may use the shell themselves. Commands, closes and signals enter through that
 * queue. run() goes once per shell, from the set-up hook through kReady to kExit, and afterwards
 * new closures are dropped.
 */
#include "platform/webview/headless_shell.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <thread>

#include "base/thread_name.h"
#include "platform/webview/video_channel.h"
#include "fmt/format.h"
#include "fmt/ranges.h"

namespace hv::platform {
namespace {

// A page's channel: keeps what is sent through it.
class RecordingChannel final : public VideoChannel {
 public:
  explicit RecordingChannel(uint64_t id) : id_(id) {}
  uint64_t id() const override { return id_; }
  bool send(std::vector<uint8_t> message) override {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    messages_.push_back(std::move(message));
    return true;
  }
  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  std::vector<std::vector<uint8_t>> messages() const {
    std::lock_guard lock(mu_);
    return messages_;
  }

 private:
  const uint64_t id_;
  mutable std::mutex mu_;
  std::vector<std::vector<uint8_t>> messages_;
  bool closed_ = false;
};

class HeadlessApp;

// The write end of the signal pipe of the shell that asked for signals.
std::atomic<int> g_signal_fd{-1};

// A signal handler may not take a mutex or allocate, so it only writes one byte to the pipe; the
// watch thread reads it and queues the close. With -1 in g_signal_fd no shell is listening and
// nothing is written.
void on_terminate_signal(int) {
  const int fd = g_signal_fd.load(std::memory_order_relaxed);
  if (fd >= 0) {
    const char c = 's';
    (void)!::write(fd, &c, 1);
  }
}

}  // namespace

// The application owns this, and this owns the windows. The pointers back (app here, state_ in a
// window) are weak, so that these objects do not keep each other alive.
struct HeadlessShell::State : std::enable_shared_from_this<HeadlessShell::State> {
  mutable std::mutex mu;
  // Shared by the loop and the wait functions, each with its own condition, so senders use
  // notify_all: waking a single waiter could pick one whose condition is still false.
  mutable std::condition_variable cv;
  std::deque<std::function<void()>> tasks;
  bool running = false;
  // Set for good when run() finishes; post() then drops closures, and a second run() is refused.
  bool ended = false;
  bool ready = false;
  // Set by the first exit(); its presence is what lets the loop end, once no closure is left.
  std::optional<int> exit_code;
  // The open windows. build() and create_window() add a label here and in views together, and
  // close_window() removes both, so an open window has a view.
  std::map<std::string, std::shared_ptr<ShellWindow>, std::less<>> windows;
  std::map<std::string, HeadlessShell::WindowView, std::less<>> views;
  std::map<std::string, std::optional<Monitor>, std::less<>> window_monitors;
  std::vector<Monitor> monitors;
  std::optional<size_t> primary = 0;
  std::set<std::string> failing;
  std::optional<PhysicalPosition> cursor;
  std::map<std::string, bool, std::less<>> minimized;
  std::map<uint64_t, std::shared_ptr<RecordingChannel>> channels;
  std::vector<EmittedEvent> events;
  std::map<std::string, size_t, std::less<>> event_counts;  // every event sent, by name
  bool last_event_only = false;
  std::vector<std::string> requests;
  ShellHooks hooks;
  std::weak_ptr<ShellApp> app;

  // A refused closure is destroyed only after the lock is released, as a parameter outlives the
  // locals; the future of a refused command breaks that way.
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
    auto st = state_.lock();
    if (!st) return std::string("the shell is gone");
    auto done = request("restore");
    if (done) {
      std::lock_guard lock(st->mu);
      st->minimized[label_] = false;
    }
    return done;
  }
  Status<std::string> set_focus() override { return request("focus"); }
  Status<std::string> close() override {
    auto st = state_.lock();
    if (!st) return std::string("the shell is gone");
    st->record(label_ + " close");
    // Closing is queued, not done here: the window hooks run later, from run() or drain(). The
    // closure holds State strongly, so it is still there when the closure runs.
    st->post([st, label = label_] { st->close_window(label); });
    return {};
  }
  Status<std::string> set_zoom(double factor) override { return request(fmt::format("zoom {}", factor)); }
  Status<std::string> set_decorations(bool on) override { return request(on ? "decorations on" : "decorations off"); }
  Status<std::string> set_shadow(bool on) override { return request(on ? "shadow on" : "shadow off"); }
  std::optional<uint64_t> native_handle() const override { return std::nullopt; }
  Status<std::string> set_content_protected(bool on) override {
    return request(on ? "protect on" : "protect off",
                   [on](HeadlessShell::WindowView& v) { v.spec.content_protected = on; });
  }
  bool content_protected() const override {
    auto v = read<bool>("", [](const HeadlessShell::WindowView& v) { return v.spec.content_protected; });
    return v && *v;
  }
  Status<std::string> show() override {
    return request("show", [](HeadlessShell::WindowView& v) { v.visible = true; });
  }
  Status<std::string> set_physical_position(int32_t x, int32_t y) override {
    return request(fmt::format("position {} {}", x, y), [x, y](HeadlessShell::WindowView& v) { v.x = x, v.y = y; });
  }
  Status<std::string> set_physical_size(uint32_t width, uint32_t height) override {
    return request(fmt::format("size {} {}", width, height),
                   [width, height](HeadlessShell::WindowView& v) { v.width = width, v.height = height; });
  }
  Status<std::string> set_ignore_cursor_events(bool ignore) override {
    return request(ignore ? "ignore_cursor on" : "ignore_cursor off",
                   [ignore](HeadlessShell::WindowView& v) { v.ignore_cursor = ignore; });
  }
  Status<std::string> request_attention(Attention kind) override {
    return request(kind == Attention::kCritical ? "attention critical" : "attention informational");
  }
  Status<std::string> minimize() override {
    auto done = request("minimize");
    if (done) set_flag(&HeadlessShell::State::minimized, true);
    return done;
  }
  Status<std::string> maximize() override {
    return request("maximize", [](HeadlessShell::WindowView& v) { v.maximized = true; });
  }
  Status<std::string> unmaximize() override {
    return request("unmaximize", [](HeadlessShell::WindowView& v) { v.maximized = false; });
  }
  Result<bool, std::string> is_maximized() const override {
    return read<bool>("is_maximized", [](const HeadlessShell::WindowView& v) { return v.maximized; });
  }
  Result<bool, std::string> is_fullscreen() const override {
    return read<bool>("is_fullscreen", [](const HeadlessShell::WindowView& v) { return v.fullscreen; });
  }
  Result<PhysicalPosition, std::string> outer_position() const override {
    return read<PhysicalPosition>("outer_position",
                                  [](const HeadlessShell::WindowView& v) { return PhysicalPosition{v.x, v.y}; });
  }
  Result<PhysicalSize, std::string> inner_size() const override {
    return read<PhysicalSize>("inner_size",
                              [](const HeadlessShell::WindowView& v) { return PhysicalSize{v.width, v.height}; });
  }
  Status<std::string> set_size(double width, double height) override {
    return request(fmt::format("logical_size {} {}", width, height));
  }
  Status<std::string> set_min_size(double width, double height) override {
    return request(fmt::format("min_size {} {}", width, height));
  }
  Status<std::string> set_always_on_top(bool on) override {
    return request(on ? "always_on_top on" : "always_on_top off",
                   [on](HeadlessShell::WindowView& v) { v.always_on_top = on; });
  }
  Status<std::string> set_overlay_icon(std::optional<std::vector<uint8_t>> rgba16) override {
    const bool on = rgba16.has_value();
    return request(on ? "overlay_icon on" : "overlay_icon off",
                   [icon = std::move(rgba16)](HeadlessShell::WindowView& v) { v.overlay_icon = icon; });
  }
  Status<std::string> set_background(Rgba c) override {
    return request(fmt::format("background {} {} {} {}", c.r, c.g, c.b, c.a));
  }
  Status<std::string> set_webview_background(Rgba c) override {
    return request(fmt::format("webview_background {} {} {} {}", c.r, c.g, c.b, c.a));
  }
  Status<std::string> set_effects(std::vector<std::string> effects) override {
    return request(effects.empty() ? std::string("effects none") : "effects " + fmt::format("{}", fmt::join(effects, " ")));
  }
  Result<Monitor, std::string> current_monitor() const override {
    auto st = state_.lock();
    if (!st) return std::string("the shell is gone");
    std::lock_guard lock(st->mu);
    auto it = st->window_monitors.find(label_);
    if (it == st->window_monitors.end() || !it->second) return std::string("monitor unknown");
    return *it->second;
  }

 private:
  void set_flag(std::map<std::string, bool, std::less<>> HeadlessShell::State::*flags, bool value) {
    auto st = state_.lock();
    if (!st) return;
    std::lock_guard lock(st->mu);
    ((*st).*flags)[label_] = value;
  }
  // A read the test can fail by naming it.
  template <class T>
  Result<T, std::string> read(const std::string& what, T (*get)(const HeadlessShell::WindowView&)) const {
    // A closed window is reported before a refusal named by the test. The getter runs under the
    // mutex, so it must not call back into the shell; being a plain function pointer, it cannot
    // capture anything.
    auto st = state_.lock();
    if (!st) return std::string("the shell is gone");
    std::lock_guard lock(st->mu);
    auto it = st->views.find(label_);
    if (it == st->views.end()) return std::string("window closed");
    if (st->failing.contains(what)) return std::string("refused");
    return get(it->second);
  }
  // The common path of the window requests except close(). Under one lock it checks that the
  // window is open, records the request, decides on refusal and only then applies the change, so a
  // refused request shows in the records but leaves the view as it was. The change runs with the
  // mutex held and must not call the shell.
  Status<std::string> request(const std::string& what,
                              const std::function<void(HeadlessShell::WindowView&)>& change = {}) {
    auto st = state_.lock();
    if (!st) return std::string("the shell is gone");
    std::lock_guard lock(st->mu);
    if (!st->windows.contains(label_)) return std::string("window closed");
    st->requests.push_back(label_ + " " + what);
    st->cv.notify_all();
    // Only the first word is compared: "position 645 15" is refused when the test named
    // "position". A text without a space is compared whole.
    if (st->failing.contains(what.substr(0, what.find(' ')))) return std::string("refused");
    if (change) change(st->views[label_]);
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
    if (st_->failing.contains("emit")) return;  // a window that could not take the event
    ++st_->event_counts[std::string(event)];
    // With last_event_only the earlier entry of that name is overwritten in place, so the list
    // holds one entry per name. The count above rises either way: after three events of one name
    // the list has one entry and event_counts says 3.
    auto kept = st_->last_event_only ? std::find_if(st_->events.begin(), st_->events.end(),
                                                    [&](const EmittedEvent& e) { return e.event == event; })
                                     : st_->events.end();
    if (kept != st_->events.end()) {
      kept->payload_json = std::move(payload_json);
    } else {
      st_->events.push_back({std::string(event), std::move(payload_json)});
    }
    st_->cv.notify_all();
  }
  void run_on_main(std::function<void()> task) override { st_->post(std::move(task)); }
  Result<std::shared_ptr<ShellWindow>, std::string> create_window(const WindowSpec& spec) override {
    std::lock_guard lock(st_->mu);
    st_->requests.push_back(spec.label + " create");
    if (st_->failing.contains("create")) return std::string("refused");
    if (spec.label.empty() || st_->windows.contains(spec.label)) return std::string("a window with this label exists");
    auto win = std::make_shared<HeadlessWindow>(spec.label, st_);
    st_->windows.emplace(spec.label, win);
    st_->views[spec.label] = HeadlessShell::WindowView{spec, spec.visible};
    return std::shared_ptr<ShellWindow>(win);
  }
  Result<std::vector<Monitor>, std::string> monitors() override {
    std::lock_guard lock(st_->mu);
    if (st_->failing.contains("monitors")) return std::string("refused");
    return st_->monitors;
  }
  Result<PhysicalPosition, std::string> cursor_position() override {
    std::lock_guard lock(st_->mu);
    if (!st_->cursor) return std::string("no pointer");
    return *st_->cursor;
  }
  std::shared_ptr<VideoChannel> channel(uint64_t id) override {
    std::lock_guard lock(st_->mu);
    auto it = st_->channels.find(id);
    return it == st_->channels.end() ? nullptr : it->second;
  }
  Result<std::optional<Monitor>, std::string> primary_monitor() override {
    std::lock_guard lock(st_->mu);
    if (st_->failing.contains("primary_monitor")) return std::string("refused");
    // An index past the end is reported as no primary, not as a failure: with two monitors and
    // primary 2 the answer is empty. The same holds for the default 0 while the list is empty.
    if (!st_->primary || *st_->primary >= st_->monitors.size()) return std::optional<Monitor>();
    return std::optional<Monitor>(st_->monitors[*st_->primary]);
  }
  void exit(int code) override {
    std::lock_guard lock(st_->mu);
    // The first code stands: after exit(3), the exit(0) that follows the last window's closing
    // changes nothing.
    if (!st_->exit_code) st_->exit_code = code;
    st_->cv.notify_all();
  }

 private:
  std::shared_ptr<HeadlessShell::State> st_;
};

}  // namespace

// Runs as a queued closure. The hooks are called with the mutex released because they may use the
// application and its windows, which lock it themselves. The kCloseRequested hook cannot hold the
// window open: it returns nothing, and the window is removed after it. Without a live application
// nothing happens.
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
    // The mutex was free while the hook ran, so the label may be gone by now; then kDestroyed is
    // not reported a second time.
    if (windows.erase(label) == 0) return;
    views.erase(label);
    last = windows.empty();
  }
  // win keeps the object alive for this call, though its requests now answer "window closed".
  if (hooks.on_window_event) hooks.on_window_event(*a, *win, WindowEvent::kDestroyed);
  if (last) a->exit(0);
}

struct SignalWatch {
  int fds[2] = {-1, -1};
  std::thread thread;
};

HeadlessShell::HeadlessShell(HeadlessOptions options) : state_(std::make_shared<State>()), options_(options) {
  state_->last_event_only = options.last_event_only;
}

// The watch thread uses this object, so it must be joined before the members go.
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
      WindowSpec spec;
      spec.label = w.label, spec.page = w.page, spec.title = w.title;
      spec.width = w.width, spec.height = w.height;
      st->views[w.label] = WindowView{spec, true};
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
  // Shared by the normal end and a failed set-up. The waiting closures are moved out and destroyed
  // without the mutex, as their destructors may run a caller's code; a command among them breaks
  // its promise, which releases whoever waits on the future. The signal watch is joined without
  // the mutex too, since its thread may be waiting for it in post().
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
      // ready stays false here, so wait_ready() is woken by finish() and returns false.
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
      // An exit code alone does not end the loop: closures still in the queue run first, and the
      // loop stops only when it finds none left. A closure that keeps posting another therefore
      // keeps the loop going.
      if (st->tasks.empty()) break;
      task = std::move(st->tasks.front());
      st->tasks.pop_front();
    }
    task();
  }
  // The loop has stopped but ended is not set yet, so closures posted during these two reports are
  // accepted and then dropped by finish() without running.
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
  return invoke(CommandCall{std::move(window), std::move(command), std::move(args_json)});
}

std::future<CommandReply> HeadlessShell::invoke(CommandCall call) {
  // std::function needs a copyable closure and a promise cannot be copied, so it is held by a
  // shared pointer. When the last holder goes without an answer, the future breaks.
  auto promise = std::make_shared<std::promise<CommandReply>>();
  std::future<CommandReply> future = promise->get_future();
  std::shared_ptr<State> st = state_;
  st->post([st, promise, call = std::move(call)]() mutable {
    std::shared_ptr<ShellApp> app = st->app.lock();
    if (!app || !st->hooks.commands) {
      promise->set_value(Unexpected(std::string("no command handler")));
      return;
    }
    auto answered = std::make_shared<std::atomic<bool>>(false);
    st->hooks.commands(*app, std::move(call), [promise, answered](CommandReply reply) {
      // Only the first reply counts. A second set_value would throw std::future_error, and replies
      // may come from several threads, hence the atomic exchange.
      if (!answered->exchange(true)) promise->set_value(std::move(reply));
    });
  });
  return future;
}

void HeadlessShell::set_monitors(std::vector<Monitor> monitors, std::optional<size_t> primary) {
  std::lock_guard lock(state_->mu);
  state_->monitors = std::move(monitors);
  state_->primary = primary;
}

void HeadlessShell::set_window_monitor(const std::string& label, std::optional<Monitor> monitor) {
  std::lock_guard lock(state_->mu);
  state_->window_monitors[label] = monitor;
}

void HeadlessShell::set_cursor(std::optional<PhysicalPosition> position) {
  std::lock_guard lock(state_->mu);
  state_->cursor = position;
}

void HeadlessShell::set_fullscreen(const std::string& label, bool on) {
  std::lock_guard lock(state_->mu);
  state_->views[label].fullscreen = on;
}

void HeadlessShell::fail_requests(std::set<std::string> names) {
  std::lock_guard lock(state_->mu);
  state_->failing = std::move(names);
}

// Closures queued by the closures it runs are run and counted too: one that posts one more gives
// 2. An exit code does not stop it.
size_t HeadlessShell::drain() {
  size_t n = 0;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(state_->mu);
      if (state_->tasks.empty()) return n;
      task = std::move(state_->tasks.front());
      state_->tasks.pop_front();
    }
    task();
    ++n;
  }
}

std::optional<HeadlessShell::WindowView> HeadlessShell::window_view(const std::string& label) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->views.find(label);
  if (it == state_->views.end()) return std::nullopt;
  return it->second;
}

uint64_t HeadlessShell::open_channel() {
  std::lock_guard lock(state_->mu);
  // One above the highest number so far, starting at 1. Closed channels stay in the map, so a
  // number is not given out twice.
  const uint64_t id = state_->channels.empty() ? 1 : state_->channels.rbegin()->first + 1;
  state_->channels.emplace(id, std::make_shared<RecordingChannel>(id));
  return id;
}

void HeadlessShell::close_channel(uint64_t id) {
  std::lock_guard lock(state_->mu);
  auto it = state_->channels.find(id);
  // Only marked closed: the entry stays, so its messages can still be read.
  if (it != state_->channels.end()) it->second->close();
}

std::vector<std::vector<uint8_t>> HeadlessShell::channel_messages(uint64_t id) const {
  std::shared_ptr<RecordingChannel> ch;
  {
    std::lock_guard lock(state_->mu);
    auto it = state_->channels.find(id);
    if (it == state_->channels.end()) return {};
    ch = it->second;
  }
  return ch->messages();
}

void HeadlessShell::request_close(const std::string& label) {
  std::shared_ptr<State> st = state_;
  // An unknown label is noticed only when the closure runs, and is then ignored. Unlike
  // ShellWindow::close(), this records no request.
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
  // ended also stops the wait, so a failed set-up does not cost the whole timeout; the second
  // test, made with the lock still held, tells the two apart.
  return state_->cv.wait_for(lock, timeout, [&] { return state_->ready || state_->ended; }) && state_->ready;
}

bool HeadlessShell::wait_request(const std::string& request, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, timeout, [&] {
    // Searches all requests so far, so one recorded before the call answers at once. The whole
    // text must match, numbers included.
    return std::find(state_->requests.begin(), state_->requests.end(), request) != state_->requests.end();
  });
}

bool HeadlessShell::wait_event(const std::string& event, size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, timeout, [&] {
    // Reads the counts rather than the list, which with last_event_only holds one entry per name
    // however often it was sent.
    const auto n = state_->event_counts.find(event);
    return n != state_->event_counts.end() && n->second >= count;
  });
}

void HeadlessShell::start_signal_watch() {
  if (watch_) return;
  auto watch = std::make_unique<SignalWatch>();
  if (::pipe2(watch->fds, O_CLOEXEC) != 0) return;
  int expected = -1;
  // Signal handlers belong to the whole process, so one shell at a time may have them; a second
  // runs on without the watch. The descriptor is published before the handlers are installed, so a
  // signal finds the pipe ready.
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
    // Each "s" byte asks for one close; any other byte, or a failed read, ends the thread.
    char c = 0;
    while (::read(read_fd, &c, 1) == 1 && c == 's') request_close("main");
  });
  watch_ = std::move(watch);
}

void HeadlessShell::stop_signal_watch() {
  if (!watch_) return;
  struct sigaction sa {};
  // The order matters: default handling returns first, so new signals no longer enter the handler,
  // then the descriptor is withdrawn, then "q" wakes the thread from its read. Bytes already in
  // the pipe are read before it. The pipe is closed only after the join, because the thread reads
  // from it until then.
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
