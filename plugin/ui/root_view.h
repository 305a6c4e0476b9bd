// HRoot: the plug-in's whole editor, one control of the kit drawn in
// immediate mode. Each frame it clears its hit regions, picks the screen
// from the snapshots it copied on the last idle tick and draws it; the
// screens and controls are its methods and register what is clickable while
// they draw. It reaches the plug-in only through its PluginPort.
//
// Threads: [main] only, the host's editor thread (idle tick, drawing,
// input). The snapshots are copies; nothing here holds a lock while drawing.
// The editor owns the root view; the port and the font set must outlive it.
// The view parses the built-in help text once and keeps the document.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/plugin_gui/control.h"
#include "platform/plugin_gui/editor.h"
#include "platform/plugin_gui/font_set.h"
#include "platform/plugin_gui/popup_menu.h"
#include "platform/plugin_gui/svg_document.h"
#include "plugin/ui/editor_handle.h"
#include "plugin/ui/src/help_document.h"

namespace hv::plugin::hui {

using gui::Canvas;
using gui::Color;
using gui::Rect;

inline constexpr int kEditorWidth = 560;
inline constexpr int kEditorHeight = 760;

// Size, line height and font of a text; drawn and measured at 1.14 x size.
struct TextStyle {
  float size = 13;
  float lineHeight = 18;
  std::string_view font;
  float drawnSize() const { return size * 1140 / 1000; }
};
inline constexpr TextStyle kBodyStyle{13, 18, "geist-400"};
inline constexpr TextStyle kTitleStyle{15, 20, "geist-600"};

// The embedded faces under the ids the screens draw with ("geist-400" ...,
// and "Roboto-Regular" for a style without a font), as the layout loads them.
std::span<const std::pair<std::string_view, std::span<const uint8_t>>> editorFonts();
// The editor's icons: an icon's SVG text by name, empty for an unknown name.
std::string_view iconSvg(std::string_view name);
std::span<const std::string_view> iconNames();

// Which field an open text entry edits.
enum TextTarget : int32_t { kTextNone = 0, kTextHelpSearch = 1, kTextReserveMs = 2, kTextStreamDb = 3 };

// 64-bit FNV-1a of the identifier with its lowest bit set; "" gives the basis.
uint64_t hitId(std::string_view identifier);

struct HitRegion {
  Rect rect;
  uint64_t id = 0;
  bool inPage = false;
  std::function<void()> onClick;
  std::function<void(float x, float y)> onDrag;
  std::function<void()> onDoubleClick;
  std::string tooltip;
};

// One line of the connection details' measurements, built each frame.
struct DetailRow {
  std::string label;
  std::string help;
  std::string value;
  Color colour;
  bool check = false;
  bool operator==(const DetailRow&) const = default;
};

// `text` (a name or title from outside) escaped for richText, which then
// draws its asterisks, backquotes and backslashes as they are.
std::string literalMarkup(std::string_view text);

// The version as the footers show it, "v0.4.7": the one short form that
// fits beside the welcome footer's invitation as well.
std::string versionLabel();

// A session's head count against the ten people it holds: "4 of 10", or
// the count alone past the limit ("12"), which the service may report.
std::string peopleOfLimit(int64_t members);

// The stage's people sentence over the other members' names: at most three
// (and at most `mostNames`) in bold, then "and N more", then the verb ("is
// listening" while on air); with `mostNames` 0 only the count of people.
std::string peopleSentence(const std::vector<std::string>& names, bool onAir, bool amHost, size_t mostNames = 3);

// The entry readers: a locale-free decimal at the start of `text` (after
// U+2212 became "-" for the level), rounded or clamped to the parameter's
// range; nothing for a text that does not start with a finite number.
std::optional<double> readReserveMs(std::string_view text);
std::optional<double> readStreamDb(std::string_view text);
// printf of one floating-point value under the C locale, at most 63 bytes.
std::string formatText(const char* format, double value);
std::string dbText(double db);

// True for "https://" + `serviceHost` or a subdomain of it, then nothing or
// a path, query or fragment; no user part, no port.
bool isServicePageUrl(std::string_view url, std::string_view serviceHost);

// The page's scroll thumb at x 554 to 557 when `content` is more than one
// pixel taller than `view`; the view starts at y `viewTop`.
void drawScrollThumb(Canvas& g, float viewTop, float view, float content, float offset);

// What the header's status pill shows: label, icon and pill type.
struct StatusPill {
  std::string_view label;
  std::string_view icon;
  int type = 0;
  bool operator==(const StatusPill&) const = default;
};

class HRoot final : public gui::Control {
 public:
  // `fonts` holds the faces of editorFonts() (the editor's own set) and
  // outlives the view; text fitting reads glyph positions from it.
  HRoot(const Rect& area, PluginPort& plugin, const gui::FontSet& fonts);
  ~HRoot() override;

