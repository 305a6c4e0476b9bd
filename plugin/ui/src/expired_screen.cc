// The sign-in-expired screen: why a stored sign-in stopped working, and
// pairing again.
#include <string>

#include "base/service_domain.h"
#include "plugin/service/account_manager.h"
#include "plugin/ui/root_view.h"
#include "plugin/ui/src/palette.h"

namespace hv::plugin::hui {

using namespace palette;
using gui::Align;

void HRoot::drawExpired(Canvas& g) {
  const std::string site(kServiceDomain);
  iconTile(g, 20, 112, "key-round", kSecondary);
  g.text("geist-600", 27.36f, kText, "Your sign-in expired", {20, 186, 540, 218}, Align::kLeft);
  // As wide as the title: at 440 px the third line dropped its last word.
  richText(g, {15, 22, "geist-400"}, kSecondary,
           "This computer was signed out of Halvern: it was not used for 90 days, or it was removed on " + site +
               ". Sign in again to carry on. Your settings stay as they are.",
           {20, 226, 540, 300}, 3);
  button(g, {20, 316, 242, 364}, kSignInLabel, 0, "reconnect-h", [this] { plugin.startPairing(); },
         "external-link", true);
  button(g, {252, 316, 440, 364}, "Why did this happen?", 2, "why",
         [this] { openHelpAt("\"Your sign-in expired\""); });
  g.fill_rounded_rect({20, 392, 460, 393}, 0, kBorder);
  richText(g, kBodyStyle, kMuted,
           "Your DAW audio is not being sent while you are signed out. Audio still passes through the plugin "
           "untouched.",
           {20, 408, 460, 448}, 2);
}

}  // namespace hv::plugin::hui
