/*
 * Picks one piece of advice from up to five versions, each of which may be absent. The cases in
 * plugin_advice are tried in order and the first match wins, so the later ones rely on the earlier
 * ones having been ruled out.
 */
#include "desktop/update/plugin_advice.h"

#include <initializer_list>

namespace hv::update {
namespace {

using V = std::optional<Version>;

// Skips absent versions; the result is empty when none is present.
V newest(std::initializer_list<V> versions) {
  V best;
  for (const V& v : versions)
    if (v && (!best || *v > *best)) best = v;
  return best;
}

}  // namespace

std::string_view plugin_advice_word(PluginAdvice::Kind kind) {
  switch (kind) {
    case PluginAdvice::Kind::kUpToDate: return "up_to_date";
    case PluginAdvice::Kind::kDownload: return "download";
    case PluginAdvice::Kind::kInstallBundled: return "install_bundled";
    case PluginAdvice::Kind::kRestartDaw: return "restart_daw";
    case PluginAdvice::Kind::kTooOld: return "too_old";
    case PluginAdvice::Kind::kNotInstalled: return "not_installed";
  }
  return "up_to_date";
}

PluginAdvice plugin_advice(const V& installed, const V& shipped, const V& offered, const V& loaded, const V& minimum) {
  using K = PluginAdvice::Kind;
  const V best_at_hand = newest({installed, shipped});
  const V best_known = newest({installed, shipped, loaded});
  if (offered && best_known && *offered > *best_known) return {K::kDownload, offered, {}};
  // With 1.3 shipped and 1.2 both installed and loaded, the bundled copy is advised.
  if (shipped && (!installed || *shipped > *installed) && (!loaded || *shipped > *loaded))
    return {K::kInstallBundled, shipped, {}};
  // With 1.3 installed and 1.2 still loaded, a restart is enough.
  if (installed && loaded && *loaded < *installed) return {K::kRestartDaw, installed, loaded};
  // Without an installed version there is no shipped one either at this point, or the bundled case
  // above would have matched. So an offer is all that is left.
  if (!loaded) {
    if (installed) return {K::kUpToDate, {}, {}};
    return offered ? PluginAdvice{K::kDownload, offered, {}} : PluginAdvice{K::kNotInstalled, {}, {}};
  }
  if (minimum && *loaded < *minimum) {
    if (installed && !(*installed < *minimum)) return {K::kRestartDaw, installed, loaded};
    if (offered && !(*offered < *minimum) && (!best_at_hand || *offered > *best_at_hand))
      return {K::kDownload, offered, {}};
    return {K::kTooOld, loaded, minimum};
  }
  return {K::kUpToDate, {}, {}};
}

}  // namespace hv::update
