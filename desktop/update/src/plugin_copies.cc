/*
 * Recognises running music programs by their process names, and lists or deletes copies of the
 * plugin bundles. plugin_copies_scan covers the system and the per-user places and only reports.
 * setup_scan_thread deletes what per_user_copies finds, once links and any folder that contains
 * the program itself are ruled out. The places searched follow from the InstallLayout passed in.
 */
#include "desktop/update/plugin_copies.h"

#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "base/log.h"
#include "base/unicode_space.h"
#include "desktop/update/src/file_tree.h"
#include "desktop/update/installer_run.h"
#include "desktop/update/plugin_install.h"
#include "platform/install/process_images.h"

namespace hv::update {
namespace {

namespace fs = std::filesystem;

std::string lower_case(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size()))).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

std::vector<fs::path> user_bundles(const InstallLayout& layout) {
  if (!layout.home) return {};
  return {*layout.home / ".vst3" / kVst3BundleName, *layout.home / ".clap" / kClapBundleName};
}

// Compares whole path components, so `/a/bc` is not within `/a/b`, while a path is within itself.
// Nothing is looked up on disk, so both paths must be resolved beforehand.
bool lexically_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> daw_display_name(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kExact[] = {
      {"live", "Ableton Live"},         {"osxfl", "FL Studio"},
      {"fl.exe", "FL Studio"},          {"fl64.exe", "FL Studio"},
      {"fl studio", "FL Studio"},       {"reaper", "REAPER"},
      {"reaper.exe", "REAPER"},         {"logic pro", "Logic Pro"},
      {"logic pro x", "Logic Pro"},     {"garageband", "GarageBand"},
      {"bitwig studio", "Bitwig Studio"}, {"bitwig studio.exe", "Bitwig Studio"},
      {"studio one.exe", "Studio One"},
  };
  static constexpr std::pair<std::string_view, std::string_view> kPrefixes[] = {
      {"ableton live", "Ableton Live"}, {"cubase", "Cubase"},         {"nuendo", "Nuendo"},
      {"studio one", "Studio One"},     {"auhostingservice", "Logic Pro or GarageBand"},
  };
  // Both tables are in lower case, so the name is trimmed and lowered first. `Ableton Live 11
  // Suite` then matches by prefix, while a short name such as `live` has to match in full.
  const std::string key = lower_case(trim_unicode_space(name));
  for (const auto& [n, display] : kExact)
    if (key == n) return std::string(display);
  for (const auto& [prefix, display] : kPrefixes)
    if (key.starts_with(prefix)) return std::string(display);
  return std::nullopt;
}

std::vector<std::string> running_daws(const InstallLayout& layout) {
  std::vector<std::string> names;
  for (const std::string& image : platform::process_image_names(layout.proc_root)) {
    if (auto display = daw_display_name(image)) names.push_back(std::move(*display));
  }
  // unique drops only neighbouring duplicates, hence the sort. `fl.exe` and `fl64.exe` running
  // together give one `FL Studio`.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::vector<PluginCopy> plugin_copies_scan(const InstallLayout& layout) {
  std::vector<fs::path> candidates;
  for (const PluginTarget& t : plugin_targets(layout)) candidates.push_back(t.folder / t.bundle);
  for (fs::path& p : user_bundles(layout)) candidates.push_back(std::move(p));

  std::vector<PluginCopy> copies;
  for (const fs::path& p : candidates) {
    struct stat st;
    // lstat looks at the entry itself, so a link with a missing target is still listed. What
    // cannot be examined is left out.
    if (lstat(p.c_str(), &st) != 0) continue;
    PluginCopy copy{p.string(), {}};
    if (st.st_mtime > 0) copy.note = "modified " + std::to_string(int64_t(st.st_mtime));
    copies.push_back(std::move(copy));
  }
  return copies;
}

std::vector<fs::path> per_user_copies(const InstallLayout& layout) {
  std::vector<fs::path> candidates;
  if (!layout.user_data.empty()) candidates.push_back(layout.user_data / "halvern-session");
  for (fs::path& p : user_bundles(layout)) candidates.push_back(std::move(p));
  std::vector<fs::path> found;
  for (fs::path& p : candidates) {
    std::error_code ec;
    // The link itself is tested, not its target, so a dangling link counts as found.
    if (fs::exists(fs::symlink_status(p, ec))) found.push_back(std::move(p));
  }
  return found;
}

// Returns how many copies were removed. Without a set-up record, a home folder or a program folder
// it gives 0 and touches nothing.
int setup_scan_thread(const InstallLayout& layout) {
  if (!setup_json_read(layout)) return 0;
  if (!layout.home) return 0;
  auto dir = program_dir(layout);
  if (!dir) return 0;
  std::error_code ec;
  // Resolved like each copy below, so that the two compare by real location even when one was
  // reached through a link.
  const fs::path own = fs::weakly_canonical(*dir, ec);
  // Without the program's own folder nothing can be told safe to remove.
  if (ec || own.empty()) return 0;
  int removed = 0;
  for (const fs::path& copy : per_user_copies(layout)) {
    const auto status = fs::symlink_status(copy, ec);
    if (ec || fs::is_symlink(status)) continue;
    const fs::path resolved = fs::weakly_canonical(copy, ec);
    // Asks whether the program lies inside the copy, not the reverse. With the program in
    // `/data/x/app` and a copy at `/data/x`, removing the copy would delete the running program.
    if (ec || lexically_within(own, resolved)) continue;
    // A copy that cannot be removed is not counted and does not stop the others.
    if (!remove_path(copy)) continue;
    log_info(kSetupInfoLogTarget, "removed an old per-user copy: {}", copy.string());
    ++removed;
  }
  return removed;
}

void setup_scan_thread() { (void)setup_scan_thread(shipped_install_layout()); }

}  // namespace hv::update