  // Kit overrides.
  void Draw(Canvas& g) override;
  void OnMouseDown(float x, float y) override;
  void OnMouseUp(float x, float y) override;
  void OnMouseDrag(float x, float y, float dx, float dy) override;
  void OnMouseDblClick(float x, float y) override;
  void OnMouseWheel(float x, float y, float d) override;
  void OnMouseOver(float x, float y) override;
  void OnMouseOut() override;
  void OnPopupMenuSelection(gui::PopupMenu* menu, int index) override;
  void OnTextEntryCompletion(std::string_view text) override;

  // Copies the snapshots, takes the ended reason and notice, moves the meters
  // and marks the view dirty; on every idle tick.
  void refresh();
  void showNotice(std::string_view text);

  // Input.
  HitRegion& addHitRegion(const Rect& rect, uint64_t id, std::function<void()> onClick, std::string_view tooltip);
  // The region under (x, y) by the band rule and its y in its own coordinates.
  std::pair<HitRegion*, float> hitTest(float x, float y);

  // Drawing primitives.
  std::string fitText(Canvas& g, const TextStyle& style, std::string_view text, float maxWidth);
  // Wrapped text: "**" turns bold on and off, a backslash draws the byte
  // after it as it is; the height used.
  float richText(Canvas& g, const TextStyle& style, Color color, std::string_view text, const Rect& rect,
                 int maxLines);
  void searchHighlight(Canvas& g, std::string_view title, float x, float y);
  void drawIcon(Canvas& g, std::string_view name, const Rect& rect, Color color, float strokeWidth);
  void drawAvatar(Canvas& g, float cx, float cy, float diameter, std::string_view name);
  void iconTile(Canvas& g, float x, float y, std::string_view icon, Color color);

  // Controls.
  void button(Canvas& g, const Rect& rect, std::string_view label, int kind, std::string_view identifier,
              std::function<void()> onClick, std::string_view icon = {}, bool iconAfter = false,
              bool enabled = true, std::string_view tooltip = {});
  void textLink(Canvas& g, const Rect& rect, std::string_view label, std::string_view identifier,
                std::function<void()> onClick, std::string_view icon, int align, Color color);
  void iconButton(Canvas& g, const Rect& rect, std::string_view icon, std::string_view tooltip,
                  std::function<void()> onClick);
  void backHeader(Canvas& g, std::string_view title, std::function<void()> onBack);
  void segmented(Canvas& g, const Rect& rect, const std::vector<std::string>& labels,
                 const std::vector<std::string>& icons, int selected, std::string_view identifier,
                 std::function<void(int)> onSelect, int dimmed = -1);
  void slider(Canvas& g, const Rect& rect, float value, float defaultValue, std::string_view valueText,
              std::string_view unit, std::string_view identifier, std::function<void(float)> onChange,
              std::function<void()> onReset, TextTarget target);
  void infoLabel(Canvas& g, std::string_view label, float y, std::string_view tooltip);
  float pill(Canvas& g, float x, float m, std::string_view label, int type, std::string_view icon, bool alignRight);
  void noticeCard(Canvas& g, const Rect& rect, Color accent, std::string_view icon, std::string_view title,
                  std::string_view body, std::string_view buttonLabel, std::function<void()> onButton);
  float levelMeter(Canvas& g, float x, float y, float width, bool quiet, bool withScale);
  std::vector<std::string> otherMembers(bool leaveOutHost) const;
  std::string hostDisplayName() const;
  std::string codecInWords() const;

  // The main flow's body for this frame, and its footer: none while the
  // pairing code shows, else whether it is the welcome screen's.
  enum class Body { kEnded, kMain, kSessions, kCode, kExpired, kWelcome };
  Body mainBody(bool engineJoined) const;
  std::optional<bool> footerFlag(bool engineJoined) const;

