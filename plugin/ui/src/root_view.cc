// The root view's life: construction, the refresh on each idle tick, the
// screen choice of each frame and the notice.
#include "plugin/ui/root_view.h"

#include <charconv>
#include <cmath>

#include "help/help_text.h"
#include "plugin/ui/src/palette.h"

namespace hv::plugin::hui {
namespace {

// The stored editor scale; nothing for a text that is no plain decimal.
std::optional<double> parseScale(std::string_view text) {
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::fixed);
  // from_chars also reads "inf" and "nan" as numbers, so the finite test is what keeps them out of
  // the scale comparison in refresh.
  if (ec != std::errc{} || end == text.data() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Full scale, a peak of 1, gives 0 dB and 0.5 gives about -6 dB. Silence takes the fixed -90,
// since log10 of zero has no finite value.
float levelDb(float peak) { return peak > 0.000001f ? 20 * std::log10(peak) : -90.0f; }

}  // namespace

HRoot::HRoot(const Rect& area, PluginPort& port, const gui::FontSet& fonts)
    : gui::Control(area), plugin(port), fonts_(fonts) {
  help = parseHelpDocument(help::text(), "plugin");
  standalone = plugin.isStandaloneApp();
}

HRoot::~HRoot() = default;

double HRoot::nowSeconds() const {
  return std::chrono::duration<double>(plugin.clock().now().time_since_epoch()).count();
}

void HRoot::showNotice(std::string_view text) {
  notice = std::string(text);
  noticeTime = nowSeconds();
}

void HRoot::refresh() {
  // The stored scale, asked for once the editor has a window to ask.
  if (!firstRefreshDone_ && GetUI() != nullptr && GetUI()->has_platform()) {
    // Set before the value is read, so the stored scale is tried once in this view's life, whether
    // or not it proves usable.
    firstRefreshDone_ = true;
    gui::Editor& ui = *GetUI();
    const std::optional<double> scale = parseScale(plugin.uiValue("scale", "1"));
    // A stored "1.00" asks for nothing, and the extra hundredth at each end allows for rounding.
    // "1.25" resizes an editor at 1.0 but leaves one already at 1.25 alone.
    if (scale && *scale > 1.01 && *scale <= 2.01 && std::fabs(*scale - ui.scale()) > 0.01) {
      ui.resize_to_scale(static_cast<float>(*scale));
    }
  }
  status = plugin.engineStatus();
  account = plugin.accountState();
  openApprovalPageOnce();

  // Another session's title and owner must not stay with a new id; an id
  // that turns empty keeps them for the ended screen.
  std::string sid = plugin.currentSid();
  if (!sid.empty() && sid != currentSid) {
    currentTitle.clear();
    currentOwner.clear();
  }
  currentSid = std::move(sid);
  for (const SessionEntry& e : account.sessions) {
    if (e.sid == currentSid) {
      currentTitle = e.title;
      currentOwner = e.ownerName;
    }
  }

  const bool joined = plugin.engineJoined();
  // Once set, this outlasts a dropped connection; it clears only when there is neither a session
  // id nor a join.
  if (status.client.state == kConnected) hadConnection = true;
  if (!status.client.hostName.empty()) lastHostName = status.client.hostName;
  if (currentSid.empty() && !joined) hadConnection = false;

  const int32_t reason = plugin.takeEndedReason();
  if (reason != 0) {
    // The ended screen needs its own copies, because currentTitle and currentOwner are cleared
    // when another session's id arrives. With screen at 0, the nonzero reason makes mainBody
    // choose the ended body.
    endedReason = reason;
    endedTitle = currentTitle;
    endedOwner = currentOwner;
    screen = 0;
    browsing = false;
  }
  const std::string pending = plugin.takeNotice();
  if (reason == 0 && !pending.empty()) showNotice(pending);

  const double now = nowSeconds();
  // The first tick has no earlier time and counts as 0. The cap limits the fall after a long pause
  // to 6 dB, 24 dB per second for 0.25 s.
  const double dt = refreshing_ ? std::min(now - lastRefresh, 0.25) : 0;
  refreshing_ = true;
  lastRefresh = now;
  const float peaks[2] = {status.peakLeft, status.peakRight};
  for (size_t i = 0; i < 2; ++i) {
    const float level = levelDb(peaks[i]);
    const float fall = static_cast<float>(24 * std::max(dt, 0.0));
    // The bar rises at once and falls slowly: after 0.05 s, a bar at -10 over a level of -30
    // stands at -11.2.
    meterDb[i] = level > meterDb[i] ? level : std::max(meterDb[i] - fall, level);
    // Entries 2 and 3 hold the peak marks of bars 0 and 1. A mark rests for 1.5 s after its last
    // high, then falls at the bar's rate, never below the level.
    if (level >= meterDb[2 + i]) {
      meterDb[2 + i] = level;
      peakHoldUntil[i] = now + 1.5;
    } else if (now > peakHoldUntil[i]) {
      meterDb[2 + i] = std::max(meterDb[2 + i] - fall, level);
    }
  }
  SetDirty();
}

void HRoot::Draw(Canvas& g) {
  // Each frame builds its hit regions anew while drawing, so those of the previous screen must go
  // first.
  hits.clear();
  inPage = false;
  g.fill_rounded_rect(GetRect(), 0, palette::kPage);
  switch (screen) {
    case 1: drawSettings(g); return;
    case 2: drawDetails(g); return;
    case 3: drawHelp(g); return;
    case 0: break;
    default: return;
  }
  // Read once, so that the body and the footer are chosen from the same answer.
  const bool joined = plugin.engineJoined();
  drawHeader(g);
  switch (mainBody(joined)) {
    case Body::kEnded: drawEnded(g); break;
    case Body::kMain: drawMain(g); break;
    case Body::kSessions: drawSessions(g); break;
    case Body::kCode: drawCode(g); break;
    case Body::kExpired: drawExpired(g); break;
    case Body::kWelcome: drawWelcome(g); break;
  }
  if (const std::optional<bool> welcome = footerFlag(joined)) drawFooter(g, *welcome);
}

HRoot::Body HRoot::mainBody(bool joined) const {
  // The order decides: an ended session hides everything else, then a running one wins unless the
  // user is browsing, and only then does the sign-in state count.
  if (endedReason != 0) return Body::kEnded;
  if ((!currentSid.empty() || joined) && !browsing) return Body::kMain;
  if (account.state == SignInState::signedIn) return Body::kSessions;
  if (account.state == SignInState::waiting) return Body::kCode;
  return account.expired ? Body::kExpired : Body::kWelcome;
}

// No value means no footer, which is the case while a sign-in code is waiting. Otherwise the flag
// is true only with no sign-in, expiry, ended reason or session.
std::optional<bool> HRoot::footerFlag(bool joined) const {
  if (account.state == SignInState::waiting) return std::nullopt;
  return account.state != SignInState::signedIn && !account.expired && endedReason == 0 && currentSid.empty() &&
         !joined;
}

}  // namespace hv::plugin::hui
