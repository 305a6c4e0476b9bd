// HeadlessShell: a back end of the shell port without a screen. It keeps the
// windows by label with their state, records every event sent to the windows
// and every window request, and runs the loop on the calling thread. A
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
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/webview/shell.h"

namespace hv::platform {

struct SignalWatch;

struct HeadlessOptions {
  bool close_main_on_signal = false;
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
  // Asks to close a window, as its close button would.
  void request_close(const std::string& label);
  // Minimises (or restores) a window as the user would.
  void set_minimized(const std::string& label, bool minimized);

  // Records.
  std::vector<EmittedEvent> events() const;
  // Window requests in order, as "label request" ("main restore", "main zoom 1.15").
  std::vector<std::string> window_requests() const;
  std::vector<std::string> open_windows() const;
  bool ready() const;
  // Waits until the loop reported ready (or ended), at most `timeout`.
  bool wait_ready(std::chrono::milliseconds timeout) const;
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
