// The web-view application shell, application half: the run loop with its
// ready, exit-requested and exit reports, window close requests, running a
// closure on the main thread, events to every window, the exit code, the
// application's managed state, and the few operations of a window that the
// shell's start-up and join links need (restore, focus, close, zoom,
// decorations, shadow). Named commands from the pages reach one command
// handler, and the window operations of the helper windows (creation with
// attributes, physical placement, click-through, attention, monitors). The
// program's back end is WebKitGTK (gtk_shell.h, a module); HeadlessShell
// (headless_shell.h) is the back end of tests.
//
// Threads: the run loop, the set-up hook, window events and command calls run
// on the main thread (the one that called ShellBackend::run); ShellApp's
// methods may be called from any thread [any]. Command replies may be sent
// from any thread, once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "base/failure_text.h"
#include "base/result.h"

namespace hv::platform {

class VideoChannel;  // video_channel.h

enum class RunEvent { kReady, kExitRequested, kExit };
enum class WindowEvent { kCloseRequested, kDestroyed };

// One monitor in physical pixels with its scale factor (physical pixels per
// logical pixel).
struct Monitor {
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
  double scale = 1.0;
  bool operator==(const Monitor&) const = default;
};

enum class Attention { kCritical, kInformational };

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba&) const = default;
};

struct PhysicalPosition {
  int32_t x = 0, y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};
struct PhysicalSize {
  uint32_t width = 0, height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

// A web-view window opened after start: its label, stored page and the
// attributes it is made with. Sizes and positions are logical pixels.
struct WindowSpec {
  std::string label;
  std::string page;
  std::string title;
  double width = 800, height = 600;
  std::optional<double> x, y;  // none: the system places it
  bool focused = true;
  bool visible = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool resizable = true;
  bool skip_taskbar = false;
  bool shadow = true;
  // Left out of screen captures (the X11 capture asks the shell which windows are).
  bool content_protected = false;
  // Without a compositing manager a transparent window paints opaque: one
  // with a border width here (logical pixels) then keeps only its border strips.
  double fallback_border = 0;
  bool operator==(const WindowSpec&) const = default;
};

// A window of the shell. Requests are fire-and-forget; a failed one reports
// its text. [any]
class ShellWindow {
 public:
  virtual ~ShellWindow() = default;
  virtual const std::string& label() const = 0;
  virtual bool is_minimized() const = 0;
  virtual Status<std::string> restore() = 0;  // out of the minimised state
  virtual Status<std::string> set_focus() = 0;
  virtual Status<std::string> close() = 0;
  virtual Status<std::string> set_zoom(double factor) = 0;
  virtual Status<std::string> set_decorations(bool on) = 0;
  virtual Status<std::string> set_shadow(bool on) = 0;
  // The native window handle when the back end has one of the kind the
  // snap-layout helper needs; none otherwise.
  virtual std::optional<uint64_t> native_handle() const = 0;
  virtual Status<std::string> show() = 0;
  // Placement in physical screen pixels.
  virtual Status<std::string> set_physical_position(int32_t x, int32_t y) = 0;
  virtual Status<std::string> set_physical_size(uint32_t width, uint32_t height) = 0;
  // Clicks pass through the window to what lies below.
  virtual Status<std::string> set_ignore_cursor_events(bool ignore) = 0;
  // Asks for the user's attention (critical: the taskbar flashes until the
  // window is used).
  virtual Status<std::string> request_attention(Attention kind) = 0;
  // The monitor the window is on.
  virtual Result<Monitor, std::string> current_monitor() const = 0;
  virtual Status<std::string> minimize() = 0;
  virtual Status<std::string> maximize() = 0;
  virtual Status<std::string> unmaximize() = 0;
  virtual Result<bool, std::string> is_maximized() const = 0;
  virtual Result<bool, std::string> is_fullscreen() const = 0;
  // Outer position and inner size in physical pixels.
  virtual Result<PhysicalPosition, std::string> outer_position() const = 0;
  virtual Result<PhysicalSize, std::string> inner_size() const = 0;
  // Sizes in logical pixels.
  virtual Status<std::string> set_size(double width, double height) = 0;
  virtual Status<std::string> set_min_size(double width, double height) = 0;
  virtual Status<std::string> set_always_on_top(bool on) = 0;
  // The taskbar overlay icon from 16 × 16 RGBA pixels (rows top to bottom);
  // none removes it. X11 has no overlay icons: a no-op there.
  virtual Status<std::string> set_overlay_icon(std::optional<std::vector<uint8_t>> rgba16) = 0;
  // The window's and the web view's background colours.
  virtual Status<std::string> set_background(Rgba colour) = 0;
  virtual Status<std::string> set_webview_background(Rgba colour) = 0;
  // Window effects by name ("micaDark"); empty removes them. No-ops on X11.
  virtual Status<std::string> set_effects(std::vector<std::string> effects) = 0;
  // Leaves the window's content out of screen captures (on), or lets it be
  // captured again (off). X11 has no such switch: the program's own capture
  // reads content_protected() and blanks the window.
  virtual Status<std::string> set_content_protected(bool on) = 0;
  virtual bool content_protected() const = 0;
};

// The application handle: shared by the program's threads. [any]
class ShellApp : public std::enable_shared_from_this<ShellApp> {
 public:
  virtual ~ShellApp() = default;
  // The window with this label, or nullptr.
  virtual std::shared_ptr<ShellWindow> window(std::string_view label) = 0;
  // Sends an event with a JSON payload to every window.
  virtual void emit_all(std::string_view event, std::string payload_json) = 0;
  // Runs `task` on the main thread soon; dropped once the loop has ended.
  virtual void run_on_main(std::function<void()> task) = 0;
  // Asks the run loop to end with `code`: it reports kExitRequested, then kExit.
  virtual void exit(int code) = 0;
  // Opens a window. [main] only; fails when the label is taken.
  virtual Result<std::shared_ptr<ShellWindow>, std::string> create_window(const WindowSpec& spec) = 0;
  // The monitors, and the primary one (none when the system names none).
  virtual Result<std::vector<Monitor>, std::string> monitors() = 0;
  virtual Result<std::optional<Monitor>, std::string> primary_monitor() = 0;
  // The mouse pointer in physical screen pixels.
  virtual Result<PhysicalPosition, std::string> cursor_position() = 0;
  // The channel a page opened under `id`, or nullptr when the shell knows none.
  virtual std::shared_ptr<VideoChannel> channel(uint64_t /*id*/) { return nullptr; }

