/*
 * Fetches the signed update list, verifies it and turns it into a JSON answer for the pages or
 * into an installer run. check_for_updates and cmd_update_install both get the list through
 * fetch_manifest, so neither acts on one that failed verification. The overloads that take an App
 * collect their inputs with update_sources_of. A background thread repeats the check and tells the
 * windows when something is available or this version is revoked. Small files in the data folder
 * carry hints from one run to the next.
 */
#include "desktop/shell/update_check.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

#include "base/env.h"
#include "base/file_io.h"
#include "base/log.h"
#include "base/thread_name.h"
#include "base/utf8.h"
#include "desktop/service/calls/raw_download.h"
#include "desktop/shell/app.h"
#include "desktop/shell/plugin_status.h"
#include "desktop/update/installer_run.h"
#include "desktop/update/plugin_advice.h"
#include "desktop/update/plugin_install.h"
#include "desktop/update/update_bookkeeping.h"
#include "desktop/update/version.h"

namespace hv::shell {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kUpdatesPath = "/session/updates/";
constexpr size_t kMaxListLen = 1 << 20;
constexpr size_t kMaxSigLen = 64 * 1024;
constexpr const char* kNonePublished = "none_published";
constexpr const char* kSetupOfferedPrefix = "setup-offered-";


// Signature files are text; invalid bytes become U+FFFD.
std::string as_text(const Bytes& bytes) { return utf8_lossy(as_chars(bytes)); }

// For callers that need only a message: the error's kind and status are lost here, which is why
// fetch_manifest requests the list without this helper.
Result<Bytes, std::string> get(const service::ApiClient& api, const std::string& path, size_t limit) {
  auto r = service::api_get_raw(api, path, limit);
  if (!r) return Unexpected(api_error_to_text(api, r.error()));
  return std::move(*r);
}

// Takes 1 to 120 ASCII letters, digits, '-', '.' and '_', with no dot in front. So "app-1.2.exe"
// passes, ".." fails on its first character and "a/b" on the slash.
bool installer_name_safe(std::string_view name) {
  if (name.empty() || name.size() > 120 || name.front() == '.') return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

void write_small(const std::filesystem::path& path, std::string_view text) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  (void)write_file_atomic(path, text);  // a failure only loses a hint
}

std::string stale_sentence(const std::string& domain) {
  return "Could not verify that you have the latest version (the update list on " + domain +
         " is out of date). Try again later, or download the app from " + domain + ".";
}

// Why no verified list came, as callers decide on it; `text` is what
// update_fetch_manifest answers.
struct FetchFailure {
  enum class Kind { kNotSetUp, kNonePublished, kStale, kOther };
  Kind kind = Kind::kOther;
  std::string text;
};

Unexpected<FetchFailure> fetch_failure(FetchFailure::Kind kind, std::string text) {
  return Unexpected(FetchFailure{kind, std::move(text)});
}

// Checks what needs no network first, then gets the list, its signature and last the verdict on
// both. A missing key is reported before a missing service, so a build without a key gives
// kNotSetUp in either case.
Result<update::VerifiedUpdateList, FetchFailure> fetch_manifest(const UpdateSources& s) {
  using Kind = FetchFailure::Kind;
  if (!s.key) return fetch_failure(Kind::kNotSetUp, "Updates are not set up in this build yet (no signing key).");
  if (!s.api) return fetch_failure(Kind::kOther, "no service");
  auto list = service::api_get_raw(*s.api, std::string(kUpdatesPath) + "manifest.json", kMaxListLen);
  if (!list) {
    const service::ApiError& e = list.error();
    // Only a 404 the service itself answered means that nothing is published. The same status on
    // the signature request below ends as kOther, because a list without its signature is a
    // failure.
    if (e.kind == service::ApiError::Kind::kAnswered && e.status == 404) {
      return fetch_failure(Kind::kNonePublished, kNonePublished);
    }
    return fetch_failure(Kind::kOther, api_error_to_text(*s.api, e));
  }
  auto sig = get(*s.api, std::string(kUpdatesPath) + "manifest.json.sig", kMaxSigLen);
  if (!sig) return fetch_failure(Kind::kOther, std::move(sig.error()));
  const update::Memory memory = update::update_memory_load(s.data_dir / "update-memory.json");
  // kProgramVersion must be text that version_parse accepts: the result is dereferenced directly,
  // here and wherever else this constant is parsed below.
  const update::Version running = *update::version_parse(update::kProgramVersion);
  const update::Version floor = update::update_floor(memory, running);
  auto verified = update::update_list_verify(*list, as_text(*sig), s.key, floor, s.now_unix_s);
  if (!verified) {
    const bool stale = verified.error().kind == update::UpdateCheckError::Kind::kExpired;
    return fetch_failure(stale ? Kind::kStale : Kind::kOther, update::update_check_error_text(verified.error()));
  }
  return std::move(*verified);
}

}  // namespace

