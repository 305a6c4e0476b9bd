/*
 * Puts one WebKit view in a GTK top-level window and lets other threads work with it while the
 * widgets stay on the main loop's thread. Many changes go through request(), which runs them at
 * once on the main thread and otherwise posts them there. GTK signals refresh a snapshot, guarded
 * by mu_, which getters such as outer_position() read without touching GTK. The window holds a
 * strong reference to itself from create() until on_destroyed() or destroy_quietly(), because the
 * signal handlers carry a raw pointer to it. The view handlers confine navigation to app pages,
 * limit permissions, reload after a web process ends and hand descriptors to the web process.
 */
#include "platform/webview/gtk/src/gtk_shell_window.h"

#include <gdk/gdk.h>
#include <gio/gunixfdlist.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/log.h"
#include "platform/webview/app_route.h"
#include "platform/webview/gtk/src/channel_wake.h"
#include "platform/webview/gtk/src/frame_ring.h"
#include "platform/webview/gtk/src/gdk_monitors.h"
#include "platform/webview/gtk/src/page_interface.h"
#include "platform/webview/gtk/src/shell_core.h"

namespace hv::platform::gtk {
namespace {

constexpr const char* kWindowClosed = "window closed";

GdkRGBA to_gdk(Rgba c) { return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0}; }

// Rounds to the nearest whole unit, halves away from zero: 301 at scale 2 is 150.5 and gives 151.
// A scale below 1 counts as 1, which also keeps the division away from zero.
int to_logical(double physical, double scale) { return static_cast<int>(std::lround(physical / std::max(scale, 1.0))); }

// `mock_capture`: WebKit's own test cameras in place of the real devices
// (the automation flavour, driven by tests).
WebKitSettings* page_settings(bool mock_capture) {
  // The caller owns the returned reference; build() drops it once the view holds its own.
  WebKitSettings* s = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(s, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(s, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(s, FALSE);
  webkit_settings_set_enable_media_stream(s, TRUE);
  webkit_settings_set_enable_mock_capture_devices(s, mock_capture);
  webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
  // Only the variable's presence counts, so an empty value or "0" turns the console output on as
  // well.
  webkit_settings_set_enable_write_console_messages_to_stdout(s, std::getenv("HV_WEBVIEW_CONSOLE") != nullptr);
  return s;
}

}  // namespace

// `uri_` is computed from `spec_`, since the parameter has been moved from by then. Members are
// initialised in the order of their declaration, so `spec_` has to stay declared before `uri_`. No
// widget exists yet: build() makes them.
GtkShellWindow::GtkShellWindow(std::weak_ptr<ShellCore> core, WindowSpec spec)
    : core_(std::move(core)), spec_(std::move(spec)), uri_(page_uri(spec_.page)) {
  content_protected_ = spec_.content_protected;
}

GtkShellWindow::~GtkShellWindow() {
  // This reference came from gtk_css_provider_new() in set_background(); the style context holds a
  // separate one. It stays null if no background was ever set.
  if (css_) g_object_unref(css_);
}

std::shared_ptr<GtkShellWindow> GtkShellWindow::create(const std::shared_ptr<ShellCore>& core, const WindowSpec& spec,
                                                       uint32_t min_width, uint32_t min_height,
                                                       std::optional<Rgba> background) {
  auto w = std::make_shared<GtkShellWindow>(core, spec);
  // This cycle is intended: it keeps the object alive for as long as GTK can call the handlers
  // with a raw `this`, even if nobody else holds the window. It must be set before build()
  // connects them, and both ways of destruction break it.
  w->self_ = w;
  w->build(spec, min_width, min_height, background);
  return w;
}

// Runs once, on the main thread and with the core alive, as it reads the core's web context, key
// and options directly.
void GtkShellWindow::build(const WindowSpec& spec, uint32_t min_width, uint32_t min_height,
                           std::optional<Rgba> background) {
  auto core = core_.lock();
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWidget* w = GTK_WIDGET(window_);
  screen_ = gtk_widget_get_screen(w);
  gtk_window_set_title(window_, spec.title.c_str());
  // Sizes are logical and at least 1: a width of 0.4 rounds to 0 and becomes 1.
  gtk_window_set_default_size(window_, std::max(1, static_cast<int>(std::lround(spec.width))),
                              std::max(1, static_cast<int>(std::lround(spec.height))));
  if (!spec.resizable)
    gtk_widget_set_size_request(w, std::max(1, static_cast<int>(std::lround(spec.width))),
                                std::max(1, static_cast<int>(std::lround(spec.height))));
  gtk_window_set_resizable(window_, spec.resizable);
  gtk_window_set_decorated(window_, spec.decorations);
  gtk_window_set_keep_above(window_, spec.always_on_top);
  gtk_window_set_skip_taskbar_hint(window_, spec.skip_taskbar);
  gtk_window_set_skip_pager_hint(window_, spec.skip_taskbar);
  gtk_window_set_focus_on_map(window_, spec.focused);
  // Both coordinates are needed; with one alone, the placement is left to the window manager.
  if (spec.x && spec.y) gtk_window_move(window_, static_cast<int>(std::lround(*spec.x)), static_cast<int>(std::lround(*spec.y)));
  // One non-zero minimum is enough to set the hint: 400 by 0 limits the width and leaves the
  // height free.
  if (min_width > 0 || min_height > 0) {
    GdkGeometry g{};
    g.min_width = static_cast<int>(min_width), g.min_height = static_cast<int>(min_height);
    gtk_window_set_geometry_hints(window_, nullptr, &g, GDK_HINT_MIN_SIZE);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string script = page_interface_script(core->invoke_key, spec.label);
  // Injection at document start makes the interface available before the page's own scripts run.
  // Subframes do not get the script, nor the invoke key it was built with.
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  // Just one window can be driven by automation, and the same flag gives it the mock cameras.
  const gboolean automated = core->options.automation && spec.label == "main";
  WebKitSettings* settings = page_settings(automated);
  // The context, the content manager and the automation flag are construct-only properties of the
  // view, so they have to be given here and cannot be set afterwards.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", core->web, "settings", settings,
                                       "user-content-manager", content, "is-controlled-by-automation", automated,
                                       nullptr));
  // The view has taken its own references, so the local ones are dropped.
  g_object_unref(settings);
  g_object_unref(content);

  // Transparency takes precedence over a background colour. The visual has to be chosen before the
  // window is realised, and app-paintable stops GTK from painting the theme's background behind
  // the page. Without an RGBA visual the window keeps its default one, and shows_through() then
  // reports false.
  if (spec.transparent) {
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen_)) gtk_widget_set_visual(w, rgba);
    gtk_widget_set_app_paintable(w, TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  } else if (background) {
    (void)set_background(*background);
    (void)set_webview_background(*background);
  }
  // The container takes over the view's floating reference, so `view_` is a borrowed pointer that
  // is valid only as long as the window's widget tree.
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  // The handlers are connected before the page loads and the window shows, so the first events are
  // not missed. All of them use `this` as their data, which is how both ways of destruction find
  // and disconnect them; a new handler on these objects must do the same. The one on the screen
  // matters most, since the screen outlives the window.
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete_event), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "map", G_CALLBACK(on_map_changed), this);
  g_signal_connect(window_, "unmap", G_CALLBACK(on_map_changed), this);
  g_signal_connect(window_, "size-allocate", G_CALLBACK(on_size_allocate), this);
  g_signal_connect(screen_, "composited-changed", G_CALLBACK(on_composited_changed), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_terminated), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_policy), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "user-message-received", G_CALLBACK(on_user_message), this);

  webkit_web_view_load_uri(view_, uri_.c_str());
  // The view is shown even if the window starts hidden, so that show() later needs to show just
  // the window.
  gtk_widget_show(GTK_WIDGET(view_));
  if (spec.visible) gtk_widget_show(w);
  // Fills the getters before the first event arrives. A window that is still hidden may have no
  // GdkWindow yet, and then its monitor stays unknown until a later update.
  update_snapshot();
}

