// The entry of the desktop program: its start modes, the start-up before any
// window exists (log and crash hooks, installation id, settings, service
// client, device token, App) and the web-view shell with its three hooks --
// the set-up hook, the window-event hook (closing "main" quits) and the run
// event handler (last clean-up). The program's main() builds one AppBundle
// and only calls app_main; tests and the development session pass their own.
//
// Threads: app_main and the hooks run on the main thread.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "desktop/relay/policy/net_environment.h"
#include "desktop/shell/app.h"
#include "desktop/shell/src/applink_host.h"
#include "desktop/shell/quit.h"
#include "platform/speech/speech_synth.h"
#include "platform/webview/shell.h"

namespace hv::shell {

// Everything app_main builds on, from below and from above the shell.
struct AppBundle {
  std::shared_ptr<platform::ShellBackend> shell;
  // Loads the web view's back end into `shell` once the web runtime check
  // has found the runtime (none: `shell` as given); a failure counts as a
  // missing runtime.
  std::function<Result<std::shared_ptr<platform::ShellBackend>, std::string>()> load_shell;
  std::shared_ptr<platform::CredentialStore> credentials;
  std::shared_ptr<platform::AudioHost> audio;
  platform::KeyReaderSource keys;
  // Each session's remote-control injector (none given: one that injects nothing).
  video::InputInjectorFactory injectors;
  // The own screen share's capture, the pointer it sends, the sound server
  // the sound share captures from (none given: no such share).
  std::shared_ptr<const video::CaptureEnvironment> capture;
  std::function<std::optional<platform::PhysicalPosition>()> pointer;
  std::shared_ptr<platform::SoundCaptureBackend> sound;
  // Speech synthesis for translated speech (none given: no voices).
  std::shared_ptr<video::SpeechSynth> speech;
  // Where connections go and whom they trust (the program: shipped_net_environment()).
  relay::NetEnvironment net = relay::shipped_net_environment();
  // The keys end-to-end tickets and statements verify with (AppPorts); none: the build's.
  std::optional<std::string> e2e_service_keys;
  // The command bridge's dispatcher, registered as the command handler.
  platform::CommandHandler commands;
  // What emit_state runs after each "state" event, in order.
  std::vector<StateReaction> state_reactions;
  // Each joined session's state callback and picture sink (AppPorts).
  StateCallbackFactory state_callbacks;
  FrameSinkFactory frame_sinks;
  // The program started again by a relaunch; empty: this executable.
  std::filesystem::path program;
  // The quit flags (the process's own when null).
  QuitFlags* quit_flags = nullptr;
  // How the app link writes the plug-in's session list (none: the list is refused).
  SessionListBody session_list_body;
};

struct StartMode {
  // kHelp, kVersion: print and exit; kBadOption: refuse `bad_option` and exit.
  enum class Kind { kNormal, kRunSetup, kInstallPlugin, kHelp, kVersion, kBadOption };
  Kind kind = Kind::kNormal;
  std::array<std::string, 3> setup_args;  // "--run-setup": the third to fifth arguments, "" when missing
  bool post_update = false;               // "--post-update" anywhere
  std::optional<std::string> join_sid;    // the first argument that is a join link
  std::string bad_option;                 // kBadOption: the first option not known here
  bool operator==(const StartMode&) const = default;
};

// The start mode of a command line (program path first): "--run-setup" and
// "--install-plugin" count only as the second argument (what follows
// "--run-setup" is the installer's); "--post-update" and join links anywhere;
// the first of "--help" ("-h"), "--version" or an option not known here
// decides unless a set-up mode did.
StartMode start_mode_from_args(const std::vector<std::string>& args);

// What "--help" prints.
std::string command_line_usage();

// What start-up does to a loaded record, in order: a client id shorter than
// 22 bytes is replaced by 26 random letters and digits; an empty proxy takes
// "HTTPS_PROXY" (or, only when that is unset, "https_proxy") when it is
// valid UTF-8 and a proxy the relay link may use (proxy_acceptable: an
// "http://" address without credentials); "talk_duck_db" capped at 60 and
// moved to the nearest of 0, 6, 12, 18 (a tie to the smaller); an infinite
// "daw_volume" (a number past the float range) clamped to 0.0 or 2.0.
void startup_fixups(Settings& settings, const std::optional<std::string>& https_proxy_upper,
                    const std::optional<std::string>& https_proxy_lower, Random& random);

// Runs the program; its exit code. Fatal start-up errors end the process
// with code 101 after a crash line in the log.
int app_main(const std::vector<std::string>& args, AppBundle bundle);

// The set-up hook: on the main thread once the loop is ready.
// It opens the app link for the DAW plug-in.
Status<std::string> app_setup(platform::ShellApp& shell, const std::shared_ptr<App>& app, bool post_update,
                              SessionListBody session_list_body = {});
// Closing "main" runs the quit sequence and exits with code 0; other windows
// and events are left alone.
void on_window_event(platform::ShellApp& shell, platform::ShellWindow& window, platform::WindowEvent event,
                     QuitFlags& flags = process_quit_flags());
// The loop's exit request and exit run the quit sequence; the exit also
// removes "applink.json".
void on_run_event(platform::ShellApp& shell, platform::RunEvent event, QuitFlags& flags = process_quit_flags());

// Sends "state" with the snapshot's JSON to every window, then runs the
// state reactions in order (the banner's copies the share record under its
// lock). A failed send or reaction is swallowed and the next one runs; it
// never waits for a window. [any]: the session's state callback.
void emit_state(App& app, const session::UiState& state);

}  // namespace hv::shell
