// The live-translation state of the program and its way to the rest of it.
// TranslateApp holds the translation entries of the shared state, each in a
// Slot of its own (never two held at once, except the running translator,
// then the settings cache). TranslateHost is what translation needs of the
// program: the shell's event emitter, the service client, the device token,
// the current session, the folders, the pack key, speech synthesis and the
// clock. The shell implements the host; tests pass their own. [any]
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "base/slot.h"
#include "desktop/translate/src/tr_events.h"
#include "desktop/translate/rules/tr_settings.h"
#include "desktop/translate/src/translator_handle.h"
#include "desktop/update/pack_manifest.h"
#include "desktop/update/sshsig.h"

namespace hv::platform {
class ShellApp;
}
namespace hv::service {
class ApiClient;
}
namespace hv::session {
class Session;
}
namespace hv::video {
class SpeechSynth;
}

namespace hv::translate {

// The session the member is in: its id and the engine object.
struct CurrentTrSession {
  std::string sid;
  std::shared_ptr<session::Session> session;
};

class TranslateHost {
 public:
  virtual ~TranslateHost() = default;
  // The shell's application, none until the shell is up (then it stays).
  virtual std::shared_ptr<platform::ShellApp> shell() = 0;
  virtual std::shared_ptr<const service::ApiClient> api() = 0;
  // The signed-in device's token, or the text of why there is none.
  virtual Result<std::string, std::string> device_token() = 0;
  virtual std::optional<CurrentTrSession> current_session() = 0;
  // The per-user data folder ("translate.json").
  virtual std::filesystem::path data_dir() = 0;
  // The per-user local data folder (the language packs).
  virtual std::filesystem::path local_data_dir() = 0;
  // The folder of the program (the engine beside it).
  virtual std::filesystem::path program_dir() = 0;
  // The key that signs language packs; none: packs are not set up in this build.
  virtual std::optional<update::SshPublicKey> pack_key() { return update::pack_trust_key(); }
  virtual std::shared_ptr<video::SpeechSynth> speech() = 0;
  virtual Clock& clock() = 0;
  // Waits `d` on the host's clock (the engine supervisor's pause).
  virtual void sleep(Clock::Duration d) = 0;
};

// A running translation of one session.
struct RunningTranslator {
  // Dropping it stops the translator and waits for its thread.
  TranslatorHandle handle;
  // Reaches the translator (the commands' and server translation's sender).
  std::shared_ptr<TranslatorSender> sender;
  std::string session_id;
  std::shared_ptr<session::Session> session;
  // The session's choice of server translation; none until the member sets it.
  std::optional<bool> server_override;
};

// The installed pack: its verified manifest (none: no usable pack), and
// whether the folder has been checked in this run.
struct InstalledPack {
  std::optional<update::PackManifest> manifest;
  bool checked = false;
};

class TranslateApp {
 public:
  explicit TranslateApp(TranslateHost& host) : host_(host) {}
  TranslateApp(const TranslateApp&) = delete;
  TranslateApp& operator=(const TranslateApp&) = delete;
  // Stops the running translation and waits for every thread started here.
  ~TranslateApp();

  TranslateHost& host() { return host_; }

  // Starts a named thread that may use this object until it returns; false
  // when the system refuses it or the object is being destroyed.
  bool start_thread(std::string name, std::function<void()> body);
  // How many of those threads have not returned yet.
  size_t live_threads();
  // Called on each of those threads as it returns (tests wait on it); set before any starts.
  std::function<void()> on_thread_end;

  // How a translation start makes its translator; tests swap in their own.
  TranslatorSpawnFn spawn_translator = translator_spawn;

  Slot<std::optional<TrSettings>> settings;
  Slot<std::optional<RunningTranslator>> running;
  Slot<std::set<uint32_t>> muted;
  Slot<InstalledPack> pack;
  // The cancel flag of the pack download while one runs.
  Slot<std::shared_ptr<std::atomic<bool>>> download;
  std::atomic<uint64_t> downloaded_bytes{0};

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  TranslateHost& host_;
  Mutex workers_mu_;
  bool closing_ GUARDED_BY(workers_mu_) = false;
  std::vector<Worker> workers_ GUARDED_BY(workers_mu_);
};

// "translate.json" in the host's data folder.
std::filesystem::path translate_settings_path(TranslateHost& host);
TrSettings tr_settings_default();

// The current settings: read from the file on first use (defaults when it is
// missing or does not read), then from the cache.
TrSettings translate_settings_load(TranslateApp& app);
// Writes `settings` to the file (atomically) and, when that worked, to the cache.
Status<std::string> translate_settings_store(TranslateApp& app, const TrSettings& settings);

// The translator's event sink and the pack download's progress sink: each
// sends its event to every window; dropped while there is no shell.
void tr_line_emit(TranslateApp& app, const TrLine& line);
void tr_status_emit(TranslateApp& app, const TrStatus& status);
void tr_pack_progress_emit(const std::shared_ptr<platform::ShellApp>& shell, const TrPackProgress& progress);

}  // namespace hv::translate
