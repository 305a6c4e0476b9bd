/*
 * Places all paths of a test installation below one root and signs bytes with the fixture's key,
 * so installer code can run without the real system folders.
 */
#include "desktop/update/tests/install_fixture.h"

#include "desktop/update/build_settings.h"

namespace hv::update::testing {

InstallLayout test_install_layout(const std::filesystem::path& root, const std::string& key_line) {
  InstallLayout layout;
  layout.managed_dir = root / "opt" / "halvern-session";
  layout.program_file = layout.managed_dir / kProgramFileName;
  layout.user_cache = root / "home" / ".cache";
  layout.protected_root = root / "var" / "staging";
  layout.system_plugin_root = root / "usr-lib";
  layout.home = root / "home";
  layout.user_data = root / "home" / ".local" / "share";
  layout.proc_root = root / "proc";
  // The managed folder is created by this same user, so ownership checks can pass without root.
  layout.owner = geteuid();
  layout.installer_key = security_key_from_setting(key_line);
  layout.rename = rename_path;
  return layout;
}

std::string InstallFixture::sign(std::string_view bytes) const {
  return key.sign(as_bytes(bytes), std::string(update_namespace()));
}

}  // namespace hv::update::testing
