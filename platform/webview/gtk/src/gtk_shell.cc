// The WebKitGTK back end: the shell (build and run), its application handle
// and the shared core.
#include <dlfcn.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <system_error>

#include "base/log.h"
#include "platform/webview/gtk/src/app_scheme.h"
#include "platform/webview/gtk/src/channel_stream.h"
#include "platform/webview/gtk/src/channel_waker.h"
#include "platform/webview/gtk/src/frame_ring.h"
#include "platform/webview/gtk/src/gdk_monitors.h"
#include "platform/webview/gtk/src/gtk_shell_window.h"
#include "platform/webview/gtk/src/shell_core.h"
#include "platform/webview/app_route.h"
#include "platform/webview/invoke_key.h"

namespace hv::platform::gtk {

namespace fs = std::filesystem;

// One leading slash is dropped because the separator is already added: "/index.html" and
// "index.html" both become the origin followed by "/index.html". An empty page gives the origin
// and a bare slash.
std::string page_uri(std::string_view page) {
  std::string uri(kAppOrigin);
  uri += '/';
  uri += page.starts_with('/') ? page.substr(1) : page;
  return uri;
}

ShellCore::~ShellCore() {
  if (web) g_object_unref(web);
}

// Queues the task for the main context and returns at once, even when called on the main thread.
// The queued source holds the core only weakly, so a waiting task does not prolong the core's
// life, and `ended` is tested again at dispatch because the shell may finish in between. A task
// refused by either test is destroyed without running.
void ShellCore::post(std::function<void()> task) {
  if (ended) return;
  struct Posted {
    std::weak_ptr<ShellCore> core;
    std::function<void()> task;
  };
  // An idle source rather than g_main_context_invoke: that would run the task
  // on the calling thread while nobody iterates the main context.
  GSource* source = g_idle_source_new();
  // Idle sources start at a lower priority, where steady event traffic could hold them back. With
  // equal priorities GLib dispatches ready sources in the order they were attached, which emit_all
  // relies on for event order.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer p) -> gboolean {
        auto* posted = static_cast<Posted*>(p);
        auto core = posted->core.lock();
        if (core && !core->ended) posted->task();
        return G_SOURCE_REMOVE;
      },
      new Posted{weak_from_this(), std::move(task)}, [](gpointer p) { delete static_cast<Posted*>(p); });
  g_source_attach(source, nullptr);
  // The context took its own reference when the source was attached.
  g_source_unref(source);
}

