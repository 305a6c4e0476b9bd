/*
 * Installs a language pack in stages on the caller's thread: manifest and signature come first,
 * the files follow into a staging folder, and a swap by renames ends it. A running translation is
 * stopped only once the staging folder is complete, so a slow or failing download does not
 * interrupt it. The version floor and the cached manifest in the app change after the swap has
 * worked, and the worker thread's body turns the returned status into the last progress event.
 */
#include "desktop/translate/src/pack_install.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>

#include "base/file_io.h"
#include "base/utf8.h"
#include "desktop/service/calls/raw_download.h"
#include "desktop/translate/rules/engine_spawn_spec.h"
#include "desktop/translate/pack_store.h"
#include "desktop/translate/translate_start.h"

namespace hv::translate {
namespace {

namespace fs = std::filesystem;

// Caps for the two fetches made before a signature has been checked: 1 MiB and 16 KiB.
constexpr size_t kManifestLimit = 1048576;
constexpr size_t kSignatureLimit = 16384;

std::string verify_failure_text(const update::UpdateError& e) {
  switch (e.kind) {
    case update::UpdateError::Kind::kRollback: return "This language pack is already installed.";
    case update::UpdateError::Kind::kNeedsNewerApp:
      return "This language pack needs Halvern Session " + e.text + " or newer.";
    default: return "The language pack failed its safety check (" + update::update_error_text(e) + ").";
  }
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

// Starts translation again for the session the member is in, if any.
void restart_translation(TranslateApp& app) {
  if (auto current = app.host().current_session(); current && current->session) {
    translate_worker(app, current->session, current->sid);
  }
}

}  // namespace

Status<std::string> install_language_pack(TranslateApp& app, const std::optional<update::SshPublicKey>& key,
                                          const std::atomic<bool>& cancel, const PackProgressSink& progress) {
  TranslateHost& host = app.host();
  const auto api = host.api();
  if (!api) return std::string("Could not load the pack list: not connected to the service");
  const std::string base = std::string("/session/packs/") + kEnginePackName + "/";
  auto shown = [&](const service::ApiError& e) { return service::api_error_display(e, api->service_host()); };

  auto manifest = service::api_get_raw(*api, base + "pack.json", kManifestLimit);
  if (!manifest) return "Could not load the pack list: " + shown(manifest.error());
  auto signature_bytes = service::api_get_raw(*api, base + "pack.json.sig", kSignatureLimit);
  if (!signature_bytes) return "Could not load the pack signature: " + shown(signature_bytes.error());
  const std::string signature(signature_bytes->begin(), signature_bytes->end());
  if (!utf8_valid(signature)) return std::string("Bad pack signature.");

  const auto version = update::version_parse(update::kProgramVersion);
  auto verified = update::pack_manifest_verify(*manifest, signature, key, pack_floor_get(app), *version);
  if (!verified) return verify_failure_text(verified.error());
  const update::PackManifest& pack = *verified;

  uint64_t total = 0;
  for (const auto& f : pack.files) total += f.size;
  const fs::path staging = pack_staging_dir(app);
  // A stopped download leaves its files here; without this they would be renamed into the pack
  // folder along with the new ones.
  remove_quietly(staging);

  uint64_t done = 0;
  for (const auto& f : pack.files) {
    const fs::path target = staging / f.path;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return ec.message();
    // `done` holds the bytes of the files already finished: with files of 10 and 30 MB, the second
    // starts at 10 of 40.
    service::DownloadProgress counts{&app.downloaded_bytes, done, total, [&](const nlohmann::json&) {
                                       if (progress) progress(TrPackFetching{app.downloaded_bytes.load(), total});
                                     }};
    auto fetched = service::api_download_to_file(*api, base + std::to_string(pack.version) + "/" + f.path, target,
                                                 f.size, cancel, counts);
    if (!fetched) return "Download stopped: " + shown(fetched.error());
    auto digest = update::pack_file_sha256(target);
    if (!digest) return digest.error();
    // Both the byte count reported by the download and the size found while hashing the file on
    // disk must match the manifest.
    if (*fetched != f.size || digest->size != f.size || digest->sha256 != f.sha256) {
      remove_quietly(staging);
      return "A pack file failed its check (" + f.path + "). Nothing was installed.";
    }
    done += f.size;
  }
  // The bytes are stored as received, not written anew from the parsed manifest, because
  // pack_version_check verifies the signature over them again.
  if (auto w = write_file_atomic(staging / "pack.json", std::string_view(reinterpret_cast<const char*>(manifest->data()),
                                                                        manifest->size()));
      !w) {
    return w.error();
  }
  if (auto w = write_file_atomic(staging / "pack.json.sig", signature); !w) return w.error();

  // The swap: no engine may hold the old files.
  translate_stop(app);
  const fs::path folder = packs_dir(app);
  const fs::path backup = pack_backup_dir(app);
  // A backup left from before would make the rename below fail, as a folder cannot be renamed onto
  // one with content.
  remove_quietly(backup);
  std::error_code ec;
  const bool had_pack = fs::exists(folder, ec);
  if (had_pack) {
    fs::rename(folder, backup, ec);
    if (ec) {
      restart_translation(app);
      return ec.message();
    }
  }
  fs::rename(staging, folder, ec);
  if (ec) {
    // The previous pack goes back, and translation with it.
    std::error_code back;
    if (had_pack) fs::rename(backup, folder, back);
    restart_translation(app);
    return ec.message();
  }
  remove_quietly(backup);
  // The floor rises only after the swap: raised earlier, a failed swap would leave this version
  // refused as already installed on the next try.
  pack_floor_set(app, pack.version);
  // Set before the restart, so pack_version_check answers with the new manifest instead of the old
  // one.
  app.pack.set(InstalledPack{pack, true});
  restart_translation(app);
  return {};
}

void language_pack_thread(TranslateApp& app, std::optional<update::SshPublicKey> key,
                          std::shared_ptr<std::atomic<bool>> cancel) {
  const auto shell = app.host().shell();
  auto installed = install_language_pack(app, key, *cancel,
                                         [&](const TrPackProgress& p) { tr_pack_progress_emit(shell, p); });
  // Emptied before the last event, so a window that reacts to it no longer finds this download in
  // the slot.
  app.download.set(nullptr);
  if (installed) {
    tr_pack_progress_emit(shell, TrPackDone{});
  } else {
    tr_pack_progress_emit(shell, TrPackFailed{installed.error()});
  }
}

}  // namespace hv::translate
