// What to advise about the DAW plug-in, from the versions that are
// installed system-wide, shipped with this installation, offered by the
// update list, loaded by the host and the lowest one accepted. Pure.
#pragma once

#include <optional>
#include <string_view>

#include "desktop/update/version.h"

namespace hv::update {

struct PluginAdvice {
  enum class Kind { kUpToDate, kDownload, kInstallBundled, kRestartDaw, kTooOld, kNotInstalled };
  Kind kind;
  std::optional<Version> first;   // download: offered; install_bundled: shipped; restart_daw: installed; too_old: loaded
  std::optional<Version> second;  // restart_daw: loaded; too_old: minimum
  bool operator==(const PluginAdvice&) const = default;
};

// "up_to_date", "download", "install_bundled", "restart_daw", "too_old", "not_installed".
std::string_view plugin_advice_word(PluginAdvice::Kind kind);

PluginAdvice plugin_advice(const std::optional<Version>& installed, const std::optional<Version>& shipped,
                           const std::optional<Version>& offered, const std::optional<Version>& loaded,
                           const std::optional<Version>& minimum);

}  // namespace hv::update
