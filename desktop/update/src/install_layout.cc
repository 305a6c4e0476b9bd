/*
 * Fills the InstallLayout that the installers work from, using fixed system paths, the environment
 * and the built-in update key. The program file is not set here, so program_dir asks the system
 * for it.
 */
#include "desktop/update/install_layout.h"

#include "base/env.h"
#include "desktop/update/installer_run.h"
#include "desktop/update/update_list.h"

#ifndef HV_MANAGED_INSTALL_DIR
// A build may define another folder; managed_install_dir compares the program's own folder with
// this one.
#define HV_MANAGED_INSTALL_DIR "/opt/halvern-session"
#endif

namespace hv::update {
namespace {

std::filesystem::path xdg_folder(const char* variable, const std::optional<std::filesystem::path>& home,
                                 const char* below_home) {
  // A variable set to empty counts as unset. With HOME=/home/u and no XDG_CACHE_HOME the cache is
  // /home/u/.cache; with neither, the path is empty.
  if (auto v = env_get(variable); v && !v->empty()) return *v;
  if (home) return *home / below_home;
  return {};
}

}  // namespace

std::error_code rename_path(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::rename(from, to, ec);
  return ec;
}

InstallLayout shipped_install_layout() {
  InstallLayout l;
  l.managed_dir = HV_MANAGED_INSTALL_DIR;
  // Must come before the two xdg_folder calls, which fall back on home.
  if (auto h = env_get("HOME"); h && !h->empty()) l.home = *h;
  l.user_cache = xdg_folder("XDG_CACHE_HOME", l.home, ".cache");
  l.user_data = xdg_folder("XDG_DATA_HOME", l.home, ".local/share");
  l.protected_root = windows_dir() / kProtectedTempName;
  l.system_plugin_root = "/usr/lib";
  l.owner = 0;
  l.installer_key = update_trust_key();
  l.rename = rename_path;
  return l;
}

}  // namespace hv::update