  // Screens. Those of the screens still to come draw nothing yet.
  void drawHeader(Canvas& g);
  void drawFooter(Canvas& g, bool welcomeFooter);
  void drawWelcome(Canvas& g);
  void drawCode(Canvas& g);
  void drawSessions(Canvas& g);
  void drawMain(Canvas& g);
  // Draws the stage card from `top`; its bottom.
  float drawStage(Canvas& g, float top);
  void drawExpired(Canvas& g);
  void drawEnded(Canvas& g);
  void drawSettings(Canvas& g);
  void drawDetails(Canvas& g);
  void drawHelp(Canvas& g);
  // Stores the scale under "scale" and asks for 560 x 760 at it.
  void applyScale(float scale);
  // The reconnect line and the six-line support report (at most 1023 bytes).
  std::string retryText() const;
  std::string diagnosticsText() const;
  // The 3 px thumb of a page scrolled by `offset` below the 56 px header,
  // drawn only when the content passes its view by more than a pixel.
  void scrollThumb(Canvas& g, float content, float view, float offset);
  // The details screen's rows for the current snapshot and mode.
  std::vector<DetailRow> detailRows() const;
  void openHelpAt(std::string_view title);
  // The header's help button.
  void openHelpHome();

  // State, named as the screens read it.
  gui::PopupMenu menu;
  std::vector<std::string> menuItems;
  PluginPort& plugin;
  bool standalone = false;
  int32_t screen = 0;  // 0 main flow, 1 settings, 2 connection details, 3 help
  bool browsing = false;
  int32_t endedReason = 0;
  std::string endedTitle;
  std::string endedOwner;
  EngineStatus status;
  AccountState account;
  std::string currentSid;
  std::string currentTitle;
  std::string currentOwner;
  std::string notice;
  double noticeTime = 0;
  std::array<float, 4> scrollOffset{0, 0, 0, 0};
  std::array<float, 4> contentHeight{0, 0, 0, 0};
  std::array<float, 4> viewHeight{1, 1, 1, 1};
  int32_t helpCategory = -1;
  int32_t helpEntry = -1;
  std::string helpQuery;
  HelpDocument help;
  std::array<float, 4> meterDb{-90, -90, -90, -90};  // left, right, held left, held right
  std::array<double, 2> peakHoldUntil{0, 0};
  double lastRefresh = 0;
  bool hadConnection = false;
  TextTarget textTarget = kTextNone;
  std::vector<HitRegion> hits;
  uint64_t hoverId = 0;
  uint64_t pressedId = 0;
  bool inPage = false;
  std::map<std::string, gui::SvgDocument> iconCache;
  std::string lastHostName;
  std::string stageKey;
  double stageSince = 0;
  bool advancedOpen = false;
  std::string pasteText;

  // The sign-in, session list and ended screens.
  StatusPill statusPill(bool engineJoined) const;
  // Opens "https://" + the service's site name + `path` in the browser.
  void openSitePage(std::string_view path);
  // Opens the account's `verifyUrl` when it is a page of the service; the
  // refresh does so once for each pairing code it sees.
  void openVerifyUrl();
  void openApprovalPageOnce();
  std::string openedPairingCode;

 private:
  double nowSeconds() const;
  // What the main, stage, settings and details screens share.
  void setStreamLevel(float fraction);
  size_t distinctUsers() const;  // among the client's peers
  float streamLevelFraction(std::string& valueText) const;
  void openTextEntry(TextTarget target, const Rect& rect, const gui::TextEntryStyle& style, std::string_view text,
                     size_t maxChars);
  void questionRow(Canvas& g, float& y, int32_t entry, std::string_view prefix, bool highlight);
  // Widths and fitted texts of what the help screen draws every frame, by
  // font, size, text (and width for a fit); emptied when it grows large.
  std::string measureKey(std::string_view font, float size, std::string_view text, float width) const;
  void keepMeasure(std::string key, std::string value);
  float wordWidth(Canvas& g, std::string_view font, float size, std::string_view word);
  std::string fitUncached(Canvas& g, std::string_view font, float size, std::string_view text, float maxWidth);
  const gui::FontSet& fonts_;
  std::vector<gui::ShapedGlyph> glyphs_;  // reused by fitText
  std::unordered_map<std::string, std::string> measures_;
  bool firstRefreshDone_ = false;
  bool refreshing_ = false;
};

// Sets `ui` up as the plug-in's editor (scale 1 to 2, the corner resizer,
// mouse-over, tooltips, the editor's fonts) and attaches a root view over it
// on `plugin`; the view it attached.
HRoot& layOutEditor(gui::Editor& ui, PluginPort& plugin);

}  // namespace hv::plugin::hui