// The result means different things by thread. On the main thread `op` runs before the return and
// its own error comes back. From another thread, success only says that the work was queued; a
// later error goes to the log. For example, set_zoom(2) from a worker can succeed although the
// window closes before the loop reaches it.
Status<std::string> GtkShellWindow::request(std::function<Status<std::string>(GtkShellWindow&)> op) {
  {
    // `closed_` can be read from any thread under the lock, whereas `window_` may be looked at
    // only on the main thread, further down.
    MutexLock lock(mu_);
    if (closed_) return std::string(kWindowClosed);
  }
  auto core = core_.lock();
  if (!core || core->ended) return std::string("the shell has ended");
  if (core->on_main()) {
    if (!window_) return std::string(kWindowClosed);
    return op(*this);
  }
  // The weak pointer keeps queued work from prolonging the window's life. The window may have been
  // destroyed while the work waited, so it is tested again and the work is then dropped without a
  // message.
  core->post([weak = weak_from_this(), op = std::move(op)] {
    auto self = weak.lock();
    if (!self || !self->window_) return;
    Status<std::string> done = op(*self);
    if (!done.ok()) log_warn(kLogTarget, "window {}: {}", self->label(), done.error());
  });
  return {};
}

// Unlike is_maximized(), this reports no error after closing: it keeps giving the last recorded
// state.
bool GtkShellWindow::is_minimized() const {
  MutexLock lock(mu_);
  return snap_.minimized;
}