bool ShellCore::run_on_main_and_wait(const std::function<void()>& task) {
  // Run directly here: the main thread would otherwise wait for a task that only its own loop can
  // dispatch.
  if (on_main()) {
    task();
    return true;
  }
  struct Wait {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  auto wait = std::make_shared<Wait>();
  post([wait, &task] {
    task();
    std::lock_guard lock(wait->mu);
    wait->done = true;
    wait->cv.notify_all();
  });
  std::unique_lock lock(wait->mu);
  // The predicate covers a task that finished before this wait began, as well as spurious wakes.
  // Once the shell has ended, post drops the task, so the call takes the full second and then
  // reports false.
  if (wait->cv.wait_for(lock, std::chrono::seconds(1), [&] { return wait->done; })) return true;
  // The task may still run later; it must not reach `task` then.
  return false;
}

// The caller gets a shared reference, so the window object outlives its removal from the map by
// another call.
std::shared_ptr<GtkShellWindow> ShellCore::window(std::string_view label) {
  MutexLock lock(mu);
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second;
}

std::shared_ptr<GtkShellWindow> ShellCore::window_of_view(WebKitWebView* view) {
  MutexLock lock(mu);
  for (const auto& [label, w] : windows)
    if (w->view() == view) return w;
  return nullptr;
}

// A snapshot taken under the lock. Callers can then work on the windows without holding `mu`, and
// code that takes `mu` or erases an entry, as forget_window does, neither deadlocks nor upsets
// their iteration.
std::vector<std::shared_ptr<GtkShellWindow>> ShellCore::all_windows() {
  MutexLock lock(mu);
  std::vector<std::shared_ptr<GtkShellWindow>> out;
  for (const auto& [label, w] : windows) out.push_back(w);
  return out;
}

void ShellCore::forget_window(const std::string& label) {
  MutexLock lock(mu);
  windows.erase(label);
}

// Without a label the event goes to each window; with one, only to the window bearing it. Windows
// that have no view are passed over, and the script's typeof test makes a page that has not
// defined the receiver ignore the event. Nothing waits for the script's result.
void ShellCore::deliver_event(const std::optional<std::string>& label, const std::string& event,
                              const std::string& payload_json) {
  for (const auto& w : all_windows()) {
    if (label && w->label() != *label) continue;
    WebKitWebView* view = w->view();
    if (!view) continue;
    // Built afresh for each window, because ending the builder uses it up and the call consumes
    // the floating variant that results.
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(event.c_str()));
    g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
    // The name and the payload travel as the function's arguments, never as script text.
    webkit_web_view_call_async_javascript_function(
        view, "if (typeof __hvShellDeliver === 'function') __hvShellDeliver(name, payload);", -1,
        g_variant_builder_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

// GDK is asked before the lock is taken, and the lock covers only the exchange of results. Other
// threads can therefore read the monitors from the core without calling GDK. With no display the
// previous lists stay.
void ShellCore::refresh_monitors() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return;
  std::vector<Monitor> all = monitors_of(display);
  std::optional<Monitor> first = primary_of(display);
  MutexLock lock(mu);
  monitors = std::move(all);
  primary = first;
}

void ShellCore::request_exit(int code) {
  {
    MutexLock lock(mu);
    // The first request wins: exit(3) followed by exit(0) makes run return 3.
    if (!exit_code) exit_code = code;
  }
  if (loop) g_main_loop_quit(loop);
  // A loop that has not started yet quits as soon as it runs.
  post([weak = weak_from_this()] {
    // g_main_loop_run marks the loop as running when it starts, so a quit made earlier is lost.
    // This one is dispatched from inside the loop and therefore takes effect.
    if (auto c = weak.lock(); c && c->loop) g_main_loop_quit(c->loop);
  });
}

namespace {

// The length is passed explicitly, so an embedded NUL byte also counts as invalid. That matters
// because deliver_event hands the strings on as C strings, which would be cut short there.
bool valid_utf8(const std::string& s) { return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr); }

class GtkApp final : public ShellApp {
 public:
  explicit GtkApp(std::shared_ptr<ShellCore> core) : core_(std::move(core)) {
    set_state_erased(core_->hooks.state, core_->hooks.state_type);
  }

  std::shared_ptr<ShellWindow> window(std::string_view label) override { return core_->window(label); }

  void emit_all(std::string_view event, std::string payload_json) override {
    // GVariant strings must be UTF-8; a payload that is not is dropped.
    std::string name(event);
    if (!valid_utf8(name) || !valid_utf8(payload_json)) {
      log_warn(kLogTarget, "event {}: not UTF-8, dropped", valid_utf8(name) ? name : std::string("?"));
      return;
    }
    // Posted from the main thread too, so events from all threads keep the order they were sent in.
    core_->post([core = core_, name = std::move(name), payload = std::move(payload_json)] {
      core->deliver_event(std::nullopt, name, payload);
    });
  }

  void run_on_main(std::function<void()> task) override { core_->post(std::move(task)); }

  void exit(int code) override { core_->request_exit(code); }

  Result<std::shared_ptr<ShellWindow>, std::string> create_window(const WindowSpec& spec) override {
    if (!core_->on_main()) return std::string("windows are made on the main thread");
    if (core_->ended) return std::string("the shell has ended");
    // The label check and the later insertion hold the lock separately. No other window can take
    // the label in between, since windows are made on the main thread only.
    if (spec.label.empty() || core_->window(spec.label)) return std::string("a window with this label exists");
    auto w = GtkShellWindow::create(core_, spec);
    {
      MutexLock lock(core_->mu);
      core_->windows.emplace(spec.label, w);
    }
    return std::shared_ptr<ShellWindow>(w);
  }

  // Answers from the lists that refresh_monitors last stored, so it can be called from any thread
  // and does not wait for the main loop.
  Result<std::vector<Monitor>, std::string> monitors() override {
    MutexLock lock(core_->mu);
    return core_->monitors;
  }

  Result<std::optional<Monitor>, std::string> primary_monitor() override {
    MutexLock lock(core_->mu);
    return core_->primary;
  }

  Result<PhysicalPosition, std::string> cursor_position() override {
    std::optional<PhysicalPosition> at;
    const bool ran = core_->run_on_main_and_wait([&at] {
      GdkDisplay* display = gdk_display_get_default();
      GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
      GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
      // Returning early leaves the position empty, which is how a missing display, seat or pointer
      // ends up as the "no pointer" error below.
      if (!pointer) return;
      GdkScreen* screen = nullptr;
      int x = 0, y = 0;
      gdk_device_get_position(pointer, &screen, &x, &y);
      // The device position is in scaled units like the monitor geometry: (100, 50) at scale 2 is
      // reported as (200, 100).
      const int s = screen ? gdk_window_get_scale_factor(gdk_screen_get_root_window(screen)) : 1;
      at = PhysicalPosition{x * s, y * s};
    });
    if (!ran) return std::string("the window system did not answer");
    if (!at) return std::string("no pointer");
    return *at;
  }

  std::shared_ptr<VideoChannel> channel(uint64_t id) override {
    MutexLock lock(core_->mu);
    auto it = core_->channels.find(id);
    return it == core_->channels.end() ? nullptr : it->second;
  }

 private:
  const std::shared_ptr<ShellCore> core_;
};

// The storage folder, made private to the user.
Status<std::string> private_folder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return "the web storage folder cannot be made: " + ec.message();
  struct stat st {};
  // lstat does not follow links, so a symbolic link in place of the folder fails the directory
  // test even when its target is a directory. The owner must be the real user of this process.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
    return std::string("the web storage folder is not the user's own");
  // Only the permission bits are compared: a folder at 0755 is changed to 0700, one already at
  // 0700 is left alone.
  if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
    return std::string("the web storage folder cannot be made private");
  return {};
}

// The folder of the web-process extension: beside this module.
std::optional<std::string> extension_folder() {
  Dl_info info{};
  // The address of this very function makes dladdr name the module that contains it, which may be
  // a shared library in another folder than the executable.
  if (::dladdr(reinterpret_cast<void*>(&extension_folder), &info) == 0 || !info.dli_fname) return std::nullopt;
  fs::path dir = fs::path(info.dli_fname).parent_path() / kExtensionFolder;
  std::error_code ec;
  // With the error code given, a missing or unreadable path yields false instead of an exception,
  // and the caller falls back to the stream.
  if (!fs::is_regular_file(dir / kExtensionFile, ec)) return std::nullopt;
  return dir.string();
}

void on_monitors_changed(GdkDisplay*, GdkMonitor*, gpointer core) { static_cast<ShellCore*>(core)->refresh_monitors(); }

void on_download(WebKitWebContext*, WebKitDownload* download, gpointer) {
  log_info(kLogTarget, "download refused");
  webkit_download_cancel(download);
}

// Automation is given the existing "main" view instead of a new one, or null when that window is
// gone.
WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer core) {
  auto main = static_cast<ShellCore*>(core)->window("main");
  return main ? main->view() : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer core) {
  log_info(kLogTarget, "automation session started");
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), core);
}

