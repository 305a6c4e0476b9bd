/*
 * Reads environment variables as owned strings and picks the per-user config and data folders from
 * them. Each folder lookup takes the first variable that serves and appends kAppIdentifier; when
 * none does, the result is kAppIdentifier alone, a path relative to the working directory.
 */
#include "base/env.h"

#include <cstdlib>

namespace hv {

std::optional<std::string> env_get(const char* name) {
  // A later setenv may change getenv's storage, so the value is copied.
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::filesystem::path app_data_dir() {
  if (auto appdata = env_get("APPDATA")) return std::filesystem::path(*appdata) / kAppIdentifier;
  if (auto xdg = env_get("XDG_CONFIG_HOME"); xdg && !xdg->empty()) return std::filesystem::path(*xdg) / kAppIdentifier;
  if (auto home = env_get("HOME"); home && !home->empty())
    return std::filesystem::path(*home) / ".config" / kAppIdentifier;
  return std::filesystem::path(kAppIdentifier);
}

std::filesystem::path local_data_dir() {
  if (auto local = env_get("LOCALAPPDATA")) return std::filesystem::path(*local) / kAppIdentifier;
  if (auto xdg = env_get("XDG_DATA_HOME"); xdg && !xdg->empty()) return std::filesystem::path(*xdg) / kAppIdentifier;
  if (auto home = env_get("HOME"); home && !home->empty())
    return std::filesystem::path(*home) / ".local" / "share" / kAppIdentifier;
  return std::filesystem::path(kAppIdentifier);
}

}  // namespace hv