  // The state the application was built with, when it is a T.
  template <class T>
  std::shared_ptr<T> state() const {
    if (!state_ || *state_type_ != typeid(T)) return nullptr;
    return std::static_pointer_cast<T>(state_);
  }
  // The same without a new reference: the state is set when the application
  // is built and lives as long as it, so the pointer holds while the caller
  // holds the application.
  template <class T>
  T* state_ptr() const {
    if (!state_ || *state_type_ != typeid(T)) return nullptr;
    return static_cast<T*>(state_.get());
  }

 protected:
  template <class T>
  void set_state(std::shared_ptr<T> state) {
    state_ = std::move(state);
    state_type_ = &typeid(T);
  }
  void set_state_erased(std::shared_ptr<void> state, const std::type_info* type) {
    state_ = std::move(state);
    state_type_ = type;
  }

 private:
  std::shared_ptr<void> state_;
  const std::type_info* state_type_ = &typeid(void);
};

// One window the application opens at start.
struct WindowConfig {
  std::string label;
  std::string page;
  std::string title;
  uint32_t width = 800, height = 600;          // logical pixels
  uint32_t min_width = 0, min_height = 0;
  uint8_t background[4] = {0, 0, 0, 255};      // RGBA
};

// The generated application context: names, the content-security policy and
// the start windows. Per-command permissions and the stored interface files
// join it with the command bridge and the web shell.
struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string csp;
  std::vector<WindowConfig> windows;
};

// One named command from a page: its window, name and JSON arguments, or a
// raw byte body with its header map (names in lower case).
struct CommandCall {
  std::string window;
  std::string command;
  std::string args_json;
  std::optional<std::vector<uint8_t>> raw;  // set: the body is these bytes, not args_json
  std::map<std::string, std::string, std::less<>> headers;
  // False for a page the shell did not serve from its stored interface files.
  bool own_page = true;
};
// The JSON text of the answer, or the failure: its text, and the kind the
// page acts on, which the back end hands the page beside the text.
using CommandReply = Result<std::string, FailureText>;
using CommandResponder = std::function<void(CommandReply)>;
// Called on the main thread for each command; answers through `reply`, at
// once or later from any thread.
using CommandHandler = std::function<void(ShellApp& app, CommandCall call, CommandResponder reply)>;

struct ShellHooks {
  std::shared_ptr<void> state;
  const std::type_info* state_type = &typeid(void);
  std::function<void(ShellApp&, ShellWindow&, WindowEvent)> on_window_event;
  // Runs once on the main thread when the loop is ready, before the kReady
  // report; an error ends the run.
  std::function<Status<std::string>(ShellApp&)> setup;
  CommandHandler commands;

  template <class T>
  void manage(std::shared_ptr<T> s) {
    state = std::move(s);
    state_type = &typeid(T);
  }
};

class ShellBackend {
 public:
  virtual ~ShellBackend() = default;
  // Builds the application and its start windows; the back end's text on failure.
  virtual Result<std::shared_ptr<ShellApp>, std::string> build(const AppContext& context, ShellHooks hooks) = 0;
  // Runs the loop on the calling thread until the application exits; returns
  // its exit code. A failed set-up hook ends the loop at once with
  // "Failed to setup app: " and the hook's text as the error.
  virtual Result<int, std::string> run(ShellApp& app, std::function<void(ShellApp&, RunEvent)> on_run_event) = 0;
};

}  // namespace hv::platform
