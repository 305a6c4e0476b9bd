/*
 * Puts an editor root into fixed, repeatable states for drawing. UiBench loads the fonts and
 * builds a 560 by 760 root on its port. drawControlGallery paints sample controls straight onto a
 * canvas, while the show functions draw nothing and only set fields of the root for a later frame.
 * They write to the root directly, not through the port, and first reset what an earlier state
 * could leave behind.
 */
#include "testing/plugin_ui/ui_frames.h"

#include <cstdlib>
#include <string>

#include "base/service_domain.h"
#include "base/str_cat.h"

namespace hv::testing {

using plugin::hui::HRoot;
using plugin::hui::hitId;

void loadEditorFonts(gui::FontSet& fonts) {
  for (const auto& [id, bytes] : plugin::hui::editorFonts()) {
    // A failed load ends the process, so no frame is drawn with an incomplete font set.
    if (!fonts.load(id, bytes)) std::abort();
  }
}

UiBench::UiBench() {
  loadEditorFonts(fonts);
  root = std::make_unique<HRoot>(gui::Rect{0, 0, 560, 760}, port, fonts);
}

namespace {

constexpr gui::Color kText{0xEC, 0xED, 0xEF};
constexpr gui::Color kMuted{0x91, 0x96, 0xA0};
constexpr gui::Color kGreen{0x63, 0xD6, 0x9B};
constexpr gui::Color kAmber{0xE8, 0xB0, 0x4B};
constexpr gui::Color kCoral{0xF2, 0x70, 0x6A};
constexpr gui::Color kBlue{0xA8, 0xC0, 0xFF};

// Draws with `id` hovered or pressed for this one control.
template <typename F>
void withLook(HRoot& root, int look, std::string_view id, F draw) {
  // Look 1 hovers and 2 presses; 0 and 3 set neither id, as the gallery passes the disabled state
  // to the button itself. Both ids return to 0 after draw, so the next control starts plain.
  root.hoverId = look == 1 ? hitId(id) : 0;
  root.pressedId = look == 2 ? hitId(id) : 0;
  draw();
  root.hoverId = 0;
  root.pressedId = 0;
}

}  // namespace

void drawControlGallery(HRoot& root, gui::Canvas& g) {
  root.hits.clear();
  g.fill_rounded_rect({0, 0, 560, 760}, 0, {0x0E, 0x0F, 0x11});
  const char* kKinds[] = {"Primary", "Second", "Quiet", "Danger"};
  // Buttons: four kinds in rows; columns normal, hovered, pressed, disabled; 32 px then 48 px.
  for (int kind = 0; kind < 4; ++kind) {
    for (int look = 0; look < 4; ++look) {
      // Cells step by 136 and 38 px around a 128 by 32 button, leaving gaps of 8 and 6: kind 3,
      // look 3 lands at x 418, y 124.
      const float x = 10 + look * 136.0f, y = 10 + kind * 38.0f;
      const std::string id = str_cat({"b", std::to_string(kind), std::to_string(look)});
      withLook(root, look, id, [&] {
        root.button(g, {x, y, x + 128, y + 32}, kKinds[kind], kind, id, [] {}, kind == 1 ? "copy" : "",
                    false, look != 3);
      });
    }
  }
  for (int kind = 0; kind < 2; ++kind) {
    const float x = 10 + kind * 272.0f;
    root.button(g, {x, 164, x + 264, 212}, kind == 0 ? "Join session" : "Open", kind, "tall" + std::to_string(kind),
                [] {}, kind == 0 ? "play" : "external-link", kind == 1);
  }
  // Links, icon buttons, info label.
  withLook(root, 1, "link-h", [&] {
    root.textLink(g, {10, 220, 180, 244}, "Hovered link", "link-h", [] {}, "external-link", 0, kMuted);
  });
  root.textLink(g, {190, 220, 370, 244}, "Centred link", "link-c", [] {}, "", 1, kMuted);
  root.textLink(g, {380, 220, 550, 244}, "Right link", "link-r", [] {}, "copy", 2, kGreen);
  // iconButton is given no id, so this one has to match what it forms itself, or the hover would
  // not show.
  withLook(root, 1, "ib-settingsSettings", [&] { root.iconButton(g, {474, 250, 510, 286}, "settings", "Settings", [] {}); });
  root.iconButton(g, {514, 250, 550, 286}, "circle-help", "Help", [] {});
  root.infoLabel(g, "Stability", 258, "A larger reserve rides out a shaky connection.");
  // Segmented controls: selected, hovered and dimmed segments, icons on one.
  withLook(root, 1, "mode1", [&] {
    root.segmented(g, {10, 292, 275, 334}, {"Send", "Receive"}, {"radio-tower", "headphones"}, 0, "mode",
                   [](int) {});
  });
  root.segmented(g, {285, 292, 550, 334}, {"Low", "Mid", "High"}, {}, 1, "q", [](int) {}, 2);
  // Sliders: plain and with the track pressed and the box hovered.
  root.slider(g, {10, 340, 550, 380}, 0.25f, 0.5f, "450", "ms", "buffer", [](float) {}, [] {},
              plugin::hui::kTextReserveMs);
  // Set by hand because withLook sets just one of the two ids, and here the track and the value
  // box each need their own.
  root.pressedId = hitId("level");
  root.hoverId = hitId("level-val");
  // The literal is split because a hex escape takes in every hex digit that follows: joined up,
  // the 6 would become part of the last escape.
  root.slider(g, {10, 382, 550, 422}, 0.9f, 0.9f, "\xe2\x88\x92" "6.2", "dB", "level", [](float) {}, [] {},
              plugin::hui::kTextStreamDb);
  root.pressedId = root.hoverId = 0;
  // Pills of every type, one right-aligned.
  float x = 10;
  const char* kPills[] = {"Idle", "Connected", "Waiting", "Lost", "Info", "Live"};
  const char* kPillIcons[] = {"", "check", "clock", "wifi-off", "info", ""};
  // The return value of pill moves x on, plus a 6 px gap, so the pills line up whatever their
  // widths.
  for (int type = 0; type < 6; ++type) x += root.pill(g, x, 444, kPills[type], type, kPillIcons[type], false) + 6;
  root.pill(g, 550, 444, "On", 4, "lock", true);
  // Notice cards with and without a button.
  root.noticeCard(g, {10, 462, 275, 532}, kAmber, "triangle-alert", "Stream paused for a long title here",
                  "**Send** streams this track to everyone in the session.", "Retry", [] {});
  root.noticeCard(g, {285, 462, 550, 532}, kCoral, "circle-alert", "Removed", "The owner removed you.", "", {});
  // Level meters, with the scale and quiet.
  root.meterDb = {-12, -3, -6, -1};
  root.levelMeter(g, 10, 542, 540, false, true);
  root.levelMeter(g, 10, 606, 265, true, false);
  // Avatars and icon tiles.
  const char* kNames[] = {"mix-desk", "@studio", "", "Anna Berg", "\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd", "zoe"};
  for (int i = 0; i < 6; ++i) root.drawAvatar(g, 320 + i * 40.0f, 626, 34, kNames[i]);
  root.iconTile(g, 10, 654, "headphones", kBlue);
  root.iconTile(g, 70, 654, "circle-alert", kCoral);
  // Every icon, in text colour, with a half-transparent row.
  const auto names = plugin::hui::iconNames();
  for (size_t i = 0; i < names.size(); ++i) {
    // Fourteen icons to a row at a 29 px step: i = 30 gives column 2, row 2, so x 198 and y 712,
    // in the half-transparent row.
    const float ix = 140 + (i % 14) * 29.0f, iy = 654 + (i / 14) * 29.0f;
    root.drawIcon(g, names[i], {ix, iy, ix + 22, iy + 22}, i / 14 == 2 ? gui::Color{0xEC, 0xED, 0xEF, 128} : kText,
                  1.75f);
  }
  root.drawIcon(g, "no-such-icon", {10, 700, 30, 720}, kText, 1.75f);
}

void showHelp(HRoot& root, HelpView view, std::string_view query) {
  root.screen = 3;
  // -1 stands for no category and no entry, so kHome needs nothing further and the other views set
  // just what differs.
  root.helpCategory = -1;
  root.helpEntry = -1;
  root.helpQuery.clear();
  root.scrollOffset[3] = 0;
  switch (view) {
    case HelpView::kHome: break;
    case HelpView::kTopic: root.helpCategory = 0; break;
    case HelpView::kQuery: root.helpQuery = std::string(query); break;
    case HelpView::kLongestArticle: {
      size_t best = 0, bestLen = 0;
      for (size_t i = 0; i < root.help.entries.size(); ++i) {
        size_t len = 0;
        for (const auto& b : root.help.entries[i].blocks) len += b.text.size();
        // The strict comparison keeps the earlier of two equally long entries. Length is in bytes
        // over all blocks, and the list needs at least one entry because best is used as an index
        // below.
        if (len > bestLen) best = i, bestLen = len;
      }
      root.helpEntry = static_cast<int32_t>(best);
      root.helpCategory = root.help.entries[best].category;
      break;
    }
  }
}

namespace {

// The main flow with no session and a new account record.
void mainFlowWithoutSession(HRoot& root) {
  root.screen = 0;
  root.endedReason = 0;
  root.currentSid.clear();
  root.account = {};
}

}  // namespace

void showPairing(HRoot& root) {
  // Has to run first, as it replaces the whole account record and would wipe the fields set below.
  mainFlowWithoutSession(root);
  root.account.state = plugin::SignInState::waiting;
  root.account.userCode = "ABCD-1234";
  root.account.verifyUrl = "https://" + std::string(kServiceDomain) + "/pair";
  root.account.secondsLeft = 75;
}

void showSessionList(HRoot& root, int rows) {
  mainFlowWithoutSession(root);
  root.account.state = plugin::SignInState::signedIn;
  root.account.userName = "Ada";
  root.account.userHandle = "ada";
  root.account.sessionsLoaded = true;
  const char* kRoles[] = {"owner", "cohost", "listener", "musician"};
  for (int i = 0; i < rows; ++i) {
    std::string sid = "session" + std::to_string(i);
    // Pads each id to 22 characters, the length of kSceneSid: session0 gets fourteen x's.
    sid.resize(22, 'x');
    root.account.sessions.push_back(
        {sid, "Session number " + std::to_string(i + 1), kRoles[i % 4], i % 2 ? "Kim" : "Ada", "", 3, i % 3 == 0});
  }
  // The height its last frame measured (rows of 84 px and the closing part),
  // so that the first frame is scrolled as well.
  root.contentHeight[0] = 4 + 84.0f * static_cast<float>(rows) + 152;
  // Starts halfway through the content beyond 580 px: 10 rows measure 996, so the offset is 208.
  root.scrollOffset[0] = (root.contentHeight[0] - 580) / 2;
}

}  // namespace hv::testing
