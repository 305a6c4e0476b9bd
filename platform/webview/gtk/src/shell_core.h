// What the parts of the WebKitGTK back end share: the options and hooks it
// was made with, the run's invoke key, the one web context, the windows by
// label, the open channels, and the way onto the main thread.
//
// Threads: GTK and WebKit are touched on the main thread only (the one that
// built the shell and runs its loop); the fields marked [any] are guarded by
// `mu`.
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "platform/webview/gtk_shell.h"
#include "platform/webview/shell.h"

namespace hv::platform::gtk {

class GtkShellWindow;
class GtkChannel;
class FrameRing;
class ChannelWaker;

inline constexpr const char* kLogTarget = "HalvernSession::webview";
// The web-process extension, in a folder of its own beside the module.
inline constexpr const char* kExtensionFolder = "hv-webview-gtk-extension";
inline constexpr const char* kExtensionFile = "hv-webview-gtk-extension.so";
// What the extension asks the view for: the ring's memfd, and the wake of
// its web process (an eventfd, whose number the reply's parameter gives).
inline constexpr const char* kRingMessage = "hv-ring";

struct ShellCore : std::enable_shared_from_this<ShellCore> {
  GtkShellOptions options;
  AppContext context;
  ShellHooks hooks;
  std::string invoke_key;
  std::thread::id main_thread;
  WebKitWebContext* web = nullptr;  // [main]
  GMainLoop* loop = nullptr;        // [main] while run() runs
  std::weak_ptr<ShellApp> app;
  std::atomic<bool> ended{false};
  // The ring of large channel messages, made with the shell (none when it
  // cannot be made; the channels then carry everything in their streams).
  std::shared_ptr<FrameRing> ring;
  // Writes the web processes' wakes, with the ring.
  std::shared_ptr<ChannelWaker> waker;
  uint32_t next_wake_id = 1;  // [main]

  Mutex mu;
  std::map<std::string, std::shared_ptr<GtkShellWindow>, std::less<>> windows GUARDED_BY(mu);
  std::map<uint64_t, std::shared_ptr<GtkChannel>> channels GUARDED_BY(mu);
  std::vector<Monitor> monitors GUARDED_BY(mu);
  std::optional<Monitor> primary GUARDED_BY(mu);
  std::optional<int> exit_code GUARDED_BY(mu);

  ~ShellCore();

  bool on_main() const { return std::this_thread::get_id() == main_thread; }
  // Runs `task` on the main thread soon, in the order posted; dropped once
  // the loop has ended. [any]
  void post(std::function<void()> task);
  // Runs `task` on the main thread and waits for it, at most a second; at
  // once when called there. False when it did not run. [any]
  bool run_on_main_and_wait(const std::function<void()>& task);

  std::shared_ptr<GtkShellWindow> window(std::string_view label);
  std::shared_ptr<GtkShellWindow> window_of_view(WebKitWebView* view);  // [main]
  std::vector<std::shared_ptr<GtkShellWindow>> all_windows();
  void forget_window(const std::string& label);

  // Sends an event to one window (`label`) or to every window (none). [main]
  void deliver_event(const std::optional<std::string>& label, const std::string& event,
                     const std::string& payload_json);
  // Reads the monitors again into the [any] copy. [main]
  void refresh_monitors();
  void request_exit(int code);
};

// "hvapp://app/" + the page ("index.html" or "/index.html").
std::string page_uri(std::string_view page);

}  // namespace hv::platform::gtk
