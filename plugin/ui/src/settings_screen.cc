// The settings screen: one scrolling page of host quality, stability and
// reserve, stream level, output device (stand-alone only), test tone,
// interface size, account, the "Paste a token" panel and the About lines.
// Every control acts at once; there is no Apply.
#include <cmath>
#include <string>

#include "base/str_cat.h"
#include "plugin/service/account_manager.h"
#include "plugin/service/plugin_version.h"
#include "plugin/service/relay_check.h"
#include "plugin/service/session_link.h"
#include "plugin/ui/root_view.h"
#include "plugin/ui/src/palette.h"

namespace hv::plugin::hui {
namespace {

using namespace palette;
using gui::Align;

// The height of the clip band in drawSettings, from 56 under the header to 760; the two must
// change together.
constexpr float kSettingsView = 704;
constexpr size_t kSettings = 1;  // the settings screen's index in the page arrays

struct QualityRow {
  // The number passed to and from the plug-in. It is not the row's position: Auto stands first but
  // is choice 3.
  int choice;
  std::string_view label;
  std::string_view suffix;
  std::string_view description;
  std::string_view rate;
};
constexpr QualityRow kQualityRows[] = {
    {3, "Auto", " - recommended", "Lossless when the connection allows, lighter when it struggles.",
     "up to 1.2 Mbit/s"},
    {0, "Lossless", "", "An exact copy of your master (FLAC 24-bit).", "1.2 Mbit/s"},
    {1, "High", "", "Very close to the original (Opus 320).", "0.33 Mbit/s"},
    {2, "Light", "", "For weak or shared connections (Opus 160).", "0.16 Mbit/s"},
};
// In the order of the size segments, since the clicked segment's index picks the entry.
constexpr float kScales[] = {1.0f, 1.25f, 1.5f, 2.0f};

Rect inset(const Rect& r, float d) { return {r.left + d, r.top + d, r.right - d, r.bottom - d}; }

// Moves y past what it draws: 24 for a title alone, 50 with a description. fieldLabel and
// mutedLine leave y alone, so their callers must advance it.
void sectionTitle(Canvas& g, float& y, std::string_view title, std::string_view description = {}) {
  g.text("geist-600", 17.1f, kText, title, {20, y, 540, y + 22}, Align::kLeft);
  y += 24;
  if (description.empty()) return;
  g.text("geist-400", 14.82f, kMuted, description, {20, y, 540, y + 18}, Align::kLeft);
  y += 26;
}

void fieldLabel(Canvas& g, float y, std::string_view label) {
  g.text("geist-500", 14.82f, kSecondary, label, {20, y, 540, y + 18}, Align::kLeft);
}

void mutedLine(Canvas& g, float y, std::string_view text) {
  g.text("geist-400", 14.82f, kMuted, text, {20, y, 540, y + 18}, Align::kLeft);
}

// The trailing blanks, carriage returns and line feeds of a pasted text go;
// tabs stay for the parser to judge.
std::string trimPasted(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return text;
}

}  // namespace

void HRoot::applyScale(float scale) {
  // Saved even when there is no editor to resize. The text has two decimals, such as "1.25", and
  // refresh reads it back when a new view first has a window.
  plugin.saveUiValue("scale", formatText("%.2f", scale));
  if (gui::Editor* ui = GetUI()) ui->resize_to_scale(scale);
}

void HRoot::scrollThumb(Canvas& g, float content, float view, float offset) {
  if (content <= view + 1) return;
  // The thumb is to the view as the view is to the content. Content of 1408 in a view of 704 gives
  // a length of 352; at the full offset of 704 it starts at 408 and ends at 760, the bottom of the
  // page.
  const float len = view * view / content;
  const float top = (view - len) * offset / std::max(content - view, 1.0f) + 56;
  g.fill_rounded_rect({554, top + 2, 557, top + len - 2}, 1.5f, kWhite(60));
}

void HRoot::drawSettings(Canvas& g) {
  inPage = false;
  // Leaving by the back button also closes the token panel, so the next visit starts with it
  // folded.
  backHeader(g, "Settings", [this] {
    screen = 0;
    advancedOpen = false;
  });

  float& offset = scrollOffset[kSettings];
  viewHeight[kSettings] = kSettingsView;
  // Limited by the height measured in the last frame. When the token panel closes, the page loses
  // 96 pixels and a offset near the end is pulled back here on a following frame.
  offset = std::clamp(offset, 0.0f, std::max(0.0f, contentHeight[kSettings] - kSettingsView));
  g.save();
  g.clip({0, 56, 560, 760});
  g.translate(0, -offset);
  inPage = true;
  // From here y is the running position in page coordinates. Each block starts where the last one
  // left it, so a changed height moves everything below and must be added to y.
  float y = 66;

  sectionTitle(g, y, "Quality when you host", "What this computer sends while it is the host. Everyone hears exactly this.");
  const int quality = plugin.hostQualityChoice();
  for (const QualityRow& row : kQualityRows) {
    // The taller row leaves 40 pixels for its description, after 32 above and 6 below; the others
    // leave 22.
    const float h = row.choice == 3 ? 78 : 60;
    const Rect r{20, y, 540, y + h};
    const std::string ident = "q-" + std::string(row.label);
    // The id comes from the label, so it stays the same from frame to frame and can be compared
    // with hoverId.
    const uint64_t id = hitId(ident);
    if (row.choice == quality) {
      g.fill_rounded_rect(r, 12, kHover);
      g.stroke_rounded_rect(inset(r, 0.5f), 12, kBorder, 1);
      g.stroke_rounded_rect(inset(r, 0.5f), 12, kWhite(60), 1);
      g.stroke_circle(r.left + 23, y + 22, 9, kText, 5);
    } else {
      g.fill_rounded_rect(r, 12, id == hoverId ? kHover : kRaised);
      g.stroke_rounded_rect(inset(r, 0.5f), 12, kBorder, 1);
      g.stroke_circle(r.left + 23, y + 22, 9, kRing, 1.5f);
    }
    const float labelW = g.text_width("geist-600", 15.96f, row.label);
    g.text("geist-600", 15.96f, kText, row.label, {r.left + 46, y + 12, r.left + 48 + labelW, y + 32}, Align::kLeft);
    if (!row.suffix.empty()) {
      g.text("geist-400", 15.96f, kMuted, row.suffix, {r.left + 48 + labelW, y + 12, 420, y + 32}, Align::kLeft);
    }
    g.text("geist-mono-500", 14.82f, kSecondary, row.rate, {r.right - 140, y + 12, r.right - 14, y + 32},
           Align::kRight);
    richText(g, kBodyStyle, kMuted, row.description, {r.left + 46, y + 32, r.right - 140, r.bottom - 6}, 2);
    addHitRegion(r, id, [this, choice = row.choice] { plugin.applyQualityChoice(choice); }, {});
    y += h + 8;
  }

  y += 22;
  sectionTitle(g, y, "When you listen", "Only used while someone else hosts.");
  fieldLabel(g, y, "Stability");
  y += 24;
  // The clamp keeps a segment marked even if the plug-in reports a choice outside the four.
  segmented(g, {20, y, 540, y + 40}, {"Rock solid", "Balanced", "Low delay", "Custom"}, {},
            std::clamp(plugin.bufferChoice(), 0, 3), "st-set", [this](int i) { plugin.applyBufferChoice(i); });
  mutedLine(g, y + 48, "A bigger safety reserve means more delay but fewer dropouts.");
  y += 48 + 26;

  const ParamView buffer = plugin.param(PluginPort::kBuffer);
  // Rounds to the parameter's step, then limits the result to the range named below the slider.
  // With a step of 25, 463 becomes 475. A step of zero skips the rounding and so the division by
  // it.
  auto snapBuffer = [buffer](double v) {
    if (buffer.step > 0) v = std::round(v / buffer.step) * buffer.step;
    return std::clamp(v, 100.0, 1500.0);
  };
  slider(g, {12, y, 540, y + 44}, std::clamp(static_cast<float>(buffer.toNormalized(buffer.value)), 0.0f, 1.0f),
         static_cast<float>(buffer.toNormalized(snapBuffer(450))), formatText("%.0f", buffer.value), "ms", "buffer",
         [this, snapBuffer](float f) {
           // The parameter is read again for each move, because the action runs after the frame
           // that made it.
           const ParamView p = plugin.param(PluginPort::kBuffer);
           const double v = snapBuffer(p.fromNormalized(std::clamp(f, 0.0f, 1.0f)));
           // A further rounding to whole tens, so 463 is stored as 460. It cannot leave the range,
           // as both 100 and 1500 are multiples of ten.
           plugin.setParamFromUi(PluginPort::kBuffer, std::round(v / 10) * 10);
         },
         [this] { plugin.setParamFromUi(PluginPort::kBuffer, 450); }, kTextReserveMs);
  mutedLine(g, y + 48, "From 100 to 1500 ms. The mark shows the default, 450 ms.");
  y += 48 + 32;

  fieldLabel(g, y, "Stream level");
  y += 22;
  std::string levelText;
  // One call gives both the handle's place and, through its argument, the text shown beside it, so
  // it must come before the slider.
  const float level = streamLevelFraction(levelText);
  slider(g, {12, y, 540, y + 44}, level,
         static_cast<float>(plugin.param(PluginPort::kStreamLevel).toNormalized(0)), levelText, "dB", "level",
         [this](float f) { setStreamLevel(f); }, [this] { plugin.setParamFromUi(PluginPort::kStreamLevel, 0); },
         kTextStreamDb);
  mutedLine(g, y + 48, "How loud the session plays here. Double-click the slider for 0 dB.");
  y += 48 + 32;

  if (standalone) {
    fieldLabel(g, y, "Output device");
    y += 24;
    const Rect box{20, y, 540, y + 40};
    const uint64_t id = hitId("device");
    g.fill_rounded_rect(box, 8, kWell);
    g.stroke_rounded_rect(inset(box, 0.5f), 8, id == hoverId ? kMuted : kRing, 1);
    std::string device = plugin.currentOutputDevice();
    if (device.empty()) device = "System default";
    g.text("geist-400", 15.96f, kText, fitText(g, {14, 20, "geist-400"}, device, box.width() - 50),
           {box.left + 14, box.top, box.right - 14, box.bottom}, Align::kLeft);
    drawIcon(g, "chevron-down", {box.right - 30, box.mid_y() - 8, box.right - 14, box.mid_y() + 8}, kSecondary,
             1.75f);
    // The box is copied in page coordinates, as the local one is gone when the click comes.
    addHitRegion(box, id, [this, box] {
      const std::vector<std::string> names = plugin.outputDevices();
      // The menu and its names are members, filled in the same order so that an item's index finds
      // its name. The line for no outputs is disabled and has no entry in menuItems.
      menu.clear();
      menuItems.clear();
      for (const std::string& name : names) {
        menu.add_item(name, true);
        menuItems.push_back(name);
      }
      if (names.empty()) menu.add_item("No audio outputs found", false);
      const float off = scrollOffset[kSettings];
      if (gui::Editor* ui = GetUI()) {
        // The popup is placed in window coordinates, so the scroll offset at the time of the click
        // is taken off. A box at 900 with an offset of 300 opens its menu at 600.
        ui->create_popup_menu(*this, menu, {box.left, box.top - off, box.right, box.bottom - off});
      }
    }, {});
    mutedLine(g, y + 48, "Where the session plays. This app only listens; it never opens a microphone.");
    y += 78;
  }

  g.text("geist-500", 14.82f, kText, "Test tone", {20, y, 420, y + 20}, Align::kLeft);
  g.text("geist-400", 14.82f, kMuted, "Plays a short beep here, to check your speakers.", {20, y + 20, 420, y + 38},
         Align::kLeft);
  button(g, {468, y + 2, 540, y + 34}, "Play", 1, "tone", [this] { plugin.playTestBeep(); }, "play");
  y += 64;

  sectionTitle(g, y, "Interface");
  fieldLabel(g, y, "Size");
  y += 24;
  const float s = GetUI() != nullptr ? GetUI()->scale() : 1.0f;
  // The scale is a float and may be slightly off a preset, so each match allows 0.02: 1.26 marks
  // 125%. A scale near none of the larger three takes the first segment.
  const int size = std::fabs(s - 2) < 0.02f ? 3 : std::fabs(s - 1.5f) < 0.02f ? 2 : std::fabs(s - 1.25f) < 0.02f ? 1 : 0;
  segmented(g, {20, y, 540, y + 40}, {"100%", "125%", "150%", "200%"}, {}, size, "scale",
            [this](int i) { applyScale(kScales[std::clamp(i, 0, 3)]); });
  mutedLine(g, y + 48, "Makes everything bigger. You can also drag the window corner.");
  y += 48 + 40;

  sectionTitle(g, y, "Account");
  if (account.state != SignInState::signedIn) {
    g.text("geist-400", 15.96f, kSecondary, "Not signed in on this computer.", {20, y, 330, y + 36}, Align::kLeft);
    button(g, {340, y + 2, 540, y + 34}, kSignInLabel, 1, "connect-set",
           [this] {
             plugin.startPairing();
             // Back to the main flow, where mainBody shows the code once the account is waiting.
             screen = 0;
           },
           "external-link", true);
  } else {
    drawAvatar(g, 36, y + 20, 32, account.userName.empty() ? std::string("H") : account.userName);
    g.text("geist-600", 15.96f, kText, fitText(g, {14, 20, "geist-600"}, account.userName, 340), {64, y, 410, y + 20},
           Align::kLeft);
    std::string second = account.userHandle.empty() ? std::string() : "@" + account.userHandle + " - ";
    second += account.viaApp ? std::string("signed in through the Halvern Session app")
                             : "this computer: " + plugin.deviceName();
    g.text("geist-400", 14.82f, kMuted, fitText(g, kBodyStyle, second, 340), {64, y + 20, 410, y + 38},
           Align::kLeft);
    // A sign-in that came through the app gets no button here. The row's height stays the same, so
    // the advance below serves each case.
    if (!account.viaApp) {
      button(g, {442, y + 4, 540, y + 36}, "Sign out", 1, "signout",
             [this] {
               // The session is left first, while the account is still signed in; the sign-out
               // then has no session of its own to deal with.
               plugin.leaveSession();
               plugin.signOut();
               screen = 0;
             },
             "log-out");
    }
  }
  y += 64;

  sectionTitle(g, y, "Advanced");
  g.text("geist-500", 14.82f, kText, "Paste a token", {20, y, 440, y + 20}, Align::kLeft);
  g.text("geist-400", 14.82f, kMuted, "For support and testing only. You never need it in normal use.",
         {20, y + 20, 440, y + 38}, Align::kLeft);
  textLink(g, {460, y, 540, y + 38}, advancedOpen ? "Close" : "Open", "adv", [this] { advancedOpen = !advancedOpen; },
           {}, 2, kText);
  y += 48;
  if (advancedOpen) {
    const Rect box{20, y, 540, y + 40};
    g.fill_rounded_rect(box, 8, kWell);
    g.stroke_rounded_rect(inset(box, 0.5f), 8, kRing, 1);
    const Rect inner{box.left + 14, box.top, box.right - 14, box.bottom};
    // pasteText is either the display name made from the parsed link or the last error. Closing
    // the panel does not clear it.
    if (pasteText.empty()) {
      g.text("geist-400", 15.96f, kMuted, "Nothing pasted. Only the start of the session id is ever shown.", inner,
             Align::kLeft);
    } else {
      g.text("geist-400", 15.96f, kText, pasteText, inner, Align::kLeft);
    }
    y += 48;
    button(g, {20, y, 116, y + 32}, "Paste", 1, "adv-paste", [this] {
      gui::Editor* ui = GetUI();
      // With no editor or an empty clipboard the text is empty. It still goes to pasteLink, whose
      // answer decides what the field shows.
      const std::string text = trimPasted(ui != nullptr ? ui->clipboard().value_or("") : "");
      std::string error;
      // Pasting only hands the link over and shows its name. Joining waits for Connect, which asks
      // the plug-in for the link again.
      if (plugin.pasteLink(text, error)) {
        pasteText = relayDisplayName(parseSessionLink(text, plugin.serviceHost()), plugin.serviceHost());
      } else {
        pasteText = error;
      }
    }, "copy");
    // Decides whether Connect is enabled in this frame. The action checks the link once more,
    // since it may have changed before the click.
    const bool havePasted = !plugin.pastedLink().empty();
    button(g, {124, y, 234, y + 32}, "Connect", 1, "adv-connect", [this] {
      const std::string link = plugin.pastedLink();
      std::string error;
      if (!link.empty() && plugin.joinLink(link, error)) {
        // The pasted session is not the one listed before: its title and
        // owner must not carry over to the main and ended screens.
        currentTitle.clear();
        currentOwner.clear();
        screen = 0;
        advancedOpen = false;
        return;
      }
      // Reached when there was no link or the join failed. The join's own error is shown if it
      // gave one, else the request to paste.
      pasteText = !link.empty() && !error.empty() ? error : "Paste a token first.";
    }, {}, false, havePasted);
    y += 48;
  }

  y += 12;
  sectionTitle(g, y, "About");
  // Two lines of About and the credit line below them, each in its own row.
  // The plug-in ships as VST3 and CLAP; there is no AU.
  const std::string about = str_cat({"Halvern Session ", standalone ? "app " : "plugin ", kPluginVersion,
                                     " - VST3, CLAP. Licences: LICENSES.txt in the download."});
  richText(g, kBodyStyle, kMuted, about, {20, y, 540, y + 40}, 2);
  richText(g, kBodyStyle, kMuted,
           "Portions of this software are copyright \xc2\xa9 2022 The FreeType Project (www.freetype.org). All rights reserved.",
           {20, y + 40, 540, y + 76}, 2);
  y += 80;

  // Ends the page before the thumb is drawn, which stands still in the window while the page moves
  // under it.
  inPage = false;
  g.restore();
  // The page starts at 56, so that is taken off the last y. The sum differs with the output device
  // block and the token panel, which is why it is measured on each frame.
  contentHeight[kSettings] = y - 56;
  scrollThumb(g, contentHeight[kSettings], kSettingsView, offset);
}

}  // namespace hv::plugin::hui
