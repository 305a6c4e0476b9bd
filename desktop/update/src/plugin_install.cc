/*
 * Installs the plugin bundles into the system plugin folders. cmd_install_plugin is the caller's
 * side: it runs the installed program with elevated rights and turns its exit code into a version
 * or an error text. install_plugin_mode does the copying and returns such a code: 0 for done, 1
 * for a failure, 2 for no install folder, 3 for a bundle in use. install_bundle handles one bundle
 * by copying it next to its destination and swapping it in by renames.
 */
#include "desktop/update/plugin_install.h"

#include <cerrno>

#include "base/log.h"
#include "base/service_domain.h"
#include "desktop/update/src/file_tree.h"
#include "desktop/update/installer_run.h"

namespace hv::update {
namespace {

namespace fs = std::filesystem;

// An error while looking counts as absent.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// A host holding the bundle open is what keeps it from moving aside.
bool is_access_denied(const std::error_code& ec) {
  return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
}

}  // namespace

std::string no_plugin_text() {
#if defined(__linux__)
  // No set-up program exists here: the bundles come with the build and go where Linux hosts scan.
  // Under 160 characters, so that the pages show it whole.
  std::string text = "This copy has no plugin inside. Copy ";
  text.append(kClapBundleName).append(" into ~/.clap and ").append(kVst3BundleName);
  text.append(" into ~/.vst3, then rescan in your DAW.");
  return text;
#else
  return "This copy has no plugin inside. Run HalvernSession-Setup (from " + std::string(kServiceDomain) +
         ") to install app and plugin.";
#endif
}

std::vector<PluginTarget> plugin_targets(const InstallLayout& layout) {
  return {{layout.system_plugin_root / "vst3", kVst3BundleName}, {layout.system_plugin_root / "clap", kClapBundleName}};
}

std::string setup_plugin_version(const InstallLayout& layout) {
  auto setup = setup_json_read(layout);
  // A missing record or a `plugin` member that is not a string gives an empty version, not an
  // error.
  if (!setup || !setup->is_object()) return {};
  const JsonValue* v = setup->find("plugin");
  return v && v->kind == JsonValue::Kind::kString ? v->text : std::string();
}

Result<std::string, std::string> cmd_install_plugin(const InstallLayout& layout, platform::Elevator& elevator) {
  std::string version = setup_plugin_version(layout);
  auto dir = program_dir(layout);
  if (!dir) return Unexpected(dir.error());
  // Tested before run_elevated, so nobody is asked for rights when there is no plugin to install.
  if (!path_exists(*dir / kPluginFolderName / kVst3BundleName)) return Unexpected(no_plugin_text());
  auto install_dir = managed_install_dir(layout);
  if (!install_dir) return Unexpected(install_dir.error());
  auto code = run_elevated(elevator, *install_dir / kProgramFileName, {"--install-plugin"}, kPluginModeLimit);
  if (!code) return Unexpected(code.error());
  if (*code == 0) return version;
  if (*code == 3) return Unexpected(std::string(kInUseText));
  return Unexpected("The plugin could not be copied (code " + std::to_string(*code) + ").");
}

int install_plugin_mode(const InstallLayout& layout) {
  auto install_dir = managed_install_dir(layout);
  if (!install_dir) {
    log_warn(kSetupLogTarget, "install-plugin: {}", install_dir.error());
    return 2;
  }
  // Kept as flags, so that trouble with one bundle does not keep the next from being tried.
  bool failed = false, in_use = false;
  for (const PluginTarget& target : plugin_targets(layout)) {
    auto source = find_bundle_source(*install_dir / kPluginFolderName, target.bundle);
    if (!source) continue;
    const BundleResult r = install_bundle(layout, *source, target);
    failed |= r.kind == BundleResult::Kind::kFailed;
    in_use |= r.kind == BundleResult::Kind::kInUse;
  }
  // In use outranks failed: if one bundle is held open and the other fails, the result is 3 and
  // the caller gets the in-use text.
  if (in_use) return 3;
  return failed ? 1 : 0;
}

int install_plugin_mode() { return install_plugin_mode(shipped_install_layout()); }

// Looks in the folder itself first, then exactly one level down, as in `source/any/bundle`. A
// folder that cannot be listed ends the search with nullopt.
std::optional<fs::path> find_bundle_source(const fs::path& source_folder, const std::string& bundle) {
  if (path_exists(source_folder / bundle)) return source_folder / bundle;
  std::error_code ec;
  for (fs::directory_iterator it(source_folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (path_exists(it->path() / bundle)) return it->path() / bundle;
  }
  return std::nullopt;
}

BundleResult install_bundle(const InstallLayout& layout, const fs::path& source, const PluginTarget& target) {
  const fs::path destination = target.folder / target.bundle;
  // Both working names lie in the target folder, so the swap can be done by renaming within one
  // folder.
  const fs::path fresh = target.folder / ("." + target.bundle + ".new");
  const fs::path old = target.folder / ("." + target.bundle + ".old");
  auto failed = [](std::string text) { return BundleResult{BundleResult::Kind::kFailed, std::move(text)}; };
  // A rename supplied by the layout replaces the default for every move below.
  const auto& rename = layout.rename ? layout.rename : rename_path;

  std::error_code ec;
  fs::create_directories(target.folder, ec);
  if (ec) return failed(ec.message());
  if (auto s = remove_path(fresh); !s) return failed(s.error());
  if (auto s = remove_path(old); !s) return failed(s.error());
  // The installed bundle has not been touched up to here, so a copy that fails halfway leaves it
  // as it was.
  if (auto s = copy_tree(source, fresh); !s) return failed(s.error());

  if (fs::exists(fs::symlink_status(destination, ec))) {
    // If the old bundle will not move, the new copy is dropped and the old one stays. Only a
    // refusal of access is reported as in use; other errors keep their text.
    if (const std::error_code moved = rename(destination, old)) {
      (void)remove_path(fresh);
      if (is_access_denied(moved)) return {BundleResult::Kind::kInUse, {}};
      return failed(moved.message());
    }
  }
  // The finished copy takes over the free name. Should that fail, the old bundle is moved back,
  // and the error reported is that of the swap, not of the move back.
  if (const std::error_code swapped = rename(fresh, destination)) {
    (void)rename(old, destination);
    return failed(swapped.message());
  }
  (void)remove_path(old);
  return {BundleResult::Kind::kInstalled, {}};
}

}  // namespace hv::update
