// App: the one shared state of the desktop program. app_main builds it once
// and shares it with the web-view shell (as its managed state), the set-up
// hook, every command and every background thread. Each member that changes
// after start-up sits in a Slot (slot.h) with a lock of its own, held only to
// read, copy, take or replace one value; work happens outside on the copies.
// Where two members are held together the order is `voice`, then `session`.
// The members of later parts (capture, recording, chat, diagnostics) are held
// through shared pointers to types their own libraries define.
//
// Threads: [any]. App has no virtual operations.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/random.h"
#include "base/result.h"
#include "base/thread_group.h"
#include "desktop/relay/relay_runtime.h"
#include "desktop/service/calls/api_client.h"
#include "desktop/service/calls/api_error.h"
#include "desktop/service/calls/chat_context.h"
#include "desktop/service/clipbuf_port.h"
#include "desktop/service/calls/signin.h"
#include "desktop/session/session_runtime.h"
#include "desktop/diag/net_info.h"
#include "desktop/shell/records/device_token_record.h"
#include "desktop/shell/records/settings.h"
#include "desktop/shell/src/applink_host.h"
#include "desktop/shell/src/blocking_pool.h"
#include "desktop/shell/src/slot.h"
#include "desktop/shell/task_pool.h"
#include "desktop/update/pack_manifest.h"
#include "desktop/update/version.h"
#include "platform/screen/share_area.h"
#include "platform/audio/audio_device.h"
#include "platform/audio/sleep.h"
#include "platform/credentials/credential_store.h"
#include "platform/keys/key_state.h"
#include "platform/webview/shell.h"

namespace hv::session {
class Session;
class SoundCapture;
class Translator;
class FrameSink;
struct UiState;
}  // namespace hv::session
namespace hv::service {
class SessionHandle;
}  // namespace hv::service
namespace hv::audio {
class VoiceAudio;
class DevTest;
}  // namespace hv::audio
namespace hv::video {
struct CaptureSource;
struct CaptureEnvironment;
class ScreenCapture;
}  // namespace hv::video
namespace hv::audio {
struct SoundSpec;
}  // namespace hv::audio
namespace hv::recording {
class RecorderHandle;
}
namespace hv::platform {
class VideoChannel;
class SoundCaptureBackend;
}
namespace hv::video {
class SpeechSynth;
}
namespace hv::translate {
class TranslateApp;
class TranslateHost;
}

namespace hv::applink {
class AppLinkServer;
}  // namespace hv::applink

