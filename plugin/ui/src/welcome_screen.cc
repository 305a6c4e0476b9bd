// The welcome screen: what the plug-in does, and the way into device pairing.
#include <string>

#include "base/service_domain.h"
#include "plugin/service/account_manager.h"
#include "plugin/ui/root_view.h"
#include "plugin/ui/src/palette.h"

namespace hv::plugin::hui {
namespace {

using namespace palette;
using gui::Align;

struct Point {
  const char* title;
  const char* detail;
};
constexpr Point kPoints[] = {
    {"Clean audio, never processed", "Lossless when the connection allows. Voice tools never touch the music."},
    {"Works wherever websites work", "No ports to open, no peer-to-peer, nothing to set up on your router."},
    {"One click to swap who hosts", "Nobody reconnects. The other person's DAW becomes the source."},
};

}  // namespace

void HRoot::drawWelcome(Canvas& g) {
  const std::string site(kServiceDomain);
  g.text("geist-head-600", 34.2f, kText, "Write together", {20, 82, 560, 120}, Align::kLeft);
  g.text("geist-head-600", 34.2f, kText, "from anywhere", {20, 120, 560, 158}, Align::kLeft);
  richText(g, {15, 22, "geist-400"}, kSecondary,
           "Stream your master to your co-writers in lossless quality, or hear theirs right here in your DAW.",
           {20, 170, 460, 218}, 99);

  const std::string titles[] = {"Your DAW", site, "Co-writers"};
  constexpr const char* kSubtitles[] = {"Master, untouched", "Encrypted, port 443", "Up to 9 more people"};
  constexpr const char* kIcons[] = {"audio-lines", "shield-check", "headphones"};
  for (int i = 0; i < 3; ++i) {
    const float cx = 88 + 192.0f * i;
    const bool middle = i == 1;
    g.fill_rounded_rect({cx - 24, 244, cx + 24, 292}, 12, middle ? kAccent : kHover);
    if (!middle) g.stroke_rounded_rect({cx - 23.5f, 244.5f, cx + 23.5f, 291.5f}, 12, kWhite(13), 1);
    drawIcon(g, kIcons[i], {cx - 11, 257, cx + 11, 279}, middle ? kWhite(255) : kSecondary, 1.75f);
    g.text("geist-600", 17.1f, kText, titles[i], {cx - 90, 300, cx + 90, 320}, Align::kCenter);
    g.text("geist-400", 14.82f, kMuted, kSubtitles[i], {cx - 90, 324, cx + 90, 342}, Align::kCenter);
    if (i < 2) {
      for (int n = 0; n < 4; ++n) g.fill_rounded_rect({cx + 64 + 9.0f * n, 268, cx + 69 + 9.0f * n, 269.5f}, 0, kRing);
    }
  }

  for (int n = 0; n < 3; ++n) {
    const float y = 372 + 52.0f * n;
    drawIcon(g, "check", {22, y + 2, 38, y + 18}, kSecondary, 2);
    g.text("geist-600", 15.96f, kText, kPoints[n].title, {52, y, 540, y + 20}, Align::kLeft);
    g.text("geist-400", 14.82f, kMuted, kPoints[n].detail, {52, y + 20, 540, y + 38}, Align::kLeft);
  }

  const bool contacting = account.state == SignInState::contacting;
  if (contacting) {
    button(g, {20, 546, 540, 594}, "Contacting " + site + "...", 0, "connect", [this] { plugin.startPairing(); }, {},
           false, false);
  } else {
    button(g, {20, 546, 540, 594}, kSignInLabel, 0, "connect", [this] { plugin.startPairing(); },
           "external-link", true);
  }

  const bool problem = account.statusIsError && !account.status.empty();
  const std::string hint = fitText(
      g, kBodyStyle, problem ? account.status : "Have the Halvern Session app? Sign in there once - the plugin uses it.",
      520);
  g.text("geist-400", 14.82f, problem ? kCoral : kMuted, hint, {20, 602, 540, 622}, Align::kCenter);
}

}  // namespace hv::plugin::hui
