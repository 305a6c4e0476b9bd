/*
 * Takes the program from its arguments to its exit code. app_main settles the start mode, loads
 * and repairs the settings, builds the runtimes, the service client and App, claims the single
 * instance and then runs the shell's event loop. The shell calls back into app_setup, which starts
 * the background threads, and into the two event handlers, which lead to the quit sequence. Once
 * App exists, the returns from app_main go through stop_threads first, so that no thread of App's
 * outlives the run.
 */
#include "desktop/shell/app_main.h"

#include <pthread.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>
#include <thread>

#include "base/env.h"
#include "base/file_io.h"
#include "base/heap_arenas.h"
#include "base/log.h"
#include "base/utf8.h"
#include "desktop/audio/applink/applink.h"
#include "desktop/audio/audio_globals.h"
#include "desktop/audio/talk_duck.h"
#include "desktop/e2e/device_identity.h"
#include "desktop/recording/recorder.h"
#include "desktop/recording/recording_repair.h"
#include "desktop/service/calls/join_info.h"
#include "desktop/session/ui_state.h"
#include "desktop/shell/applog.h"
#include "desktop/shell/src/applink_host.h"
#include "desktop/shell/apply_settings.h"
#include "desktop/shell/src/crash.h"
#include "desktop/shell/device_token.h"
#include "desktop/shell/join_links.h"
#include "desktop/shell/main_window.h"
#include "desktop/shell/snap_overlay.h"
#include "desktop/shell/src/ptt.h"
#include "desktop/shell/update_check.h"
#include "desktop/update/installer_run.h"
#include "desktop/update/plugin_copies.h"
#include "desktop/update/plugin_install.h"
#include "desktop/update/webview_check.h"
#include "desktop/video/veil.h"
#include "platform/webview/single_instance.h"

#ifndef HV_SERVICE_BASE
#define HV_SERVICE_BASE "https://halvern.app"
#endif

namespace hv::shell {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxSettingsLen = 1 << 20;
constexpr size_t kContextStack = 8 * 1024 * 1024;
constexpr uint32_t kMaxTalkDuck = 60;

platform::AppContext make_context() {
  platform::AppContext c;
  c.product_name = "Halvern Session";
  c.version = kVersion;
  c.identifier = kAppIdentifier;
  // Under this policy the page can't run inline scripts or scripts from another host, and its
  // requests reach only its own origin and ipc:. Inline styles and data: images are let through.
  c.csp = "default-src 'self'; script-src 'self'; connect-src 'self' ipc:; img-src 'self' data:; "
          "style-src 'self' 'unsafe-inline'";
  platform::WindowConfig main{.label = "main",
                              .page = "index.html",
                              .title = "Halvern Session",
                              .width = 1280,
                              .height = 800,
                              .min_width = 880,
                              .min_height = 520,
                              .background = {28, 28, 30, 255}};
  c.windows.push_back(main);
  return c;
}

// Builds the generated application context on a thread with an 8 MiB stack.
std::optional<platform::AppContext> context_on_big_stack() {
  // std::thread has no way to set a stack size, hence the pthread calls.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  struct Job {
    std::optional<platform::AppContext> context;
  } job;
  pthread_t thread;
  // The lambda captures nothing, so it converts to the plain function pointer pthread_create
  // takes. `job` can live on this stack because the join below ends the thread before the function
  // returns.
  const int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        static_cast<Job*>(p)->context = make_context();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal_exit("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  return std::move(job.context);
}

// A value that is set but not valid UTF-8 gives an empty string rather than nullopt. In
// startup_fixups an unusable HTTPS_PROXY therefore still hides https_proxy, and the proxy stays
// empty.
std::optional<std::string> utf8_env(const char* name) {
  auto v = env_get(name);
  if (v && !utf8_valid(*v)) return std::string();  // set, but unusable
  return v;
}

// A thread of App's the program cannot run without; one refused because
// App is already stopping is not needed any more.
void spawn_or_die(App& app, std::string name, std::function<void(std::stop_token)> body) {
  if (!app.threads.spawn(std::move(name), std::move(body)) && !app.threads.stop_requested())
    fatal_exit("failed to spawn thread");
}

// The last step of a run, after the quit sequence: App's threads are asked
// to stop and joined in the order they started, so that nothing of the
// program runs on once app_main has returned.
void stop_threads(App& app) {
  app.stopping->store(true);
  app.threads.join();
}

}  // namespace

