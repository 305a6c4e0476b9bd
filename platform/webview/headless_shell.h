// HeadlessShell: a back end of the shell port without a screen. It keeps the
// windows by label with their attributes and placement, records every event
// sent to the windows and every window request, takes its monitors from the
// test, fails the requests a test names, and runs the loop on the calling
// thread (or, for a test without a loop, the queued closures when the test
// drains them). A
// scripted page (a test, the development session) calls commands through
// invoke() and closes windows through request_close(). With
// `close_main_on_signal` a SIGINT or SIGTERM asks to close "main", as a
// user closing the window would.
//
// Threads: run() on the main thread; everything else [any].
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/webview/shell.h"

namespace hv::platform {

struct SignalWatch;

struct HeadlessOptions {
  bool close_main_on_signal = false;
  // Keep only the newest payload of each event name, for a run of hours
  // (the state event comes several times a second); counts stay whole.
  bool last_event_only = false;
};

struct EmittedEvent {
  std::string event;
  std::string payload_json;
  bool operator==(const EmittedEvent&) const = default;
};

class HeadlessShell final : public ShellBackend {
 public:
  explicit HeadlessShell(HeadlessOptions options = {});
  ~HeadlessShell() override;

  Result<std::shared_ptr<ShellApp>, std::string> build(const AppContext& context, ShellHooks hooks) override;
  Result<int, std::string> run(ShellApp& app, std::function<void(ShellApp&, RunEvent)> on_run_event) override;

  // The scripted page: calls a command of `window` on the main thread. The
  // answer is "no command handler" without one; the future breaks (throws
  // std::future_error) when the loop ends before the command ran or its
  // handler drops the reply unanswered.
  std::future<CommandReply> invoke(std::string window, std::string command, std::string args_json);
  // The same for a whole call: raw bytes with headers, or a page of another origin.
  std::future<CommandReply> invoke(CommandCall call);
  // Asks to close a window, as its close button would.
  void request_close(const std::string& label);
  // Minimises (or restores) a window as the user would.
  void set_minimized(const std::string& label, bool minimized);

  // The monitors the application sees; `primary` indexes them (none: no primary).
  void set_monitors(std::vector<Monitor> monitors, std::optional<size_t> primary = 0);
  // The monitor a window reports; none: it can't be read.
  void set_window_monitor(const std::string& label, std::optional<Monitor> monitor);
  // Window requests named here ("create", "show", "position", "size",
  // "ignore_cursor", "attention", "close", ...) fail with "refused"; they are still recorded.
  // "emit" drops every event sent to the windows, unrecorded.
  void fail_requests(std::set<std::string> names);
  // Runs the queued main-thread closures on the calling thread until none is
  // left, for tests that run no loop; the number run.
  size_t drain();

  // The pointer's position; none: it can't be read.
  void set_cursor(std::optional<PhysicalPosition> position);
  // Puts a window in full screen (or out of it) as the user would.
  void set_fullscreen(const std::string& label, bool on);

  struct WindowView {
    WindowSpec spec;
    bool visible = true;
    int32_t x = 0, y = 0;          // physical, once placed
    uint32_t width = 0, height = 0;
    bool ignore_cursor = false;
    bool maximized = false;
    bool fullscreen = false;
    bool always_on_top = false;
    std::optional<std::vector<uint8_t>> overlay_icon;
  };
  std::optional<WindowView> window_view(const std::string& label) const;

  // Opens a channel as a page would; its number, for the page's commands.
  uint64_t open_channel();
  // Closes channel `id` as a page going away would: its sends fail from now on.
  void close_channel(uint64_t id);
  // The messages sent through channel `id`, in order.
  std::vector<std::vector<uint8_t>> channel_messages(uint64_t id) const;

  // Records.
  // Events sent, in order (with last_event_only, the newest of each name, where the name first came).
  std::vector<EmittedEvent> events() const;
  // Window requests in order, as "label request" ("main restore", "main zoom 1.15",
  // "control-edge create", "control-edge position 645 15", "control-edge size 630 78").
  std::vector<std::string> window_requests() const;
  std::vector<std::string> open_windows() const;
  bool ready() const;
  // Waits until the loop reported ready (or ended), at most `timeout`.
  bool wait_ready(std::chrono::milliseconds timeout) const;
  // Waits until the window request `request` has been recorded.
  bool wait_request(const std::string& request, std::chrono::milliseconds timeout) const;
  // Waits until an event named `event` has been sent `count` times in all.
  bool wait_event(const std::string& event, size_t count, std::chrono::milliseconds timeout) const;

  struct State;

 private:
  void start_signal_watch();
  void stop_signal_watch();  // [main] or the destructor

  std::shared_ptr<State> state_;
  HeadlessOptions options_;
  std::unique_ptr<SignalWatch> watch_;
};

}  // namespace hv::platform