Status<std::string> GtkShellWindow::restore() {
  return request([](GtkShellWindow& w) -> Status<std::string> {
    // Minimising is undone first, then the window is raised and given focus. is_minimized()
    // changes only when the resulting window-state event refreshes the snapshot.
    gtk_window_deiconify(w.window_);
    gtk_window_present(w.window_);
    return {};
  });
}

Status<std::string> GtkShellWindow::set_focus() {
  return request([](GtkShellWindow& w) -> Status<std::string> {
    gtk_window_present(w.window_);
    return {};
  });
}

// Success means that the request is queued, not that the window is gone. Two quick calls queue two
// requests; the second finds the window closed and does nothing.
Status<std::string> GtkShellWindow::close() {
  {
    MutexLock lock(mu_);
    if (closed_) return std::string(kWindowClosed);
  }
  auto core = core_.lock();
  if (!core || core->ended) return std::string("the shell has ended");
  // Closing always waits for the loop: the close hook may close other windows.
  core->post([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->close_requested();
  });
  return {};
}

Status<std::string> GtkShellWindow::set_zoom(double factor) {
  // The negated comparison also rejects NaN, for which each comparison is false; infinity needs
  // the second test.
  if (!(factor > 0) || !std::isfinite(factor)) return std::string("bad zoom factor");
  return request([factor](GtkShellWindow& w) -> Status<std::string> {
    webkit_web_view_set_zoom_level(w.view_, factor);
    return {};
  });
}

Status<std::string> GtkShellWindow::set_decorations(bool on) {
  return request([on](GtkShellWindow& w) -> Status<std::string> {
    gtk_window_set_decorated(w.window_, on);
    return {};
  });
}

// The window manager draws shadows on X11.
Status<std::string> GtkShellWindow::set_shadow(bool) { return request([](GtkShellWindow&) { return Status<std::string>{}; }); }

std::optional<uint64_t> GtkShellWindow::native_handle() const { return std::nullopt; }

Status<std::string> GtkShellWindow::show() {
  return request([](GtkShellWindow& w) -> Status<std::string> {
    gtk_widget_show(GTK_WIDGET(w.window_));
    return {};
  });
}

Status<std::string> GtkShellWindow::set_physical_position(int32_t x, int32_t y) {
  return request([x, y](GtkShellWindow& w) -> Status<std::string> {
    const double s = w.scale();
    // Positions that are not a multiple of the scale cannot be kept: at scale 2, 301 is moved to
    // logical 151, which is 302 in physical pixels.
    gtk_window_move(w.window_, to_logical(x, s), to_logical(y, s));
    w.update_snapshot();
    return {};
  });
}

Status<std::string> GtkShellWindow::set_physical_size(uint32_t width, uint32_t height) {
  return request([width, height](GtkShellWindow& w) -> Status<std::string> {
    const double s = w.scale();
    // The nested request runs at once, because this code is already on the main thread. The limits
    // in set_size() apply after the division: a physical width of 1 at scale 2 becomes 0.5 and is
    // refused, and a caller on another thread finds that only in the log.
    return w.set_size(width / s, height / s);
  });
}