namespace hv::shell {

inline constexpr const char* kVersion = update::kProgramVersion;
inline constexpr const char* kLogTarget = "HalvernSession";

// Records of later parts of the shell, defined where they are built.
struct SharePreview;
struct ChatHash;
struct UpdateSources;

class App;
struct QuitFlags;

// What runs after each "state" event, in order (the helper windows, the
// recording-saved watch); given by the program.
using StateReaction = std::function<void(App& app, const session::UiState& state)>;

// How each joined session reaches the web interface: the callable given
// every UiState (made around the shell's handle) and the sink of received
// pictures. Given by the program; none: the states go to emit_state and the
// pictures nowhere.
using SessionStateCallback = std::function<void(const session::UiState& state)>;
using StateCallbackFactory =
    std::function<SessionStateCallback(App& app, std::shared_ptr<platform::ShellApp> shell)>;
using FrameSinkFactory = std::function<std::shared_ptr<session::FrameSink>(App& app)>;

// The async run time: the relay links' network thread, the sessions' timer
// thread (whose clock the command time limits follow), the worker pool of
// short tasks and the blocking pool of the command bodies. App makes the
// blocking pool over `session`'s threads when it is not given.
struct AppRuntime {
  std::unique_ptr<relay::RelayRuntime> relay;
  std::unique_ptr<session::SessionRuntime> session;
  std::unique_ptr<TaskPool> tasks;
  std::unique_ptr<BlockingPool> blocking;
};

// The platform layers and the layers above the shell: what the program's
// main() builds (desktop/app/program_ports.h) and app_main hands to App as a
// whole. Tests and the development session build their own.
struct AppPorts {
  // The web view's back end. app_main takes it (and its loader) out to build
  // the shell, so that App does not hold what holds App.
  std::shared_ptr<platform::ShellBackend> shell;
  // Loads the web view's back end into `shell` once the web runtime check
  // has found the runtime (none: `shell` as given); a failure counts as a
  // missing runtime.
  std::function<Result<std::shared_ptr<platform::ShellBackend>, std::string>()> load_shell;
  // Where connections go and whom they trust (the program: shipped_net_environment()).
  relay::NetEnvironment net = relay::shipped_net_environment();
  // The command bridge's dispatcher, registered as the command handler.
  platform::CommandHandler commands;
  // How the app link writes the plug-in's session list (none: the list is refused).
  SessionListBody session_list_body;
  // The quit flags (the process's own when null).
  QuitFlags* quit_flags = nullptr;
  std::shared_ptr<platform::CredentialStore> credentials;
  std::shared_ptr<platform::AudioHost> audio;
  platform::KeyReaderSource keys;
  // Makes each session's remote-control injector from the share area.
  video::InputInjectorFactory injectors = video::null_input_injectors();
  std::vector<StateReaction> state_reactions;
  // The program's own path, started again by a relaunch (app_main: this
  // executable when empty).
  std::filesystem::path program;
  Clock* clock = &SystemClock::instance();
  Random* random = &SystemRandom::instance();
  // How the shell's own background threads ("hv-diag", "hv-diag-end") wait;
  // none: a real sleep that ends early once App's threads are asked to stop.
  platform::SleepFn sleep;
  // This computer's network facts (the platform services' probe).
  std::function<NetInfo()> network_kind;
  // The own screen share's machine: window list, frame sources, clock and
  // sleeps of the capture thread. Null: this computer can't share its screen.
  std::shared_ptr<const video::CaptureEnvironment> capture;
  // The mouse pointer in desktop pixels; none when it can't be read.
  std::function<std::optional<platform::PhysicalPosition>()> pointer;
  // The sound server the own sound share captures from; null: none.
  std::shared_ptr<platform::SoundCaptureBackend> sound;
  // Each joined session's state callback and picture sink.
  StateCallbackFactory state_callbacks;
  FrameSinkFactory frame_sinks;
  // Changes what update checks and installs reach (tests: their list key,
  // installation and installer); none: the program's own.
  std::function<void(UpdateSources&)> update_sources;
  // Speech synthesis for translated speech; null: no voices.
  std::shared_ptr<video::SpeechSynth> speech;
  // The key language packs must be signed with (tests: their own); none:
  // packs are not set up in this build.
  std::optional<update::SshPublicKey> pack_key = update::pack_trust_key();
  // The Open Door memory buffer.
  service::ClipBufferPort* clips = &service::recording_clip_buffer();
  // The service's keys that verify end-to-end tickets and statements, in the
  // build setting's form (32-byte keys in hex, comma-separated); none: the
  // build's own. The local stand-in of the service signs with a test key.
  std::optional<std::string> e2e_service_keys;
};

struct CurrentSession {
  std::string sid;
  std::string title;
  bool operator==(const CurrentSession&) const = default;
};

struct ShownControlRequest {
  uint32_t peer = 0;
  std::string name;
  Clock::TimePoint since{};
};

// The control request the last automatic grant was started for: its peer
// and the session's number for it.
struct AutoGrantStarted {
  uint32_t peer = 0;
  uint64_t seq = 0;
  bool operator==(const AutoGrantStarted&) const = default;
};

// The main window's compact mode: where to go back to.
struct MiniRestore {
  bool saved = false;
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
};

struct DiagState {
  Slot<NetInfo> net;
  Slot<std::optional<Clock::TimePoint>> last_upload;
  Slot<std::chrono::seconds> interval{std::chrono::seconds(20)};
  Slot<bool> stopped{false};
};

struct AppParts {
  AppRuntime runtime;
  std::shared_ptr<const service::ApiClient> api;
  Settings settings;
  std::optional<DeviceTokenRecord> device_token;
  std::optional<std::string> pending_deeplink;
  AppPorts ports;
};

class App : public std::enable_shared_from_this<App> {
 public:
  explicit App(AppParts parts);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Members in their order of the program's description.
  const AppRuntime runtime;
  const std::shared_ptr<const service::ApiClient> api;
  // The share area: the join handler hands it to each session's injector (ports.injectors).
  const std::shared_ptr<video::ShareAreaSlot> share_target;
  const std::shared_ptr<Slot<std::shared_ptr<platform::VideoChannel>>> video_channel;
  const std::shared_ptr<std::atomic<bool>> software_decode;
  const std::shared_ptr<Slot<std::shared_ptr<const SharePreview>>> latest_preview;
  Slot<Settings> settings;
  // The live copy of settings' talk_duck_db that each voice audio's playback
  // reads in its callbacks (no lock there).
  const std::shared_ptr<std::atomic<uint32_t>> talk_duck_db;
  // The veil's rules each screen capture is given at its start: settings'
  // list while the veil is on, empty while it is off.
  Slot<std::vector<std::string>> veil_rules;
  Slot<std::optional<DeviceTokenRecord>> device_token;
  Slot<std::optional<service::PairStart>> signin_state;
  Slot<std::shared_ptr<session::Session>> session;
  Slot<std::optional<CurrentSession>> current_session;
  Slot<std::shared_ptr<audio::VoiceAudio>> voice;
  Slot<std::shared_ptr<video::ScreenCapture>> screen_capture;
  Slot<std::vector<std::shared_ptr<session::SoundCapture>>> sound_captures;
  Slot<std::shared_ptr<const audio::SoundSpec>> sound_share;
  Slot<std::map<std::string, std::string>> avatar_cache;
  Slot<std::map<int64_t, std::string>> member_info;
  Slot<std::optional<ShownControlRequest>> shown_control_request;
  Slot<std::optional<std::string>> pending_deeplink;
  Slot<std::map<int64_t, bool>> auto_allow;
  Slot<std::optional<AutoGrantStarted>> auto_grant_started;
  // Whether the member has an open door or waits in the Ready queue; the
  // quit closes it.
  const std::shared_ptr<std::atomic<bool>> door_open = std::make_shared<std::atomic<bool>>(false);
  // The app link's listener for the plug-ins, started by the set-up hook;
  // it goes with App, after the threads.
  Slot<std::shared_ptr<applink::AppLinkServer>> applink_server;
  Slot<std::shared_ptr<audio::DevTest>> device_test;
  Slot<MiniRestore> mini_restore;
  Slot<std::shared_ptr<recording::RecorderHandle>> recorder;
  Slot<std::optional<Clock::TimePoint>> rec_watch;
  Slot<std::map<std::string, std::shared_ptr<ChatHash>>> chat_hashes;
  // What the chat commands and downloads reach of App, over its members: the
  // running downloads with their cancel flags and the files saved in this run.
  const std::unique_ptr<service::ChatContext> chat;
  DiagState diag_state;
  Slot<std::shared_ptr<service::SessionHandle>> service_session;
  std::atomic<bool> control_banner_shown{false};
  std::atomic<bool> share_controlled{false};
  // Raised by each start of the own screen share, under share_target's lock:
  // the watchdog and the window follower of an older start end.
  std::atomic<uint64_t> share_generation{0};
  std::atomic<bool> share_frame_shown{false};