// GLib dispatches this from the main loop, not inside the signal handler itself, so taking locks
// and calling GTK is allowed. The source stays installed, so a later signal is handled too and the
// ids that run's cleanup removes are still valid.
gboolean on_terminate_signal(gpointer core) {
  auto* c = static_cast<ShellCore*>(core);
  if (auto main = c->window("main")) {
    (void)main->close();
  } else {
    c->request_exit(0);
  }
  return G_SOURCE_CONTINUE;
}

class GtkShell final : public ShellBackend {
 public:
  explicit GtkShell(GtkShellOptions options) : options_(std::move(options)) {}

  // The display and web context handlers carry a bare core pointer, and the display outlives this
  // shell. They are disconnected while `core_` still holds the core, before the member is
  // released.
  ~GtkShell() override {
    if (core_) {
      GdkDisplay* display = gdk_display_get_default();
      if (display) g_signal_handlers_disconnect_by_data(display, core_.get());
      if (core_->web) g_signal_handlers_disconnect_by_data(core_->web, core_.get());
    }
  }

  // Checks the display and the storage folder first, then sets up the core and its web context,
  // and makes the configured windows last, so that the scheme, the extension and the monitor lists
  // are in place before a page can load. The windows exist before run is called.
  Result<std::shared_ptr<ShellApp>, std::string> build(const AppContext& context, ShellHooks hooks) override {
    if (core_) return std::string("the shell is already built");
    if (!gtk_init_check(nullptr, nullptr)) return std::string("the display cannot be opened");
    if (auto made = private_folder(options_.storage_dir); !made.ok()) return made.error();
    auto core = std::make_shared<ShellCore>();
    core->options = options_;
    core->context = context;
    core->hooks = std::move(hooks);
    core->invoke_key = invoke_key_new();
    core->main_thread = std::this_thread::get_id();

    const std::string data = (options_.storage_dir / "data").string(), cache = (options_.storage_dir / "cache").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                        "base-cache-directory", cache.c_str(), nullptr);
    core->web = webkit_web_context_new_with_website_data_manager(manager);
    // The web context keeps its own reference to the manager.
    g_object_unref(manager);
    webkit_web_context_set_sandbox_enabled(core->web, TRUE);
    // Large channel messages go through a shared ring that the extension maps in the web process.
    if (std::optional<std::string> ext = extension_folder()) {
      std::string why;
      // The extension directory is set only once the ring exists. If the ring fails, neither the
      // waker nor the extension is set up, and the shell carries on with the stream alone.
      core->ring = FrameRing::create(&why);
      if (core->ring) {
        core->waker = std::make_shared<ChannelWaker>();
        webkit_web_context_set_web_extensions_directory(core->web, ext->c_str());
        webkit_web_context_set_web_extensions_initialization_user_data(core->web,
                                                                       g_variant_new_string(core->invoke_key.c_str()));
      } else {
        log_warn(kLogTarget, "large channel messages go through the stream: {}", why);
      }
    } else {
      log_info(kLogTarget, "no web-process extension beside the module: large channel messages go through the stream");
    }
    webkit_web_context_set_automation_allowed(core->web, options_.automation);
    webkit_web_context_set_cache_model(core->web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    app_scheme_register(core);
    g_signal_connect(core->web, "download-started", G_CALLBACK(on_download), nullptr);
    if (options_.automation) g_signal_connect(core->web, "automation-started", G_CALLBACK(on_automation_started), core.get());

    GdkDisplay* display = gdk_display_get_default();
    g_signal_connect(display, "monitor-added", G_CALLBACK(on_monitors_changed), core.get());
    g_signal_connect(display, "monitor-removed", G_CALLBACK(on_monitors_changed), core.get());
    // Fills the lists once by hand, since the signals above report only later changes.
    core->refresh_monitors();
    // Set after the display and folder checks, so a build that failed on either can be tried
    // again.
    core_ = core;

    auto app = std::make_shared<GtkApp>(core);
    core->app = app;
    for (const WindowConfig& c : context.windows) {
      // Each window is in the map before the next label is checked, so two entries both labelled
      // "main" fail at the second. Without this check emplace would silently keep the first and
      // drop the other.
      if (c.label.empty() || core->window(c.label)) return std::string("bad window label");
      WindowSpec spec;
      spec.label = c.label, spec.page = c.page, spec.title = c.title;
      spec.width = c.width, spec.height = c.height;
      const Rgba background{c.background[0], c.background[1], c.background[2], c.background[3]};
      auto w = GtkShellWindow::create(core, spec, c.min_width, c.min_height, background);
      // Held only to the end of this turn, because window() locks `mu` itself at the start of the
      // next.
      MutexLock lock(core->mu);
      core->windows.emplace(c.label, w);
    }
    return std::shared_ptr<ShellApp>(app);
  }