Status<std::string> GtkShellWindow::set_size(double width, double height) {
  // Written as a negation so that NaN fails too. The upper limit keeps the rounded values well
  // within an int.
  if (!(width >= 1 && height >= 1 && width < 1e6 && height < 1e6)) return std::string("bad window size");
  return request([width, height](GtkShellWindow& w) -> Status<std::string> {
    const int lw = static_cast<int>(std::lround(width)), lh = static_cast<int>(std::lround(height));
    // A window that the user may not resize takes its size from its request.
    if (!gtk_window_get_resizable(w.window_)) gtk_widget_set_size_request(GTK_WIDGET(w.window_), lw, lh);
    gtk_window_resize(w.window_, lw, lh);
    w.update_snapshot();
    return {};
  });
}

Status<std::string> GtkShellWindow::set_min_size(double width, double height) {
  // Zero is allowed here, unlike in set_size(), and means no minimum in that direction.
  if (!(width >= 0 && height >= 0 && width < 1e6 && height < 1e6)) return std::string("bad window size");
  return request([width, height](GtkShellWindow& w) -> Status<std::string> {
    GdkGeometry g{};
    g.min_width = static_cast<int>(std::lround(width)), g.min_height = static_cast<int>(std::lround(height));
    // The new hints replace those that build() set.
    gtk_window_set_geometry_hints(w.window_, nullptr, &g, GDK_HINT_MIN_SIZE);
    return {};
  });
}

// Clicks pass through a window whose input shape is empty.
Status<std::string> GtkShellWindow::set_ignore_cursor_events(bool ignore) {
  return request([ignore](GtkShellWindow& w) -> Status<std::string> {
    w.ignore_cursor_ = ignore;
    if (ignore) {
      cairo_region_t* none = cairo_region_create();
      gtk_widget_input_shape_combine_region(GTK_WIDGET(w.window_), none);
      cairo_region_destroy(none);
    } else {
      // A null region removes the input shape, so the whole window takes clicks again; an empty
      // region would do the opposite.
      gtk_widget_input_shape_combine_region(GTK_WIDGET(w.window_), nullptr);
    }
    return {};
  });
}

// X11 has one urgency hint for both kinds; it goes when the window gets focus.
Status<std::string> GtkShellWindow::request_attention(Attention) {
  return request([](GtkShellWindow& w) -> Status<std::string> {
    gtk_window_set_urgency_hint(w.window_, TRUE);
    return {};
  });
}

Result<Monitor, std::string> GtkShellWindow::current_monitor() const {
  MutexLock lock(mu_);
  if (closed_) return std::string(kWindowClosed);
  // The monitor is missing until a snapshot has been taken with a realised window.
  if (!snap_.monitor) return std::string("monitor unknown");
  return *snap_.monitor;
}

Status<std::string> GtkShellWindow::minimize() {
  return request([](GtkShellWindow& w) -> Status<std::string> {
    gtk_window_iconify(w.window_);
    return {};
  });
}

Status<std::string> GtkShellWindow::maximize() {
  // This is a request to the window manager; is_maximized() follows once the state event has
  // arrived.
  return request([](GtkShellWindow& w) -> Status<std::string> {
    gtk_window_maximize(w.window_);
    return {};
  });
}

Status<std::string> GtkShellWindow::unmaximize() {
  return request([](GtkShellWindow& w) -> Status<std::string> {
    gtk_window_unmaximize(w.window_);
    return {};
  });
}

Result<bool, std::string> GtkShellWindow::is_maximized() const {
  MutexLock lock(mu_);
  if (closed_) return std::string(kWindowClosed);
  return snap_.maximized;
}

Result<bool, std::string> GtkShellWindow::is_fullscreen() const {
  MutexLock lock(mu_);
  if (closed_) return std::string(kWindowClosed);
  return snap_.fullscreen;
}

// In physical pixels, like inner_size(): update_snapshot() has already multiplied by the scale.
Result<PhysicalPosition, std::string> GtkShellWindow::outer_position() const {
  MutexLock lock(mu_);
  if (closed_) return std::string(kWindowClosed);
  return snap_.position;
}

Result<PhysicalSize, std::string> GtkShellWindow::inner_size() const {
  MutexLock lock(mu_);
  if (closed_) return std::string(kWindowClosed);
  return snap_.size;
}

Status<std::string> GtkShellWindow::set_always_on_top(bool on) {
  return request([on](GtkShellWindow& w) -> Status<std::string> {
    gtk_window_set_keep_above(w.window_, on);
    return {};
  });
}