Result<update::VerifiedUpdateList, std::string> update_fetch_manifest(const UpdateSources& s) {
  auto fetched = fetch_manifest(s);
  if (!fetched) return Unexpected(std::move(fetched.error().text));
  return std::move(*fetched);
}

// Two levels can be empty: entry is null for a platform other than "win" and "mac", and the
// optional it points to is empty when the manifest lists no file for that platform. A file name
// that installer_name_version cannot read also gives nothing.
std::optional<update::FileRef> update_installer_ref(const update::Manifest& manifest, std::string_view platform) {
  const std::optional<update::FileRef>* entry = platform == "win"   ? &manifest.app.win
                                                : platform == "mac" ? &manifest.app.mac
                                                                    : nullptr;
  if (!entry || !*entry || !update::installer_name_version((*entry)->file)) return std::nullopt;
  return **entry;
}

json check_for_updates(const UpdateSources& s) {
  auto fetched = fetch_manifest(s);
  if (!fetched) {
    using Kind = FetchFailure::Kind;
    const FetchFailure& f = fetched.error();
    if (f.kind == Kind::kStale) {
      log_warn(kLogTarget, "update check: {}", f.text);
      return json{{"status", "error"}, {"stale", true}, {"message", stale_sentence(s.api ? s.api->service_host() : "")}};
    }
    if (f.kind == Kind::kNonePublished) {
      return json{{"status", "up_to_date"}, {"none_published", true}, {"current", kVersion}};
    }
    // Nothing was checked: the page must not say "up to date". The status
    // stays what callers of a build without updates already act on.
    if (f.kind == Kind::kNotSetUp) {
      return json{{"status", "up_to_date"}, {"none_published", true}, {"current", kVersion}, {"not_set_up", true}};
    }
    log_info(kLogTarget, "update check failed: {}", f.text);
    return json{{"status", "error"}, {"message", "Could not check for updates right now - try again later."}};
  }
  const update::Manifest& m = fetched->manifest;
  json version = fetched->newer ? json(update::version_text(*fetched->newer)) : json(nullptr);
  json plugin = nullptr;
  // Stays empty when the manifest has no plugin or its version does not parse; then nothing is
  // written and plugin stays null.
  const std::optional<update::Version> offered_plugin =
      m.plugin ? update::version_parse(m.plugin->version) : std::nullopt;
  if (offered_plugin) {
    write_small(s.data_dir / kManifestPluginFile, update::version_text(*offered_plugin));
    const update::PluginAdvice advice = update::plugin_advice(
        update::version_parse(plugin_version_read(s.layout, s.data_dir)),
        update::version_parse(update::setup_plugin_version(s.layout)), offered_plugin,
        update::version_parse(s.loaded_plugin), std::nullopt);
    if (advice.kind == update::PluginAdvice::Kind::kDownload && advice.first) plugin = update::version_text(*advice.first);
  }
  std::string status = "available";
  if (version.is_null() && plugin.is_null()) {
    // Nothing is newer, yet the listed release is still offered when setup_json_read finds
    // nothing, no marker for this version exists and there is an installer for the platform. For
    // version "1.4.0" the marker is the file "setup-offered-1.4.0"; cmd_update_install writes it,
    // which ends this offer for that version.
    const bool offer = !update::setup_json_read(s.layout) &&
                       !std::filesystem::exists(s.data_dir / (kSetupOfferedPrefix + m.version)) &&
                       update_installer_ref(m, s.platform);
    if (offer) {
      version = m.version;
    } else {
      status = "up_to_date";
    }
  }
  const update::Version running = *update::version_parse(update::kProgramVersion);
  bool revoked = false;
  // Compared as parsed versions, not as text. An entry that does not parse gives an empty
  // optional, which never equals running, so it is passed over.
  for (const std::string& r : m.revoked) revoked |= update::version_parse(r) == running;
  if (revoked) log_warn(kLogTarget, "this version ({}) is revoked in the signed manifest", kVersion);
  return json{{"status", status}, {"version", version}, {"plugin", plugin},
              {"notes", m.notes}, {"current", kVersion}, {"revoked", revoked}};
}