// The set-up modes count only as args[1], while a link and "--post-update" are picked up at any
// position. The first option that settles a mode wins, as later ones are skipped: "--help --bogus"
// shows the help, "--bogus --help" is refused with "--bogus" as the bad option.
StartMode start_mode_from_args(const std::vector<std::string>& args) {
  StartMode m;
  if (args.size() >= 2 && args[1] == "--run-setup") {
    m.kind = StartMode::Kind::kRunSetup;
    // Missing arguments become empty strings: "--run-setup a" gives "a", "" and "".
    for (size_t i = 0; i < 3; ++i) m.setup_args[i] = args.size() > i + 2 ? args[i + 2] : "";
  } else if (args.size() >= 2 && args[1] == "--install-plugin") {
    m.kind = StartMode::Kind::kInstallPlugin;
  }
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--post-update") m.post_update = true;
    if (!m.join_sid) m.join_sid = parse_deep_link(a);
    // args[0] is the program itself and never an option. Words without a leading '-' aren't
    // refused: a link was taken above, and other words are ignored.
    if (m.kind != StartMode::Kind::kNormal || i == 0 || !a.starts_with('-')) continue;
    if (a == "--help" || a == "-h") {
      m.kind = StartMode::Kind::kHelp;
    } else if (a == "--version") {
      m.kind = StartMode::Kind::kVersion;
    } else if (a != "--post-update") {
      // Set-up modes that are not the second argument are refused too.
      m.kind = StartMode::Kind::kBadOption;
      m.bad_option = a;
    }
  }
  return m;
}

std::string command_line_usage() {
  return "Usage: HalvernSession [halvern-session://join/SESSION]\n"
         "Live music sessions: voice, your DAW's sound, screen sharing, chat and files.\n"
         "\n"
         "  halvern-session://join/SESSION  join that session (after signing in)\n"
         "  -h, --help                      show this text and exit\n"
         "  --version                       show the version and exit\n";
}

void startup_fixups(Settings& s, const std::optional<std::string>& https_proxy_upper,
                    const std::optional<std::string>& https_proxy_lower, Random& random) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // A cid of 22 characters or more is kept. A shorter one is replaced as a whole by 26 characters
  // drawn from 62 letters and digits, which is about 154 bits.
  if (s.cid.size() < 22) {
    s.cid.clear();
    for (int i = 0; i < 26; ++i) s.cid.push_back(kAlphabet[random.uniform(kAlphabet.size())]);
  }
  if (s.proxy.empty()) {
    // A proxy in the settings wins over the environment. The upper-case variable is taken whenever
    // it is set, so an unacceptable value there does not fall back to the lower-case one.
    const std::optional<std::string>& from = https_proxy_upper ? https_proxy_upper : https_proxy_lower;
    if (from && utf8_valid(*from) && proxy_acceptable(*from)) s.proxy = *from;
  }
  // The cap comes before the snapping: 75 is first cut to 60, and 60 is what gets snapped.
  s.talk_duck_db = audio::talk_duck_snap_db(std::min(s.talk_duck_db, kMaxTalkDuck));
  // A number too large for a float reads as infinite, which the file form
  // writes as null and the next start refuses with every other setting.
  if (!std::isfinite(s.daw_volume)) s.daw_volume = s.daw_volume > 0 ? 2.0f : 0.0f;
}

void emit_state(App& app, const session::UiState& state) {
  // Runs on the publishing thread: nothing may escape it, and a failed send
  // leaves the reactions to run.
  try {
    if (auto shell = app.handle()) shell->emit_all("state", session::ui_state_json(state));
  } catch (...) {
  }
  for (const StateReaction& react : app.ports.state_reactions) {
    // Each reaction has its own try block, so one that throws doesn't keep the next ones from
    // running.
    try {
      react(app, state);
    } catch (...) {
    }
  }
}

// Runs as the shell's setup hook. A refused "hv-ptt" thread is the one failure handed back as an
// error text; a thread refused under spawn_or_die ends the program, unless App is already
// stopping.
Status<std::string> app_setup(platform::ShellApp& shell, const std::shared_ptr<App>& app, bool post_update,
                              SessionListBody session_list_body) {
  // Set before anything else, since emit_state, the chat context and the translation host find the
  // shell through App::handle() and would drop their events or get null until then.
  app->set_handle(shell.shared_from_this());
  const auto [glass, text_size] = app->settings.with([](const Settings& s) { return std::pair(s.window_glass, s.text_size); });
  std::shared_ptr<platform::ShellWindow> main = shell.window("main");
  const bool native_glass = apply_window_glass(shell, glass);
  // text_size is a percentage: 125 becomes a zoom of 1.25, and 100 needs no call.
  if (main && text_size != 100) (void)main->set_zoom(text_size / 100.0);
  log_info(kLogTarget, "window material: {}", native_glass ? "native glass" : "solid");
  if (main) {
    (void)main->set_decorations(false);
    (void)main->set_shadow(true);
    // The snap-layout menu over the maximise button is a Windows 11 feature: on
    // systems without it there is no overlay, and nothing to warn about.
    (void)create_snap_overlay(main->native_handle().value_or(0), snap_event_emitter(shell.shared_from_this()));
  }
  // The server is kept in App, whose destructor lets go of it. When the start fails, the program
  // runs on without the app link.
  if (auto started = applink::applink_start(app_applink_host(app, std::move(session_list_body)))) {
    app->applink_server.set(std::move(*started));
  }
  spawn_or_die(*app, "", [](std::stop_token) {
    recording::recordings_repair_thread(recording::recordings_dir_music(), recording::recordings_dir_videos());
  });
  spawn_or_die(*app, "", [](std::stop_token) { update::setup_scan_thread(); });
  update_check_start(*app);
  // The thread bodies hold App by reference, not by shared_ptr: App's threads are joined before
  // App goes, and a thread that dropped the last shared_ptr would run ~App and try to join itself.
  if (!app->threads.spawn("hv-ptt", [&app = *app](std::stop_token stop) { ptt_key_poll_thread(app, stop); }) &&
      !app->threads.stop_requested())
    return std::string("hv-ptt: no thread");
  spawn_or_die(*app, "", [post_update, &app = *app](std::stop_token) { update_memory_thread(app, post_update); });
  return {};
}

