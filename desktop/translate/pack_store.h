// The language pack on this computer: its folder, the floor that refuses a
// pack older than one installed before, and the check of the installed pack
// (signed manifest, then every file), remembered for the program's run.
// The staging (".part") and backup (".old") folders are the pack folder's
// siblings, so the swap never renames across file systems. [any]
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "desktop/translate/translate_app.h"
#include "desktop/update/pack_manifest.h"

namespace hv::translate {

// The local data folder's "packs/translate-en-ru".
std::filesystem::path packs_dir(TranslateApp& app);
std::filesystem::path pack_staging_dir(TranslateApp& app);
std::filesystem::path pack_backup_dir(TranslateApp& app);
// The data folder's "packs/floors.json".
std::filesystem::path pack_floors_path(TranslateApp& app);

// The version of the pack last installed, 0 when the file says nothing usable.
uint32_t pack_floor_get(TranslateApp& app);
// Replaces the file by {"translate-en-ru":version}; a failed write is ignored.
void pack_floor_set(TranslateApp& app, uint32_t version);

// The installed pack's manifest when it verifies at or above the floor and
// its files match; none otherwise. A check that found the two manifest files
// is not repeated in this run; one that found none is.
std::optional<update::PackManifest> pack_version_check(TranslateApp& app);

}  // namespace hv::translate
