/*
 * Knows where the pack, its staging copy and its backup lie, and decides whether the pack on disk
 * may be used. The version last installed is kept as a floor in a separate JSON file, which both
 * the installer and the check of the installed pack read. The outcome of that check is cached in
 * the app, so later callers skip the signature and file checks.
 */
#include "desktop/translate/pack_store.h"

#include <fstream>
#include <iterator>
#include <string>

#include "base/file_io.h"
#include "base/json_reader.h"
#include "desktop/translate/rules/engine_spawn_spec.h"

namespace hv::translate {
namespace {

std::optional<std::string> read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

}  // namespace

std::filesystem::path packs_dir(TranslateApp& app) {
  return app.host().local_data_dir() / "packs" / kEnginePackName;
}
// A sibling of the pack folder, like the backup, so the install swaps them by renames within one
// parent folder.
std::filesystem::path pack_staging_dir(TranslateApp& app) {
  return app.host().local_data_dir() / "packs" / (std::string(kEnginePackName) + ".part");
}
std::filesystem::path pack_backup_dir(TranslateApp& app) {
  return app.host().local_data_dir() / "packs" / (std::string(kEnginePackName) + ".old");
}
std::filesystem::path pack_floors_path(TranslateApp& app) { return app.host().data_dir() / "packs" / "floors.json"; }

// A missing or unreadable file, or one without an unsigned entry for the pack, counts as floor 0.
uint32_t pack_floor_get(TranslateApp& app) {
  auto text = read_whole(pack_floors_path(app));
  if (!text) return 0;
  auto doc = json_read(*text);
  if (!doc || !doc->is_object()) return 0;
  const JsonValue* v = doc->find(kEnginePackName);
  if (!v || v->kind != JsonValue::Kind::kUnsigned) return 0;
  return uint32_t(v->unsigned_value);
}

void pack_floor_set(TranslateApp& app, uint32_t version) {
  const auto path = pack_floors_path(app);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  const std::string text = std::string("{\"") + kEnginePackName + "\":" + std::to_string(version) + "}";
  (void)write_file_atomic(path, text);
}

std::optional<update::PackManifest> pack_version_check(TranslateApp& app) {
  // The outer optional is empty when nothing is known yet; an empty inner one means a check has
  // already found no usable pack.
  if (auto known = app.pack.with([](const InstalledPack& p) -> std::optional<std::optional<update::PackManifest>> {
        if (p.manifest || p.checked) return p.manifest;
        return std::nullopt;
      })) {
    return *known;
  }
  const auto folder = packs_dir(app);
  auto manifest = read_whole(folder / "pack.json");
  auto signature = read_whole(folder / "pack.json.sig");
  // Returns without caching, so the next call looks at the disk again.
  if (!manifest || !signature) return std::nullopt;
  const uint32_t floor = pack_floor_get(app);
  const auto version = update::version_parse(update::kProgramVersion);
  std::optional<update::PackManifest> found;
  if (version) {
    // The installed pack sits at the floor itself, while the check wants a version above the one
    // it is given: floor 7 is passed as 6, so version 7 is accepted. Floor 0 stays 0, since 0 - 1
    // would wrap to 4294967295.
    auto verified = update::pack_manifest_verify(as_bytes(*manifest), *signature, app.host().pack_key(),
                                                 floor > 0 ? floor - 1 : 0, *version);
    if (verified && update::pack_files_check(folder, *verified)) found = std::move(*verified);
  }
  app.pack.set(InstalledPack{found, true});
  return found;
}

}  // namespace hv::translate