void on_window_event(platform::ShellApp& shell, platform::ShellWindow& window, platform::WindowEvent event,
                     QuitFlags& flags) {
  // Closing a window other than "main" does not end the program from here.
  if (window.label() != "main" || event != platform::WindowEvent::kCloseRequested) return;
  quit_sequence(shell, flags);
  shell.exit(0);
}

void on_run_event(platform::ShellApp& shell, platform::RunEvent event, QuitFlags& flags) {
  // One run can come through here for kExitRequested and again for kExit, and on_window_event may
  // have run the sequence before. All of them pass the same flags, so quit_sequence has to bear
  // repeated calls.
  if (event == platform::RunEvent::kExitRequested) quit_sequence(shell, flags);
  if (event == platform::RunEvent::kExit) {
    quit_sequence(shell, flags);
    applink::applink_file_remove();
  }
}

// Returns 0 after help, version, a start handed over to the running instance or a failed runtime
// check, 2 for an unknown option, 101 when the context can't be built and 1 when the shell can't.
// The set-up modes return their own code, and a full run returns that of the event loop.
int app_main(const std::vector<std::string>& args, AppPorts ports) {
  const StartMode mode = start_mode_from_args(args);
  switch (mode.kind) {
    case StartMode::Kind::kHelp:
      std::fputs(command_line_usage().c_str(), stdout);
      return 0;
    case StartMode::Kind::kVersion:
      std::printf("Halvern Session %s\n", kVersion);
      return 0;
    case StartMode::Kind::kBadOption:
      std::fprintf(stderr, "HalvernSession: unknown option '%s'\nTry 'HalvernSession --help'.\n",
                   mode.bad_option.c_str());
      return 2;
    default:
      break;
  }
  heap_bound_arenas();
  applog_init(kVersion);
  e2e_panic_containment_install();
  Random& random = SystemRandom::instance();
  Clock& clock = SystemClock::instance();
  // The join requests of this App's service client carry it.
  const service::ApiClientOptions client_options{.installation_id = e2e::e2e_install_id(app_data_dir(), random)};

  // The set-up modes leave before the settings, App and the single-instance claim, so they neither
  // hand over to a running program nor become the one instance.
  if (mode.kind == StartMode::Kind::kRunSetup)
    return update::run_setup_mode(mode.setup_args[0], mode.setup_args[1], mode.setup_args[2]);
  if (mode.kind == StartMode::Kind::kInstallPlugin) return update::install_plugin_mode();
  // The Windows application user-model id has no counterpart here.
  // App does not hold the shell's back end, which holds App once the shell runs.
  std::shared_ptr<platform::ShellBackend> backend = std::move(ports.shell);
  const auto load_shell = std::move(ports.load_shell);
  // The loader runs inside the runtime check, so its error text goes to webview2_check, whose
  // answer decides whether the start goes on. A back end already given in ports is kept and the
  // loader is not called.
  const bool have_runtime = !load_shell ? update::webview2_check() : update::webview2_check([&]() -> Status<std::string> {
    if (backend) return {};
    auto loaded = load_shell();
    if (!loaded) return loaded.error();
    backend = std::move(*loaded);
    return {};
  });
  if (!have_runtime) return 0;
  const bool post_update = mode.post_update;
  // OpenSSL 3 loads its default provider on first use.

  Settings settings = settings_default();
  // The defaults are replaced only by a file that was read and parsed as a whole; otherwise they
  // stand.
  if (auto text = read_file(app_data_dir() / kSettingsFile, kMaxSettingsLen)) {
    if (auto read = settings_from_json(*text)) settings = std::move(*read);
  }
  // Has to come before App is built, as App's constructor copies talk_duck_db out of the settings.
  startup_fixups(settings, utf8_env("HTTPS_PROXY"), utf8_env("https_proxy"), random);

  AppRuntime runtime;
  try {
    runtime.relay = std::make_unique<relay::RelayRuntime>(clock, random, ports.net);
    runtime.session = std::make_unique<session::ThreadedSessionRuntime>(clock);
    runtime.tasks = std::make_unique<TaskPool>(2, "hv-rt");
  } catch (const std::exception&) {
    fatal_exit("runtime");
  }
  auto api = service::ApiClient::create(HV_SERVICE_BASE, ports.net, client_options);
  // Tried only when the built-in address is refused; without either client the program can't go
  // on.
  if (!api) api = service::ApiClient::create(ports.net.service_base_address(), ports.net, client_options);
  if (!api) fatal_exit("default base");

  std::optional<DeviceTokenRecord> token;
  if (ports.credentials) token = device_token_load(*ports.credentials);

  if (!ports.injectors) ports.injectors = video::null_input_injectors();
  std::error_code ec;
  // With an error code, read_symlink gives an empty path on failure instead of throwing.
  // AppTranslateHost::program_dir() is derived from this path.
  if (ports.program.empty()) ports.program = fs::read_symlink("/proc/self/exe", ec);
  // The flags, commands and session list body are taken out here because ports is moved into App
  // just below and must not be read after that.
  QuitFlags& flags = ports.quit_flags ? *ports.quit_flags : process_quit_flags();
  platform::CommandHandler commands = ports.commands;
  SessionListBody session_list_body = ports.session_list_body;
  auto app = std::make_shared<App>(AppParts{std::move(runtime), std::move(*api), std::move(settings), std::move(token),
                                            mode.join_sid, std::move(ports)});
  settings_file_io(*app);

  // Not started: no diagnostics uploads in this run.
  (void)app->threads.spawn("hv-diag", [&app = *app](std::stop_token stop) { diag_thread(app, stop); });

  platform::SingleInstance::Outcome outcome{};
  auto guard = platform::SingleInstance::acquire(platform::single_instance_folder(app_data_dir()), args, outcome);
  // The running instance has been given the arguments, so this one ends without building a shell.
  // A claim that failed with an error doesn't stop the start: it goes on without a guard, and then
  // leaves the link file alone.
  if (guard && outcome == platform::SingleInstance::Outcome::kHandedOver) {
    stop_threads(*app);
    return 0;
  }
  if (!guard) log_warn(kLogTarget, "single instance: {}", guard.error());
  // A link file that a run which ended abnormally left names a port another
  // user may hold by now; the one instance removes it before anything else.
  if (guard) applink::applink_file_remove();

  platform::ShellHooks hooks;
  hooks.manage(app);
  hooks.on_window_event = [&flags](platform::ShellApp& shell, platform::ShellWindow& w, platform::WindowEvent e) {
    on_window_event(shell, w, e, flags);
  };
  hooks.setup = [app, post_update, body = std::move(session_list_body)](platform::ShellApp& shell) {
    return app_setup(shell, app, post_update, body);
  };
  hooks.commands = std::move(commands);

  const std::optional<platform::AppContext> context = context_on_big_stack();
  if (!context) {
    std::fprintf(stderr, "Halvern Session: the application context could not be built\n");
    stop_threads(*app);
    return 101;
  }
  // A missing back end is turned into the same kind of error as a failed build, so both end in the
  // message below.
  auto shell_app = backend ? backend->build(*context, std::move(hooks))
                                : Result<std::shared_ptr<platform::ShellApp>, std::string>(std::string("no shell"));
  if (!shell_app) {
    // Not a crash: this machine cannot show the program (no display, most often).
    const bool no_display = !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY");
    log_error(kLogTarget, "start: {}", shell_app.error());
    std::fprintf(stderr, "Halvern Session cannot start: %s%s\n", shell_app.error().c_str(),
                 no_display ? " (neither DISPLAY nor WAYLAND_DISPLAY is set: start it in a desktop session)" : "");
    stop_threads(*app);
    return 1;
  }
  if (guard && *guard) {
    std::weak_ptr<platform::ShellApp> weak = *shell_app;
    (*guard)->set_handler([weak](std::vector<std::string> second_args) {
      if (auto shell = weak.lock())
        shell->run_on_main([weak, second_args] {
          if (auto s = weak.lock()) single_instance_callback(*s, second_args);
        });
    });
  }
  auto code = backend->run(**shell_app, [&flags](platform::ShellApp& shell, platform::RunEvent e) {
    on_run_event(shell, e, flags);
  });
  // Comes before the result is looked at, so App's threads are also joined when the event loop
  // failed.
  stop_threads(*app);
  if (!code) fatal_exit(code.error().c_str());
  return *code;
}

}  // namespace hv::shell
