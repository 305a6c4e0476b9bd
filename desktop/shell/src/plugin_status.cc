/*
 * Reports the state of the audio plugin to the interface and runs its installation.
 * cmd_plugin_status gathers the installed, loaded, bundled and offered versions, passes them with
 * an optional minimum to update::plugin_advice, and adds the outcome to the applink status. The
 * functions that take a layout do the work; the overloads without one fill in the shipped layout
 * and, where needed, the app data directory or the pkexec elevator.
 */
#include "desktop/shell/plugin_status.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

#include "base/env.h"
#include "base/file_io.h"
#include "base/unicode_space.h"
#include "desktop/audio/applink/applink.h"
#include "desktop/update/installer_run.h"
#include "desktop/update/plugin_advice.h"
#include "desktop/update/plugin_copies.h"
#include "desktop/update/plugin_install.h"
#include "desktop/update/update_bookkeeping.h"
#include "desktop/update/update_list.h"
#include "desktop/update/version.h"

namespace hv::shell {
namespace {

constexpr size_t kMaxSmallFileLen = 4096;

// An unreadable file gives the same empty string as a blank one, so callers cannot tell the two
// apart.
std::string trimmed_file(const std::filesystem::path& path) {
  auto text = read_file(path, kMaxSmallFileLen);
  if (!text) return {};
  return std::string(trim_unicode_space(*text));
}


std::string joined(const std::vector<std::string>& names) {
  std::string out;
  // The separator goes in once `out` has text: "A", "B", "C" become "A and B and C".
  for (const std::string& n : names) out += (out.empty() ? "" : " and ") + n;
  return out;
}

}  // namespace

// The plugin counts as loaded only when "seen_ms" is an integer from 0 to 9999 and "ver" is a
// string. At 9999 the version is returned; at 10000 the result is empty.
std::string plugin_loaded_version(const nlohmann::json& status) {
  if (!status.is_object()) return {};
  const auto seen = status.find("seen_ms");
  const auto ver = status.find("ver");
  if (seen == status.end() || !seen->is_number_integer() || ver == status.end() || !ver->is_string()) return {};
  // Unsigned values are capped before the cast so that even one too large for int64_t converts
  // cleanly. The cap lies one past the accepted range, so 20000 becomes 10000 and is refused
  // below.
  const int64_t ms = seen->is_number_unsigned() ? static_cast<int64_t>(std::min<uint64_t>(seen->get<uint64_t>(), 10000))
                                                : seen->get<int64_t>();
  if (ms < 0 || ms > 9999) return {};
  return ver->get<std::string>();
}

// The version known to setup wins; the version file in the data directory is read only when setup
// gives none.
std::string plugin_version_read(const update::InstallLayout& layout, const std::filesystem::path& data_dir) {
  std::string shipped = update::setup_plugin_version(layout);
  if (!shipped.empty()) return shipped;
  return trimmed_file(data_dir / kPluginVersionFile);
}

// With no host running the result is nullopt, not an empty string, so callers can test it
// directly.
std::optional<std::string> daws_holding_plugin(const update::InstallLayout& layout) {
  const std::vector<std::string> daws = update::running_daws(layout);
  if (daws.empty()) return std::nullopt;
  return joined(daws);
}

nlohmann::json cmd_plugin_status(const nlohmann::json& applink_status, const std::optional<std::string>& min,
                                 const update::InstallLayout& layout, const std::filesystem::path& data_dir) {
  // Without a status object the reply still carries "seen_ms", as null, which
  // plugin_loaded_version treats as not loaded.
  nlohmann::json out = applink_status.is_object() ? applink_status : nlohmann::json{{"seen_ms", nullptr}};
  const std::string installed = plugin_version_read(layout, data_dir);
  const std::string loaded = plugin_loaded_version(out);
  const std::string bundled = update::setup_plugin_version(layout);
  const std::string offered = trimmed_file(data_dir / kManifestPluginFile);
  // The order is installed, bundled, offered, loaded, minimum. All are parsed versions, so
  // swapping two would still compile but change the advice.
  const update::PluginAdvice advice =
      update::plugin_advice(update::version_parse(installed), update::version_parse(bundled),
                            update::version_parse(offered), update::version_parse(loaded),
                            min ? update::version_parse(*min) : std::nullopt);
  using Kind = update::PluginAdvice::Kind;
  // For other kinds "advice_version" stays empty, even if the advice carries a version.
  const bool names_version =
      advice.kind == Kind::kDownload || advice.kind == Kind::kInstallBundled || advice.kind == Kind::kRestartDaw;
  // `out` began as a copy of the applink status, so these assignments replace any keys of the same
  // name in it.
  out["installed"] = installed;
  out["loaded"] = loaded;
  out["bundled"] = bundled;
  out["advice"] = std::string(update::plugin_advice_word(advice.kind));
  out["advice_version"] = names_version && advice.first ? update::version_text(*advice.first) : "";
  out["restart_daw"] = advice.kind == Kind::kRestartDaw;
  return out;
}

nlohmann::json cmd_plugin_copies(const update::InstallLayout& layout) {
  // Starting from an array makes the reply [] rather than null when no copy is found.
  nlohmann::json out = nlohmann::json::array();
  for (const update::PluginCopy& copy : update::plugin_copies_scan(layout)) {
    out.push_back({{"path", copy.path}, {"version", copy.note}});
  }
  return out;
}

// Running hosts are looked up only after a failed attempt, so an open host does not by itself
// block an install that can succeed. The installer's own error is returned only when no host is
// found.
Result<nlohmann::json, std::string> cmd_plugin_install(const update::InstallLayout& layout,
                                                       platform::Elevator& elevator) {
  auto installed = update::cmd_install_plugin(layout, elevator);
  if (installed) return nlohmann::json{{"status", "installed"}, {"version", *installed}, {"restart", ""}};
  // A music host holding the old bundle is the likely cause, whatever the copy said.
  if (auto daws = daws_holding_plugin(layout)) {
    return Unexpected(fmt::format("Close {} first - it has the plugin open - then press Install plugin again.", *daws));
  }
  return Unexpected(installed.error());
}

nlohmann::json cmd_app_info(const update::InstallLayout& layout, const std::filesystem::path& data_dir) {
  const std::string plugin = plugin_version_read(layout, data_dir);
  // An unknown plugin version is sent as null, whereas "bundled_plugin" is passed on as a string
  // even when empty.
  return nlohmann::json{
      {"version", update::kProgramVersion},
      {"plugin", plugin.empty() ? nlohmann::json(nullptr) : nlohmann::json(plugin)},
      {"bundled_plugin", update::setup_plugin_version(layout)},
      {"installed_by_setup", update::setup_json_read(layout).has_value()},
      {"updates_configured", update::update_trust_key().has_value()},
      {"highest", update::update_memory_load(data_dir / "update-memory.json").highest},
  };
}

nlohmann::json applink_plugin_status() { return applink::applink_plugin_status(); }

std::string plugin_version_read() { return plugin_version_read(update::shipped_install_layout(), app_data_dir()); }

std::optional<std::string> daws_holding_plugin() { return daws_holding_plugin(update::shipped_install_layout()); }

nlohmann::json cmd_plugin_status(const std::optional<std::string>& min) {
  return cmd_plugin_status(applink_plugin_status(), min, update::shipped_install_layout(), app_data_dir());
}

nlohmann::json cmd_plugin_copies() { return cmd_plugin_copies(update::shipped_install_layout()); }

Result<nlohmann::json, std::string> cmd_plugin_install() {
  return cmd_plugin_install(update::shipped_install_layout(), *platform::pkexec_elevator());
}

nlohmann::json cmd_app_info() { return cmd_app_info(update::shipped_install_layout(), app_data_dir()); }

}  // namespace hv::shell