// X11 taskbars have no overlay icons.
Status<std::string> GtkShellWindow::set_overlay_icon(std::optional<std::vector<uint8_t>>) {
  return request([](GtkShellWindow&) { return Status<std::string>{}; });
}

Status<std::string> GtkShellWindow::set_background(Rgba c) {
  return request([c](GtkShellWindow& w) -> Status<std::string> {
    // One provider serves the window for its whole life. Later calls load new text into it, which
    // replaces the old rule instead of adding another.
    if (!w.css_) {
      w.css_ = gtk_css_provider_new();
      gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(w.window_)), GTK_STYLE_PROVIDER(w.css_),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    const std::string css = "window { background-color: rgba(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," +
                            std::to_string(c.b) + "," + std::to_string(c.a / 255.0) + "); }";
    gtk_css_provider_load_from_data(w.css_, css.c_str(), -1, nullptr);
    return {};
  });
}

// Colours the view itself, which covers the window; set_background() colours the window behind it,
// and build() sets both.
Status<std::string> GtkShellWindow::set_webview_background(Rgba c) {
  return request([c](GtkShellWindow& w) -> Status<std::string> {
    const GdkRGBA colour = to_gdk(c);
    webkit_web_view_set_background_color(w.view_, &colour);
    return {};
  });
}

// No window materials on X11.
Status<std::string> GtkShellWindow::set_effects(std::vector<std::string>) {
  return request([](GtkShellWindow&) { return Status<std::string>{}; });
}

// X11 has no capture exclusion: the program's own capture reads the flag.
Status<std::string> GtkShellWindow::set_content_protected(bool on) {
  // No widget is involved, so the flag changes at once on the calling thread instead of going
  // through request().
  MutexLock lock(mu_);
  if (closed_) return std::string(kWindowClosed);
  content_protected_ = on;
  return {};
}

bool GtkShellWindow::content_protected() const {
  MutexLock lock(mu_);
  return content_protected_;
}

// Asks the widget directly rather than the snapshot, so it belongs on the main thread, as does
// scale().
bool GtkShellWindow::visible() const { return window_ && gtk_widget_get_visible(GTK_WIDGET(window_)); }

// Falls back to 1.0 once the window is gone, so callers can still divide by it.
double GtkShellWindow::scale() const { return window_ ? gtk_widget_get_scale_factor(GTK_WIDGET(window_)) : 1.0; }

// This method, toggle_maximize() and start_dragging() use `window_` without request(), so they
// must be called on the main thread.
Status<std::string> GtkShellWindow::set_fullscreen(bool on) {
  if (!window_) return std::string(kWindowClosed);
  if (on)
    gtk_window_fullscreen(window_);
  else
    gtk_window_unfullscreen(window_);
  return {};
}

Status<std::string> GtkShellWindow::toggle_maximize() {
  if (!window_) return std::string(kWindowClosed);
  if (gtk_window_is_maximized(window_))
    gtk_window_unmaximize(window_);
  else
    gtk_window_maximize(window_);
  return {};
}

Status<std::string> GtkShellWindow::start_dragging() {
  if (!window_) return std::string(kWindowClosed);
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window_)));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!gw || !pointer) return std::string("no pointer");
  GdkModifierType mask{};
  // The call may arrive after the user has let go, and nothing clears `last_press_` on release, so
  // the current button state is read afresh. A move started without a held button could leave the
  // window stuck to the pointer.
  gdk_window_get_device_position(gw, pointer, nullptr, nullptr, &mask);
  // The button masks are consecutive bits, so button 3 shifts the first mask by 2 and gives
  // GDK_BUTTON3_MASK. on_button_press() stores only buttons 1 to 5, which keeps the shift valid.
  if (!last_press_ || !(mask & (GDK_BUTTON1_MASK << (last_press_->button - 1))))
    return std::string("the button is no longer pressed");
  // The move starts from the place and time of the original press, so the distance the pointer has
  // travelled since then is not lost.
  gtk_window_begin_move_drag(window_, static_cast<gint>(last_press_->button), last_press_->x_root,
                             last_press_->y_root, last_press_->time);
  return {};
}

