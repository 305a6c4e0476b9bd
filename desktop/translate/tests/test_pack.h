// The engine's test models as an installed language pack: the models'
// folder copied to `pack`, its "pack.json" listing every model file with
// hash and size, and "pack.json.sig" made with `key` in the pack namespace.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "desktop/translate/rules/engine_spawn_spec.h"
#include "desktop/update/build_settings.h"
#include "testing/update/sig_fixtures.h"

namespace hv::translate::trtest {

// `models` is the folder the engine's test fixture wrote ("pack" inside it).
inline void write_test_pack(const std::filesystem::path& models, const std::filesystem::path& pack,
                            const update::testing::SecurityKey& key) {
  namespace fs = std::filesystem;
  fs::create_directories(pack.parent_path());
  fs::copy(models / "pack", pack, fs::copy_options::recursive);
  nlohmann::json files = nlohmann::json::array();
  std::ifstream listed(pack / "files.json");
  for (const auto& f : nlohmann::json::parse(listed)) {
    files.push_back({{"path", f["path"]}, {"sha256", f["sha256"]},
                     {"size", fs::file_size(pack / f["path"].get<std::string>())}, {"licence", "MIT"}});
  }
  const std::string manifest =
      nlohmann::json{{"pack", kEnginePackName}, {"version", 1}, {"min_app", "0.4.0"}, {"files", files}}.dump();
  std::ofstream(pack / "pack.json", std::ios::binary) << manifest;
  std::ofstream(pack / "pack.json.sig") << key.sign(as_bytes(manifest), std::string(update::pack_namespace()));
}

}  // namespace hv::translate::trtest