// The order of the steps matters: programs that hold the plugin are looked for before any request,
// the file is verified before it is handed to the installer run, and the hint files are written
// last. Success returns the manifest's version.
Result<std::string, std::string> cmd_update_install(const UpdateSources& s) {
  if (auto daws = daws_holding_plugin(s.layout)) {
    return Unexpected(fmt::format("Close {} first (the update also replaces the plugin), then press Update again.", *daws));
  }
  auto fetched = fetch_manifest(s);
  if (!fetched) {
    if (fetched.error().kind == FetchFailure::Kind::kNonePublished)
      return Unexpected(std::string("No update is published yet - you have the latest version."));
    return Unexpected(std::move(fetched.error().text));
  }
  const update::Manifest& m = fetched->manifest;
  const std::optional<update::FileRef> installer = update_installer_ref(m, s.platform);
  if (!installer) return Unexpected(std::string("no installer for this computer in this release"));
  if (!s.key) return Unexpected(std::string("no key"));
  // The name becomes a request path and a file name: nothing that could leave the folder.
  if (!installer_name_safe(installer->file)) return Unexpected(std::string("bad file name"));
  const std::string path = kUpdatesPath + installer->file;
  auto bytes = service::api_update_download(*s.api, path, installer->size + 1);
  if (!bytes) return Unexpected(api_error_to_text(*s.api, bytes.error()));
  auto sig = get(*s.api, path + ".sig", kMaxSigLen);
  if (!sig) return Unexpected(sig.error());
  // The installer starts with the very signature just checked.
  const std::string sig_text = as_text(*sig);
  // The bytes checked here are the same buffer that is passed on below, so the run gets exactly
  // what was verified.
  if (auto ok = update::update_file_verify(*bytes, *installer, sig_text, *s.key); !ok) {
    return Unexpected(update::update_check_error_text(ok.error()));
  }
  if (!s.elevator) return Unexpected(std::string("no installer start on this computer"));
  if (auto ran = update::update_run_installer(s.layout, *s.elevator, installer->file, *bytes, sig_text); !ran) {
    return Unexpected(ran.error());
  }
  // Reached only after the run succeeded: a refused or failed one leaves no marker, and
  // check_for_updates can offer the same release again.
  write_small(s.data_dir / (kSetupOfferedPrefix + m.version), "1");
  if (m.plugin) {
    if (auto v = update::version_parse(m.plugin->version)) write_small(s.data_dir / kPluginVersionFile, update::version_text(*v));
  }
  return m.version;
}

UpdateSources update_sources_of(App& app) {
  UpdateSources s;
  s.api = app.api;
  s.key = update::update_trust_key();
  s.layout = update::shipped_install_layout();
  s.data_dir = app_data_dir();
  s.now_unix_s = static_cast<int64_t>(now_unix_ms(*app.ports.clock) / 1000);
  s.loaded_plugin = plugin_loaded_version(applink_plugin_status());
  s.elevator = platform::pkexec_elevator();
  // Runs last, so that it can replace any field set above.
  if (app.ports.update_sources) app.ports.update_sources(s);
  return s;
}

json cmd_update_check(App& app) { return check_for_updates(update_sources_of(app)); }

Result<std::string, std::string> cmd_update_install(App& app) { return cmd_update_install(update_sources_of(app)); }

void update_check_once(App& app) {
  const json r = check_for_updates(update_sources_of(app));
  log_info(kLogTarget, "update check: {}", r.contains("status") ? r["status"].dump() : "null");
  // Either alone is enough: a revoked version is announced even with nothing newer to install.
  if (r.value("status", "") == "available" || r.value("revoked", false)) {
    if (auto shell = app.handle()) shell->emit_all("update-available", r.dump());
  }
}

void update_check_start(App& app) {
  // Not started: no periodic check in this run.
  (void)app.threads.spawn("hv-update-check", [&app](std::stop_token stop) {
    // The first check waits half a minute, later ones 14400 s, which is four hours. The sleep can
    // end early when App goes away, so the stop flags are read between it and the next check.
    app.ports.sleep(30s);
    for (;;) {
      if (stop.stop_requested() || app.stopping->load()) return;
      update_check_once(app);
      app.ports.sleep(14400s);
    }
  });
}

// Only ends the program; nothing here starts it again. The wait has its own thread so that the
// caller returns at once, and if that thread cannot be started the exit is done directly instead
// of being lost.
void update_restart_thread(App& app) {
  const bool started = app.threads.spawn("", [&app] {
    app.ports.sleep(500ms);
    if (auto shell = app.handle()) shell->exit(0);
  });
  if (!started) {
    if (auto shell = app.handle()) shell->exit(0);
  }
}

// Blocks its caller for eight seconds, so it belongs on a thread of its own. A stop asked for
// during the wait skips the bookkeeping.
void update_memory_thread(App& app, bool post_update) {
  const std::filesystem::path data_dir = app_data_dir();  // the folder of this start, read before the wait
  app.ports.sleep(8s);
  if (app.threads.stop_requested()) return;
  update::update_bookkeeping_step(data_dir, post_update, *update::version_parse(update::kProgramVersion));
}

}  // namespace hv::shell