  // Runs setup, reports kReady, iterates the loop until a quit, reports kExitRequested and kExit,
  // then cleans up and returns the exit code. It works once per shell: `loop` is set while it runs
  // and `ended` afterwards, and either refuses another call.
  Result<int, std::string> run(ShellApp& app, std::function<void(ShellApp&, RunEvent)> on_run_event) override {
    std::shared_ptr<ShellCore> core = core_;
    if (!core || !core->on_main()) return std::string("the shell runs on the thread that built it");
    if (core->loop || core->ended) return std::string("the loop already ran");
    core->loop = g_main_loop_new(nullptr, FALSE);
    // Zero stands for a handler that was not installed; GLib's source ids are greater than zero.
    guint signals[2] = {0, 0};
    if (options_.close_main_on_signal) {
      signals[0] = g_unix_signal_add(SIGINT, on_terminate_signal, core.get());
      signals[1] = g_unix_signal_add(SIGTERM, on_terminate_signal, core.get());
    }
    auto finish = [&] {
      // Comes first, so that tasks still queued are skipped and new ones refused while the windows
      // and channels are taken down.
      core->ended = true;
      for (guint s : signals)
        if (s) g_source_remove(s);
      for (const auto& w : core->all_windows()) w->destroy_quietly();
      {
        MutexLock lock(core->mu);
        // A sender may still hold a channel it got from channel(), so removing the map entry alone
        // would not close the queue.
        for (auto& [id, channel] : core->channels) channel->queue().close();
        core->channels.clear();
        core->windows.clear();
      }
      // Dispatches what is already due without blocking, which lets the destruction of the windows
      // work through. Tasks posted earlier are freed here without running, as `ended` is set.
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      g_main_loop_unref(core->loop);
      core->loop = nullptr;
    };
    if (core->hooks.setup) {
      Status<std::string> s = core->hooks.setup(app);
      if (!s.ok()) {
        // A failed setup gets the same cleanup, but no run event is reported.
        finish();
        return "Failed to setup app: " + s.error();
      }
    }
    if (on_run_event) on_run_event(app, RunEvent::kReady);
    bool quit_early = false;
    {
      MutexLock lock(core->mu);
      // Setup or the kReady callback may already have asked to exit. The loop is then never
      // entered, though both exit events are still reported.
      quit_early = core->exit_code.has_value();
    }
    if (!quit_early) g_main_loop_run(core->loop);
    if (on_run_event) on_run_event(app, RunEvent::kExitRequested);
    if (on_run_event) on_run_event(app, RunEvent::kExit);
    int code = 0;
    {
      MutexLock lock(core->mu);
      // Read after the two callbacks, so an exit(5) made in one of them still counts if no code
      // was set before. A loop that ended without a code gives 0.
      code = core->exit_code.value_or(0);
    }
    finish();
    return code;
  }

 private:
  const GtkShellOptions options_;
  // Null until build succeeds in making a core; run refuses to start without it.
  std::shared_ptr<ShellCore> core_;
};

}  // namespace

// The caller owns the returned object, which keeps its own copy of the options.
ShellBackend* gtk_shell_new(const GtkShellOptions& options) { return new GtkShell(options); }

}  // namespace hv::platform::gtk
