// The session list: the account's sessions with their roles and presence,
// the suggested one, and the way to the service's site to make new ones.
// Below the fixed title the list scrolls in the main flow's page band.
#include <algorithm>
#include <functional>
#include <string>

#include "base/service_domain.h"
#include "plugin/ui/root_view.h"
#include "plugin/ui/src/palette.h"

namespace hv::plugin::hui {
namespace {

using namespace palette;
using gui::Align;

// The list's window runs from 132 down to 712, and the clip, the row test and the thumb all use
// these two values.
constexpr float kViewTop = 132;
constexpr float kSessionsView = 580;
constexpr size_t kMainFlow = 0;  // the main flow's index in the page arrays

struct RoleChip {
  std::string_view role;
  std::string_view label;
  std::string_view icon;
};
constexpr RoleChip kChips[] = {
    {"owner", "Owner", "crown"}, {"cohost", "Co-host", "users"}, {"listener", "Listener", "headphones"}};

// An unknown role, or an empty one, is shown as a musician. That fallback chip keeps a view of the
// caller's text, so it must not outlive the session entry it came from.
RoleChip chipOf(std::string_view role) {
  for (const RoleChip& c : kChips) {
    if (c.role == role) return c;
  }
  return {role, "Musician", "music-4"};
}

void card(Canvas& g, const Rect& r, Color fill) {
  g.fill_rounded_rect(r, 12, fill);
  // The half-pixel inset keeps the whole width of the one-pixel border inside the card.
  g.stroke_rounded_rect({r.left + 0.5f, r.top + 0.5f, r.right - 0.5f, r.bottom - 0.5f}, 12, kBorder, 1);
}

// "Hosted by" the owner for a listener, else the owner ("You" by display
// name) and the number of members.

std::string detailLine(const SessionEntry& e, std::string_view userName) {
  if (e.role == "listener" && !e.ownerName.empty()) return "Hosted by " + e.ownerName;
  // The test for an empty user name keeps an unknown user from matching a session whose owner name
  // is empty too, which would read "You".
  const std::string owner = !userName.empty() && userName == e.ownerName ? "You" : e.ownerName;
  const std::string people = peopleOfLimit(e.members) + " people";
  return owner.empty() ? people : owner + "  -  " + people;
}

}  // namespace

void HRoot::drawSessions(Canvas& g) {
  const std::string site(kServiceDomain);
  const bool active = !currentSid.empty() || plugin.engineJoined();
  // True only after an answer has arrived. An empty list before that means loading or failure, and
  // those have their own branches below.
  const bool empty = account.sessionsLoaded && account.sessions.empty();

  g.text("geist-600", 27.36f, kText, "Your sessions", {20, 66, 410, 98}, Align::kLeft);
  const std::string name = account.userName.empty() ? "your account" : account.userName;
  std::string signedIn;
  if (account.viaApp) {
    signedIn = "Signed in through the Halvern Session app as " + name;
    if (!account.appTitle.empty()) signedIn += " - app is in: " + account.appTitle;
  } else {
    signedIn = "Signed in as " + name;
    if (!account.userHandle.empty()) signedIn += " (@" + account.userHandle + ")";
  }
  g.text("geist-400", 14.82f, kMuted, fitText(g, kBodyStyle, signedIn, 390), {20, 98, 410, 118}, Align::kLeft);
  auto refresh = [this] { plugin.refreshSessions(); };
  if (!empty) button(g, {448, 86, 540, 118}, "Refresh", 2, "refresh", refresh, "refresh-cw");

  float& offset = scrollOffset[kMainFlow];
  viewHeight[kMainFlow] = kSessionsView;
  // This frame's height is known only after drawing, so the limit comes from the last frame. A
  // content height of 660 allows offsets from 0 to 80; content shorter than the view pins the
  // offset to 0.
  offset = std::clamp(offset, 0.0f, std::max(0.0f, contentHeight[kMainFlow] - kSessionsView));
  g.save();
  g.clip({0, kViewTop, 560, kViewTop + kSessionsView});
  g.translate(0, -offset);
  inPage = true;
  float y = 136;
  const auto openSessions = [this] { openSitePage("/studio/sessions/"); };

  if (!account.sessionsLoaded && account.sessionsFailed) {
    // The failure alone until the next answer, with no loading rows under
    // it that would say the list is on its way.
    richText(g, kBodyStyle, kCoral, literalMarkup(account.status), {20, 140, 540, 176}, 2);
    y = 188;
  } else if (!account.sessionsLoaded) {
    // The placeholders have the height and the 84-pixel spacing of real rows, so the list does not
    // jump when the answer comes.
    for (float top : {136.0f, 220.0f, 304.0f}) {
      card(g, {20, top, 540, top + 76}, kRaised);
      g.fill_rounded_rect({36, top + 18, 240, top + 32}, 4, kHover);
      g.fill_rounded_rect({36, top + 44, 170, top + 56}, 4, kHover);
    }
    if (account.statusIsError) {
      g.text("geist-400", 14.82f, kCoral, account.status, {20, 388, 540, 408}, Align::kLeft);
    } else {
      g.text("geist-400", 14.82f, kMuted, "Loading your sessions...", {20, 388, 540, 408}, Align::kLeft);
    }
    y = 416;
  } else if (empty) {
    card(g, {20, 138, 540, 383}, kRaised);
    iconTile(g, 44, 166, "users", kSecondary);
    g.text("geist-600", 20.52f, kText, "No sessions yet", {44, 230, 516, 254}, Align::kLeft);
    richText(g, {14, 20, "geist-400"}, kSecondary,
             "Create a session on " + site + ", or ask a co-writer to invite you. It shows up here as soon as you join.",
             {44, 260, 500, 302}, 2);
    const std::string create = "Create on " + site;
    // The button is sized to its text plus 60 for padding and icon, and Refresh follows 8 pixels
    // later. A text 150 wide gives 44 to 254 for the first and 262 to 370 for the second.
    const float w = g.text_width("geist-600", 15.96f, create);
    button(g, {44, 320, 104 + w, 360}, create, 0, "create-empty", openSessions, "external-link", true);
    button(g, {112 + w, 320, 220 + w, 360}, "Refresh", 1, "refresh-empty", refresh, "refresh-cw");
    y = 401;
  } else {
    // The suggested row: the saved session's, or else the first live one.
    std::string suggested;
    // Nothing is suggested while a session is current. A saved id that is not in the list marks no
    // row, since the first live session is looked for only when there is no saved id.
    if (currentSid.empty()) {
      suggested = plugin.savedSessionId();
      if (suggested.empty()) {
        const auto live = std::find_if(account.sessions.begin(), account.sessions.end(),
                                       [](const SessionEntry& e) { return e.live; });
        if (live != account.sessions.end()) suggested = live->sid;
      }
    }
    for (const SessionEntry& e : account.sessions) {
      const bool current = e.sid == currentSid;
      const std::string id = (current ? "open-" : "join-") + e.sid;
      const Rect buttonRect = current ? Rect{464, y + 22, 524, y + 54} : Rect{472, y + 22, 524, y + 54};
      // For the current session the button only ends browsing, which lets mainBody return to the
      // main screen; nothing is joined again.
      std::function<void()> action = [this] { browsing = false; };
      if (!current) {
        // The id is copied into the action, because the click comes after this loop and a refresh
        // may have replaced the account's list by then.
        action = [this, sid = e.sid] {
          plugin.joinSession(sid, true);
          browsing = false;
          showNotice("Joining...");
        };
      }
      // A row outside the view is not drawn (the clip would drop it), but it
      // keeps its place and its region.
      if (y + 76 < kViewTop + offset || y > kViewTop + kSessionsView + offset) {
        addHitRegion(buttonRect, hitId(id), std::move(action), {});
        y += 84;
        continue;
      }
      card(g, {20, y, 540, y + 76}, current ? kHover : kRaised);
      if (current) g.stroke_rounded_rect({20.5f, y + 0.5f, 539.5f, y + 75.5f}, 12, kWhite(40), 1);
      const std::string title = fitText(g, kTitleStyle, e.title.empty() ? "Untitled session" : e.title, 326);
      g.text("geist-600", 17.1f, kText, title, {36, y + 12, 362, y + 34}, Align::kLeft);

      const RoleChip chip = chipOf(e.role);
      const float w = g.text_width("geist-500", 14.82f, chip.label);
      g.fill_rounded_rect({36, y + 42, 70 + w, y + 64}, 6, kHover);
      drawIcon(g, chip.icon, {43, y + 46, 57, y + 60}, kSecondary, 1.75f);
      g.text("geist-500", 14.82f, kSecondary, chip.label, {62, y + 42, 70 + w, y + 64}, Align::kLeft);
      // The detail takes what the role chip leaves. A label 60 wide ends the chip at 130, so the
      // detail starts at 140 and is cut to 222 pixels.
      const std::string detail = fitText(g, kBodyStyle, detailLine(e, account.userName), 362 - (80 + w));
      g.text("geist-400", 14.82f, kMuted, detail, {80 + w, y + 42, 362, y + 64}, Align::kLeft);

      if (e.live) {
        g.fill_circle(414, y + 38, 4, kGreen);
        g.text("geist-500", 14.82f, kGreen, "Live", {424, y, 464, y + 76}, Align::kLeft);
      } else {
        g.text("geist-400", 14.82f, kMuted, "Nobody in", {382, y, 462, y + 76}, Align::kRight);
      }
      // Kind 0 goes only to the suggested row. With a current session the suggestion is empty, so
      // the rows get kind 1.
      const int kind = current || e.sid != suggested ? 1 : 0;
      button(g, buttonRect, current ? "Open" : "Join", kind, id, std::move(action));
      y += 84;
    }
  }

  if (!empty) {
    y += 12;
    noticeCard(g, {20, y, 540, y + 72}, kBlue, "info", "Need a new session?",
               "Sessions and invites are made on " + site + ". Invite links open in your browser.", {}, {});
    y += 88;
    button(g, {20, y, 540, y + 40}, "Create a session on " + site, 1, "create", openSessions, "external-link", true);
    y += 52;
  }
  // Shown only when there is a session to go back to; browsing alone is not enough.
  if (active && browsing) {
    button(g, {20, y, 540, y + 40}, "Back to the session", 2, "back-to-session", [this] { browsing = false; },
           "chevron-left");
    y += 52;
  }

  // The page state ends before the thumb is drawn, so that the thumb is neither moved by the
  // scroll nor cut by the clip.
  inPage = false;
  g.restore();
  // Kept for the next frame's clamp. With the two lower blocks but no back button, five sessions
  // end at 708, a height of 576 that fits the view; six give 660 and scroll.
  contentHeight[kMainFlow] = y - kViewTop;
  drawScrollThumb(g, kViewTop, kSessionsView, contentHeight[kMainFlow], offset);
}

}  // namespace hv::plugin::hui
