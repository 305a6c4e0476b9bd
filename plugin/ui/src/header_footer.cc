// The header and footer bands of the main flow: the word mark, the status
// pill and the help and settings buttons on top; the version, the help link
// and, on the welcome screen, the invitation to the service at the bottom.
#include <string>

#include "base/service_domain.h"
#include "base/str_cat.h"
#include "plugin/service/plugin_version.h"
#include "plugin/ui/root_view.h"
#include "plugin/ui/src/palette.h"

namespace hv::plugin::hui {
namespace {

using namespace palette;
using gui::Align;

}  // namespace

std::string versionLabel() { return str_cat({"v", kPluginVersion}); }

StatusPill HRoot::statusPill(bool engineJoined) const {
  const bool active = !currentSid.empty() || engineJoined;
  const int32_t client = status.client.state;
  if (endedReason != 0) return {"Not in session", "ban", 3};
  if (active && client == kStopped) return {"Not connected", "plug", 0};
  if (active && client == kConnected) return {"Connected", "circle-check", 1};
  if (active) return hadConnection ? StatusPill{"Reconnecting", "refresh-cw", 2} : StatusPill{"Connecting", "refresh-cw", 2};
  // A code past its time waits for nobody, though the manager only drops it
  // at its next round.
  if (account.state == SignInState::waiting && account.secondsLeft <= 0) return {"Code expired", "clock", 2};
  if (account.state == SignInState::contacting || account.state == SignInState::waiting) {
    return {"Waiting for you", "loader-circle", 4};
  }
  if (account.state == SignInState::signedIn && account.sessionsFailed && !account.sessionsLoaded) {
    return {"Offline", "wifi-off", 2};
  }
  if (account.state == SignInState::signedIn) return {"Signed in", "circle-check", 1};
  if (account.expired) return {"Signed out", "lock", 0};
  return {"Not connected", "plug", 0};
}

void HRoot::drawHeader(Canvas& g) {
  const float w = g.text_width("geist-head-600", 18.24f, "Halvern");
  g.text("geist-head-600", 18.24f, kText, "Halvern", {20, 16, 22 + w, 40}, Align::kLeft);
  g.text("geist-head-600", 18.24f, kMuted, "Session", {25 + w, 16, 160 + w, 40}, Align::kLeft);
  const StatusPill p = statusPill(plugin.engineJoined());
  pill(g, 460, 28, p.label, p.type, p.icon, true);
  iconButton(g, {472, 10, 508, 46}, "circle-help", "Help", [this] { openHelpHome(); });
  iconButton(g, {512, 10, 548, 46}, "settings", "Settings", [this] { screen = 1; });
}

void HRoot::drawFooter(Canvas& g, bool welcomeFooter) {
  if (welcomeFooter) {
    const float w = g.text_width("geist-400", 14.82f, "No account yet? ");
    g.text("geist-400", 14.82f, kMuted, "No account yet? ", {20, 724, 22 + w, 756}, Align::kLeft);
    textLink(g, {20 + w, 724, 180 + w, 756}, "Join Halvern free", "join", [this] { openSitePage("/"); }, {}, 0,
             kText);
    g.text("geist-mono-500", 14.82f, kMuted, versionLabel(), {190 + w, 724, 260 + w, 756}, Align::kLeft);
  } else {
    g.text("geist-mono-500", 14.82f, kMuted, versionLabel(), {20, 724, 540, 756}, Align::kLeft);
  }
  textLink(g, {20, 724, 540, 756}, "Help and setup guide", "foot-help", [this] { openHelpHome(); }, "book-open", 2,
           kSecondary);
}

void HRoot::openSitePage(std::string_view path) {
  if (gui::Editor* ui = GetUI()) ui->open_url("https://" + std::string(kServiceDomain) + std::string(path));
}

}  // namespace hv::plugin::hui