// Reached from close() through the loop and from the window manager's delete event. The hook is
// told but cannot refuse, as the window is destroyed afterwards in either case.
void GtkShellWindow::close_requested() {
  auto core = core_.lock();
  if (!core || !window_) return;
  {
    // The lock is released before the hook runs, because the hook receives this window and its
    // methods take the same lock.
    MutexLock lock(mu_);
    if (closed_) return;
  }
  auto app = core->app.lock();
  if (app && core->hooks.on_window_event) core->hooks.on_window_event(*app, *this, WindowEvent::kCloseRequested);
  // The hook may have destroyed the window already, hence the second test. Destroying it runs
  // on_destroyed(), which can drop the last reference, so no member may be used after this line.
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
}

// Destroys the window without telling anyone: the handlers go first, so on_destroyed() does not
// run, and there is no event to the hook, no forget_window() and no exit when no window is left. A
// caller that needs these must see to them.
void GtkShellWindow::destroy_quietly() {
  // Keeps the object alive to the end of the method, since resetting `self_` may release the last
  // other reference.
  std::shared_ptr<GtkShellWindow> keep = self_;
  if (!window_) return;
  g_signal_handlers_disconnect_by_data(screen_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  {
    MutexLock lock(mu_);
    closed_ = true;
  }
  GtkWidget* w = GTK_WIDGET(window_);
  // Cleared before the widget is destroyed, so that code called during the destruction already
  // finds the window closed.
  window_ = nullptr;
  view_ = nullptr;
  gtk_widget_destroy(w);
  self_.reset();
}

// Runs inside GTK's destroy signal, before the window's own clean-up destroys its children, so
// `view_` can still be used to disconnect its handlers.
void GtkShellWindow::on_destroyed() {
  // The hook below still receives this object after `self_` has been reset; this reference keeps
  // it valid until the return.
  std::shared_ptr<GtkShellWindow> keep = self_;
  g_signal_handlers_disconnect_by_data(screen_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  {
    MutexLock lock(mu_);
    closed_ = true;
  }
  window_ = nullptr;
  view_ = nullptr;
  self_.reset();
  auto core = core_.lock();
  if (!core) return;
  // The order matters: the core forgets the window before the hook hears of it, and the list is
  // tested last, so a window that the hook opens can still keep the program running.
  core->forget_window(spec_.label);
  auto app = core->app.lock();
  if (app && core->hooks.on_window_event) core->hooks.on_window_event(*app, *this, WindowEvent::kDestroyed);
  if (core->all_windows().empty()) core->request_exit(0);
}

// Main thread only. GTK is asked first and the lock taken afterwards, so readers wait only for the
// copying and see position, size and state from the same update.
void GtkShellWindow::update_snapshot() {
  if (!window_) return;
  GtkWidget* w = GTK_WIDGET(window_);
  const int s = gtk_widget_get_scale_factor(w);
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(window_, &x, &y);
  gtk_window_get_size(window_, &width, &height);
  GdkWindow* gw = gtk_widget_get_window(w);
  // Before the window is realised there is no state to read; zero then clears the maximised,
  // minimised and fullscreen flags.
  const GdkWindowState state = gw ? gdk_window_get_state(gw) : GdkWindowState{};
  std::optional<Monitor> monitor;
  if (gw) {
    if (GdkMonitor* m = gdk_display_get_monitor_at_window(gtk_widget_get_display(w), gw)) monitor = monitor_of(m);
  }
  MutexLock lock(mu_);
  snap_.position = {x * s, y * s};
  // GTK works in logical units: 640 by 480 at scale 2 is stored as 1280 by 960.
  snap_.size = {static_cast<uint32_t>(std::max(0, width * s)), static_cast<uint32_t>(std::max(0, height * s))};
  snap_.maximized = state & GDK_WINDOW_STATE_MAXIMIZED;
  snap_.minimized = state & GDK_WINDOW_STATE_ICONIFIED;
  snap_.fullscreen = state & GDK_WINDOW_STATE_FULLSCREEN;
  snap_.visible = gtk_widget_get_visible(w);
  snap_.monitor = monitor;
}

// True only if clear pixels really show what lies behind: the window was asked to be transparent,
// a compositor is running now, and the window did get the RGBA visual, which build() cannot set on
// each screen.
bool GtkShellWindow::shows_through() const {
  if (!window_ || !spec_.transparent || !gdk_screen_is_composited(screen_)) return false;
  GdkVisual* rgba = gdk_screen_get_rgba_visual(screen_);
  return rgba && gtk_widget_get_visual(GTK_WIDGET(window_)) == rgba;
}

// Without a compositor the clear middle of a transparent window cannot be blended, so the window
// is cut down to a frame of `fallback_border`. With one, the cut is removed again. Called on each
// new size and whenever compositing starts or stops.
void GtkShellWindow::apply_shape() {
  if (!window_ || !spec_.transparent || !(spec_.fallback_border > 0)) return;
  GtkWidget* w = GTK_WIDGET(window_);
  if (gdk_screen_is_composited(screen_)) {
    gtk_widget_shape_combine_region(w, nullptr);
    return;
  }
  const int width = gtk_widget_get_allocated_width(w), height = gtk_widget_get_allocated_height(w);
  // A thin border such as 0.3 would round to 0 and leave no window at all, so it becomes 1.
  const int b = std::max(1, static_cast<int>(std::lround(spec_.fallback_border)));
  const cairo_rectangle_int_t all{0, 0, width, height};
  cairo_region_t* strips = cairo_region_create_rectangle(&all);
  // With a border of 2, a window of 300 by 200 loses an inner part of 296 by 196 at (2, 2). At a
  // width of 4 nothing would be left inside, so the window stays whole.
  if (width > 2 * b && height > 2 * b) {
    const cairo_rectangle_int_t inner{b, b, width - 2 * b, height - 2 * b};
    cairo_region_subtract_rectangle(strips, &inner);
  }
  gtk_widget_shape_combine_region(w, strips);
  cairo_region_destroy(strips);
}

void GtkShellWindow::on_web_process_ended(WebKitWebProcessTerminationReason reason) {
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED             ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory"
                                                                         : "ended";
  // The limit stops a page that brings down its process on loading from being reloaded for ever.
  // The steady clock keeps it independent of changes to the system time.
  if (!reloads_.take(std::chrono::steady_clock::now())) {
    log_warn(kLogTarget, "web process of {} {}: not reloaded, it ended twice in the last minute", label(), why);
    return;
  }
  log_warn(kLogTarget, "web process of {} {}: page reloaded", label(), why);
  // Loads the window's starting page, not the address it had reached, so the state of the page is
  // lost.
  webkit_web_view_load_uri(view_, uri_.c_str());
}

// Returns true on each path: the decision has been made here and WebKit must not apply its own
// default.
bool GtkShellWindow::on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // A request without an address is refused like a foreign one.
      if (uri && is_app_page(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        log_info(kLogTarget, "navigation of {} refused", label());
        webkit_policy_decision_ignore(decision);
      }
      return true;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      log_info(kLogTarget, "new window from {} refused", label());
      webkit_policy_decision_ignore(decision);
      return true;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      // A response the view cannot show would become a download.
      if (webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision)))
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return true;
  }
  // Reached for a decision type outside the cases above; it is refused.
  webkit_policy_decision_ignore(decision);
  return true;
}

