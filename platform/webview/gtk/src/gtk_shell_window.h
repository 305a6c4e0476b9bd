// One window of the WebKitGTK back end: a GtkWindow holding one web view
// with the window's page. Requests from other threads go to the main thread
// and answer at once; on the main thread they run before they answer.
// Reads come from a copy the window keeps up to date from GTK's events.
// Transparent windows get an RGBA visual; without a compositing manager a
// transparent window with a border width is shaped to its border strips,
// since it would paint opaque. [any]
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "base/mutex.h"
#include "platform/webview/reload_limit.h"
#include "platform/webview/shell.h"

namespace hv::platform::gtk {

struct ShellCore;
class ChannelWake;

class GtkShellWindow final : public ShellWindow, public std::enable_shared_from_this<GtkShellWindow> {
 public:
  // Makes the window and loads its page. [main]
  static std::shared_ptr<GtkShellWindow> create(const std::shared_ptr<ShellCore>& core, const WindowSpec& spec,
                                                uint32_t min_width = 0, uint32_t min_height = 0,
                                                std::optional<Rgba> background = std::nullopt);
  GtkShellWindow(std::weak_ptr<ShellCore> core, WindowSpec spec);
  ~GtkShellWindow() override;

  const std::string& label() const override { return spec_.label; }
  bool is_minimized() const override;
  Status<std::string> restore() override;
  Status<std::string> set_focus() override;
  Status<std::string> close() override;
  Status<std::string> set_zoom(double factor) override;
  Status<std::string> set_decorations(bool on) override;
  Status<std::string> set_shadow(bool on) override;
  std::optional<uint64_t> native_handle() const override;
  Status<std::string> show() override;
  Status<std::string> set_physical_position(int32_t x, int32_t y) override;
  Status<std::string> set_physical_size(uint32_t width, uint32_t height) override;
  Status<std::string> set_ignore_cursor_events(bool ignore) override;
  Status<std::string> request_attention(Attention kind) override;
  Result<Monitor, std::string> current_monitor() const override;
  Status<std::string> minimize() override;
  Status<std::string> maximize() override;
  Status<std::string> unmaximize() override;
  Result<bool, std::string> is_maximized() const override;
  Result<bool, std::string> is_fullscreen() const override;
  Result<PhysicalPosition, std::string> outer_position() const override;
  Result<PhysicalSize, std::string> inner_size() const override;
  Status<std::string> set_size(double width, double height) override;
  Status<std::string> set_min_size(double width, double height) override;
  Status<std::string> set_always_on_top(bool on) override;
  Status<std::string> set_overlay_icon(std::optional<std::vector<uint8_t>> rgba16) override;
  Status<std::string> set_background(Rgba colour) override;
  Status<std::string> set_webview_background(Rgba colour) override;
  Status<std::string> set_effects(std::vector<std::string> effects) override;
  Status<std::string> set_content_protected(bool on) override;
  bool content_protected() const override;

  // [main]
  WebKitWebView* view() const { return view_; }
  bool visible() const;
  // Whether what lies under the window shows through its clear pixels: false
  // for an opaque window, and for a transparent one where no compositor runs
  // or the screen has no visual with alpha (its clear pixels come out black).
  bool shows_through() const;
  double scale() const;
  Status<std::string> set_fullscreen(bool on);
  Status<std::string> toggle_maximize();
  // Starts moving the window with the pointer, from the press that began it.
  Status<std::string> start_dragging();
  // Asks to close as the user would: the close hook, then the window goes.
  void close_requested();
  // Destroys the window without reports, when the loop has ended.
  void destroy_quietly();
  // The wake the window's web process was last given, if it is `id`.
  std::shared_ptr<const ChannelWake> wake(uint32_t id) const;

 private:
  struct Snapshot {
    PhysicalPosition position;
    PhysicalSize size;
    bool maximized = false, minimized = false, fullscreen = false, visible = false;
    std::optional<Monitor> monitor;
  };

  void build(const WindowSpec& spec, uint32_t min_width, uint32_t min_height, std::optional<Rgba> background);
  // Runs `op` on the main thread: at once there, else posted (then the answer is success).
  Status<std::string> request(std::function<Status<std::string>(GtkShellWindow&)> op);
  void update_snapshot();           // [main]
  void apply_shape();               // [main]
  void on_destroyed();              // [main]
  void on_web_process_ended(WebKitWebProcessTerminationReason reason);
  bool on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  bool on_permission(WebKitPermissionRequest* request);

  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static void on_map_changed(GtkWidget*, gpointer self);
  static void on_size_allocate(GtkWidget*, GdkRectangle*, gpointer self);
  static void on_composited_changed(GdkScreen*, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton*, gpointer self);
  static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest*, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static gboolean on_user_message(WebKitWebView*, WebKitUserMessage*, gpointer self);

  const std::weak_ptr<ShellCore> core_;
  const WindowSpec spec_;
  std::string uri_;

  // [main]
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GdkScreen* screen_ = nullptr;
  GtkCssProvider* css_ = nullptr;
  ReloadLimit reloads_;
  struct Press {
    guint button = 0;
    gint x_root = 0, y_root = 0;
    guint32 time = 0;
  };
  std::optional<Press> last_press_;
  bool ignore_cursor_ = false;
  std::shared_ptr<GtkShellWindow> self_;  // keeps this alive while the GTK window lives
  // One a web process: a new process of the view (after a crash) asks again.
  std::shared_ptr<const ChannelWake> wake_;

  mutable Mutex mu_;
  Snapshot snap_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
  bool content_protected_ GUARDED_BY(mu_) = false;
};

}  // namespace hv::platform::gtk