  // The program's own background threads (the set-up hook's, the commands'
  // and the state reactions'): asked to stop and joined by app_main once the
  // loop and the quit sequence have ended, and at the latest first thing in
  // ~App, before the members they read are gone. Their bodies may hold a
  // plain reference to App.
  ThreadGroup threads;
  const AppPorts ports;
  // Set once the shell's loop has ended: the program's own polling threads
  // ("hv-ptt") end at their next round.
  const std::shared_ptr<std::atomic<bool>> stopping = std::make_shared<std::atomic<bool>>(false);

  // The shell's application handle: set once by the set-up hook; nullptr
  // before that (and once the shell is gone).
  std::shared_ptr<platform::ShellApp> handle() const;
  // Keeps the first handle; a later one is dropped.
  void set_handle(const std::shared_ptr<platform::ShellApp>& app);

  // Live translation's state (settings, pack, the running translator), over
  // this App; it lives as long as App.
  translate::TranslateApp& translate_app() const { return *translate_; }

 private:
  std::unique_ptr<translate::TranslateHost> translate_host_;
  std::unique_ptr<translate::TranslateApp> translate_;
  mutable Mutex handle_mu_;
  std::weak_ptr<platform::ShellApp> handle_ GUARDED_BY(handle_mu_);
  bool handle_set_ GUARDED_BY(handle_mu_) = false;
};

// The device token, or "signed_out" when no account is signed in.
Result<std::string, std::string> app_device_token(App& app);
// The running session, or "not in a session".
Result<std::shared_ptr<session::Session>, std::string> app_session(App& app);

// The display text of a failed call of `client`: "signed_out", "removed",
// "ended", "network: " and the detail, the service's host and " answered "
// and the status, or "unexpected answer: " and the message.
FailureText api_error_to_text(const service::ApiClient& client, service::ApiError error);

// Milliseconds since 1970-01-01 UTC of the wall clock (0 before 1970).
uint64_t now_unix_ms(const Clock& clock = SystemClock::instance());

// Two lower-case hex digits of one random byte.
std::string random_hex_byte(Random& random = SystemRandom::instance());

// Drops the extended-length prefix "\\?\" of a Windows drive path that works
// without it (under 261 characters, no reserved device name such as "CON" or
// "COM1" as a component); any other text comes back unchanged.
std::string path_simplify(std::string path);

}  // namespace hv::shell