// Only the main page's camera: video without sound.
bool GtkShellWindow::on_permission(WebKitPermissionRequest* request) {
  // Starts as a refusal, so other kinds of request, such as location or notifications, are denied
  // without being named.
  bool allow = false;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    const char* uri = webkit_web_view_get_uri(view_);
    // The label alone is not enough: the address the view shows now must be an app page too. A
    // request for camera and microphone together is denied as a whole, not reduced to the camera.
    allow = spec_.label == "main" && uri && is_app_page(uri) && webkit_user_media_permission_is_for_video_device(media) &&
            !webkit_user_media_permission_is_for_audio_device(media) &&
            !webkit_user_media_permission_is_for_display_device(media);
  }
  if (allow) {
    webkit_permission_request_allow(request);
  } else {
    log_info(kLogTarget, "permission request of {} denied", label());
    webkit_permission_request_deny(request);
  }
  return true;
}

gboolean GtkShellWindow::on_delete_event(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkShellWindow*>(self)->close_requested();
  // Tells GTK not to destroy the window by itself, since close_requested() has done so. `self` may
  // be gone by now.
  return TRUE;
}

void GtkShellWindow::on_destroy(GtkWidget*, gpointer self) { static_cast<GtkShellWindow*>(self)->on_destroyed(); }

gboolean GtkShellWindow::on_configure(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkShellWindow*>(self)->update_snapshot();
  // Lets GTK's own handling of the event go on, which it needs to follow the new size.
  return FALSE;
}

