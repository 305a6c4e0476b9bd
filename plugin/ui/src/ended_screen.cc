// The ended screen: the session this plug-in was in ended from outside (the
// user removed, the session ended, no longer a member); what happened, and
// the way back to the session list.
#include <string>

#include "base/service_domain.h"
#include "plugin/ui/root_view.h"
#include "plugin/ui/src/palette.h"

namespace hv::plugin::hui {

using namespace palette;
using gui::Align;

void HRoot::drawEnded(Canvas& g) {
  const std::string site(kServiceDomain);
  const bool removed = endedReason == 1 || endedReason == 3;
  // The title reads bold; its own asterisks are drawn as they are.
  const std::string session =
      endedTitle.empty() ? std::string("this session") : "**" + literalMarkup(endedTitle) + "**";
  const std::string owner = endedOwner.empty() ? std::string("The owner") : literalMarkup(endedOwner);

  iconTile(g, 20, 112, removed ? "user-x" : "circle-stop", kCoral);
  g.text("geist-600", 27.36f, kText, removed ? "You were removed from this session" : "Session ended",
         {20, 186, 540, 218}, Align::kLeft);
  const std::string text =
      removed ? "The owner of " + session + " removed you or changed your role. Nothing from your DAW is sent any more."
              : owner + " ended this session. Pick another one or start a new one on " + site + ".";
  richText(g, {15, 22, "geist-400"}, kSecondary, text, {20, 226, 460, 290}, 3);

  button(g, {20, 294, 220, 342}, "Back to your sessions", 0, "back-sessions", [this] {
    endedReason = 0;
    browsing = false;
    if (!currentSid.empty() || plugin.engineJoined()) plugin.leaveSession();
    plugin.refreshSessions();
  });
  button(g, {230, 294, 428, 342}, "Open " + site, 1, "open-site-ended", [this] { openSitePage("/studio/sessions/"); },
         "external-link", true);
  g.fill_rounded_rect({20, 370, 460, 371}, 0, kBorder);
  if (removed) {
    richText(g, kBodyStyle, kMuted,
             "If this was a mistake, ask " + owner + " to add you again on " + site +
                 ". If only your role changed, you can join again straight away.",
             {20, 386, 460, 426}, 2);
  }
}

}  // namespace hv::plugin::hui