gboolean GtkShellWindow::on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self) {
  static_cast<GtkShellWindow*>(self)->update_snapshot();
  return FALSE;
}

gboolean GtkShellWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkShellWindow*>(self);
  if (w->window_) gtk_window_set_urgency_hint(w->window_, FALSE);
  return FALSE;
}

void GtkShellWindow::on_map_changed(GtkWidget*, gpointer self) { static_cast<GtkShellWindow*>(self)->update_snapshot(); }

void GtkShellWindow::on_size_allocate(GtkWidget*, GdkRectangle*, gpointer self) {
  // The frame is computed from the allocated size, so it would keep its old outline after a resize
  // without this call.
  static_cast<GtkShellWindow*>(self)->apply_shape();
}

// A compositor that starts or stops changes what a transparent window's page
// may draw on its clear pixels; the page hears it as the event
// "shell:transparency" with the new `shows_through()`.
void GtkShellWindow::on_composited_changed(GdkScreen*, gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  window->apply_shape();
  if (!window->spec_.transparent) return;
  if (auto core = window->core_.lock()) {
    // Comes after the shape has been updated, so the page hears the news when the window already
    // has its new outline.
    core->deliver_event(window->label(), "shell:transparency", window->shows_through() ? "true" : "false");
  }
}

gboolean GtkShellWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* w = static_cast<GtkShellWindow*>(self);
  // The press is kept for start_dragging(). GDK's extra double and triple click events are left
  // out, as each comes in addition to a plain press.
  if (event->type == GDK_BUTTON_PRESS && event->button >= 1 && event->button <= 5)
    w->last_press_ = Press{event->button, static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time};
  // The page still gets the click.
  return FALSE;
}

void GtkShellWindow::on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  static_cast<GtkShellWindow*>(self)->on_web_process_ended(reason);
}

gboolean GtkShellWindow::on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self) {
  return static_cast<GtkShellWindow*>(self)->on_decide_policy(decision, type);
}

gboolean GtkShellWindow::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer self) {
  return static_cast<GtkShellWindow*>(self)->on_permission(request);
}

GtkWidget* GtkShellWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self) {
  log_info(kLogTarget, "new window from {} refused", static_cast<GtkShellWindow*>(self)->label());
  // Null tells WebKit that no view was made for the request.
  return nullptr;
}

std::shared_ptr<const ChannelWake> GtkShellWindow::wake(uint32_t id) const {
  // Only the latest wake is kept, so a number handed out before the web process asked again gives
  // null.
  return wake_ && wake_->id() == id ? wake_ : nullptr;
}

// The extension in the view's web process asks for the ring of large channel
// messages: it gets the ring and a wake of its own, with the wake's number
// (without a wake, the ring alone).
gboolean GtkShellWindow::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self) {
  if (g_strcmp0(webkit_user_message_get_name(message), kRingMessage) != 0) return FALSE;
  auto* w = static_cast<GtkShellWindow*>(self);
  auto core = w->core_.lock();
  if (!core || !core->ring) return FALSE;
  std::string why;
  // A number is spent even if the creation fails, so a new wake does not share the number of an
  // earlier attempt.
  std::shared_ptr<const ChannelWake> wake = ChannelWake::create(core->next_wake_id++, core->waker, &why);
  if (!wake) log_warn(kLogTarget, "large channel messages wait for their descriptors: {}", why);
  GUnixFDList* fds = g_unix_fd_list_new();
  // The list stores duplicates, so the ring and the wake keep their own descriptors. The order is
  // part of the exchange: the ring has index 0 and the wake, if there is one, index 1.
  if (g_unix_fd_list_append(fds, core->ring->fd(), nullptr) < 0 ||
      (wake && g_unix_fd_list_append(fds, wake->fd(), nullptr) < 0)) {
    g_object_unref(fds);
    return FALSE;
  }
  // Replaced only after both descriptors are in the list, so a failed exchange leaves the former
  // wake in place, and before the reply, so wake() knows the number by the time the other side has
  // it.
  w->wake_ = wake;
  // The message takes over this floating value. No value means that no wake was sent.
  GVariant* id = wake ? g_variant_new_uint32(wake->id()) : nullptr;
  webkit_user_message_send_reply(message, webkit_user_message_new_with_fd_list(kRingMessage, id, fds));
  g_object_unref(fds);
  return TRUE;
}

}  // namespace hv::platform::gtk
