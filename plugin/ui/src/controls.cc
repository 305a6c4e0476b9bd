// The immediate-mode controls the screens are built from, and the small
// texts several screens share. None keeps state: hover and press looks come
// from the root view's identifiers.
#include <algorithm>
#include <set>

#include "plugin/ui/root_view.h"
#include "plugin/ui/src/palette.h"

namespace hv::plugin::hui {
namespace {

using namespace palette;
using gui::Align;

// Keeps the centre fixed, so a pressed button shrinks evenly on all sides: a 100 by 40 rectangle
// at 0.97 becomes 97 by 38.8.
Rect scaledAbout(const Rect& r, float f) {
  const float cx = r.mid_x(), cy = r.mid_y(), hw = r.width() * f / 2, hh = r.height() * f / 2;
  return {cx - hw, cy - hh, cx + hw, cy + hh};
}

// Nothing is clamped, so a rectangle narrower than twice `d` comes out inverted. Outlines use 0.5,
// which keeps a 1 px stroke inside the shape it borders.
Rect inset(const Rect& r, float d) { return {r.left + d, r.top + d, r.right - d, r.bottom - d}; }

constexpr std::string_view kMinusSign = "\xe2\x88\x92";

}  // namespace

// `kind` picks the look: 0 is filled with the accent, 1 is a surface with a thin border, 2 is bare
// until hovered, and the rest are outlined in coral. Hover and press are matched by the id made
// from `identifier`, so controls on one screen need different identifiers or they light up
// together.
void HRoot::button(Canvas& g, const Rect& rect, std::string_view label, int kind, std::string_view identifier,
                   std::function<void()> onClick, std::string_view icon, bool iconAfter, bool enabled,
                   std::string_view tooltip) {
  const uint64_t id = hitId(identifier);
  const bool hovered = enabled && id == hoverId;
  const bool pressed = enabled && id == pressedId;
  // Only the drawing shrinks. The hit region below keeps the full `rect`, so a pointer near the
  // edge does not fall off the button while it is pressed.
  const Rect r = pressed ? scaledAbout(rect, 0.97f) : rect;
  const float radius = rect.height() <= 32 ? 6 : 8;
  Color labelColor = kText;
  if (!enabled) {
    g.fill_rounded_rect(r, radius, kHover);
    labelColor = kFaint;
    if (kind == 3) g.stroke_rounded_rect(inset(r, 0.5f), radius, withAlpha(kCoral, 110), 1);
  } else if (kind == 0) {
    g.fill_rounded_rect(r, radius, pressed ? kAccentPressed : hovered ? kAccentHover : kAccent);
  } else if (kind == 1) {
    g.fill_rounded_rect(r, radius, hovered ? Color{0x2B, 0x2E, 0x34} : kSurface);
    g.stroke_rounded_rect(inset(r, 0.5f), radius, kWhite(18), 1);
  } else if (kind == 2) {
    if (hovered) g.fill_rounded_rect(r, radius, kHover);
  } else {
    if (hovered) g.fill_rounded_rect(r, radius, withAlpha(kCoral, 31));
    labelColor = kCoral;
    g.stroke_rounded_rect(inset(r, 0.5f), radius, withAlpha(kCoral, 110), 1);
  }
  // Sizes are taken from `rect`, not from the shrunken `r`: a 48 px button is 46.56 px high while
  // pressed and its label would otherwise drop from 17.1 to 15.96.
  const float size = rect.height() <= 32 ? 14.82f : rect.height() < 48 ? 15.96f : 17.1f;
  const float iconSize = rect.height() <= 32 ? 16 : 18;
  const float labelW = g.text_width("geist-600", size, label);
  const bool withIcon = !icon.empty();
  // Icon, gap and label are centred as one group. In a 40 px high button a 100 px label with an
  // icon makes 126 px, starting 63 px left of the middle. The label is not shortened, so the
  // caller must give enough width.
  const float group = labelW + (withIcon ? iconSize + 8 : 0);
  float x = r.mid_x() - group / 2;
  const float my = r.mid_y();
  if (withIcon && !iconAfter) {
    drawIcon(g, icon, {x, my - iconSize / 2, x + iconSize, my + iconSize / 2}, labelColor, 1.75f);
    x += iconSize + 8;
  }
  g.text("geist-600", size, labelColor, label, {x, r.top, x + labelW, r.bottom}, Align::kLeft);
  if (withIcon && iconAfter) {
    const float ix = x + labelW + 8;
    drawIcon(g, icon, {ix, my - iconSize / 2, ix + iconSize, my + iconSize / 2}, labelColor, 1.75f);
  }
  // A disabled button registers no region, so it gets neither clicks nor its tooltip.
  if (enabled) addHitRegion(rect, id, std::move(onClick), tooltip);
}

void HRoot::textLink(Canvas& g, const Rect& rect, std::string_view label, std::string_view identifier,
                     std::function<void()> onClick, std::string_view icon, int align, Color color) {
  const uint64_t id = hitId(identifier);
  // Hover is shown by switching to kText, so a link whose own colour is kText looks the same
  // hovered or not.
  const Color c = id == hoverId ? kText : color;
  const float labelW = g.text_width("geist-500", 14.82f, label);
  const float group = labelW + (icon.empty() ? 0 : 22);
  // 0 aligns left, 1 centres and anything else aligns right: in a rectangle from 20 to 540, a 150
  // px group with `align` 2 starts at 390.
  const float left = align == 0 ? rect.left : align == 1 ? rect.mid_x() - group / 2 : rect.right - group;
  float x = left;
  if (!icon.empty()) {
    drawIcon(g, icon, {x, rect.mid_y() - 8, x + 16, rect.mid_y() + 8}, c, 1.75f);
    x += 22;
  }
  g.text("geist-500", 14.82f, c, label, {x, rect.top, x + labelW, rect.bottom}, Align::kLeft);
  // The region hugs the drawn group with 4 px to spare instead of filling `rect`. That lets a left
  // and a right link share a row even when their rectangles overlap, as on the pairing screen.
  addHitRegion({left - 4, rect.top, left + group + 4, rect.bottom}, id, std::move(onClick), {});
}

void HRoot::iconButton(Canvas& g, const Rect& rect, std::string_view icon, std::string_view tooltip,
                       std::function<void()> onClick) {
  // The id comes from icon and tooltip together, so two buttons on one screen must differ in at
  // least one of them.
  const uint64_t id = hitId("ib-" + std::string(icon) + std::string(tooltip));
  const bool hovered = id == hoverId;
  if (hovered) g.fill_rounded_rect(rect, 8, kHover);
  const float cx = rect.mid_x(), cy = rect.mid_y();
  drawIcon(g, icon, {cx - 10, cy - 10, cx + 10, cy + 10}, hovered ? kText : kSecondary, 1.75f);
  addHitRegion(rect, id, std::move(onClick), tooltip);
}

void HRoot::backHeader(Canvas& g, std::string_view title, std::function<void()> onBack) {
  iconButton(g, {10, 10, 46, 46}, "chevron-left", "Back", std::move(onBack));
  g.text("geist-600", 20.52f, kText, title, {50, 10, 440, 46}, Align::kLeft);
}

void HRoot::segmented(Canvas& g, const Rect& rect, const std::vector<std::string>& labels,
                      const std::vector<std::string>& icons, int selected, std::string_view identifier,
                      std::function<void(int)> onSelect, int dimmed) {
  g.fill_rounded_rect(rect, 10, kWell);
  g.stroke_rounded_rect(inset(rect, 0.5f), 10, kBorder, 1);
  const size_t n = labels.size();
  // Leaves before the division by `n`; an empty control still shows its background and border.
  if (n == 0) return;
  const Rect in = inset(rect, 3);
  const float w = in.width() / static_cast<float>(n);
  // Every segment needs the same callback, but it can be moved only once. The shared pointer lets
  // each region hold it, and it lives as long as any region does.
  auto shared = std::make_shared<std::function<void(int)>>(std::move(onSelect));
  for (size_t i = 0; i < n; ++i) {
    // The 1 px taken from each side leaves a 2 px gap between neighbours. For a width of 306 and
    // three labels, `w` is 100 and the segments run from 4 to 102, 104 to 202 and 204 to 302 from
    // the left edge.
    const Rect seg{rect.left + 3 + i * w + 1, in.top, rect.left + 3 + (i + 1) * w - 1, in.bottom};
    const std::string ident = std::string(identifier) + std::to_string(i);
    const uint64_t id = hitId(ident);
    const bool isSelected = static_cast<int>(i) == selected;
    if (isSelected) {
      g.fill_rounded_rect(seg, 7, kSurface);
      g.line(seg.left + 7, seg.top + 0.5f, seg.right - 7, seg.top + 0.5f, kWhite(18), 1);
    } else if (id == hoverId) {
      g.fill_rounded_rect(seg, 7, kHover);
    }
    const std::string_view font = isSelected ? "geist-600" : "geist-500";
    // `dimmed` changes only the colour of an unselected segment; it can still be clicked.
    const Color c = isSelected ? kText : static_cast<int>(i) == dimmed ? kMuted : kSecondary;
    const float labelW = g.text_width(font, 15.96f, labels[i]);
    // `icons` may be shorter than `labels`, or hold empty entries; those segments show text alone.
    const bool withIcon = i < icons.size() && !icons[i].empty();
    const float group = labelW + (withIcon ? 23 : 0);
    float x = seg.mid_x() - group / 2;
    if (withIcon) {
      drawIcon(g, icons[i], {x, seg.mid_y() - 8, x + 16, seg.mid_y() + 8}, c, 1.75f);
      x += 23;
    }
    g.text(font, 15.96f, c, labels[i], {x, seg.top, x + labelW, seg.bottom}, Align::kLeft);
    const int index = static_cast<int>(i);
    // The selected segment is clickable too, so `onSelect` must accept the index that is already
    // selected.
    addHitRegion(seg, id, [shared, index] { (*shared)(index); }, {});
  }
}

// `value`, `defaultValue` and the number given to `onChange` are positions from 0 to 1 along the
// track, not the quantity itself. The caller converts them and formats `valueText` to match.
void HRoot::slider(Canvas& g, const Rect& rect, float value, float defaultValue, std::string_view valueText,
                   std::string_view unit, std::string_view identifier, std::function<void(float)> onChange,
                   std::function<void()> onReset, TextTarget target) {
  const float m = rect.mid_y();
  const float unitW = g.text_width("geist-400", 14.82f, unit);
  const float valueW = g.text_width("geist-mono-600", 17.1f, valueText);
  // 72 px holds "450 ms"; a wider value ("1200") widens the box to the left,
  // keeping 8 px inside its edge, and the track ends 22 px before it as ever.
  const float boxW = std::max(72.0f, 8 + valueW + 10 + unitW);
  const Rect box{rect.right - boxW, m - 16, rect.right, m + 16};
  const Rect track{rect.left + 8, m - 2, box.left - 22, m + 2};
  const uint64_t trackId = hitId(identifier);
  const uint64_t boxId = hitId(std::string(identifier) + "-val");
  // An out-of-range value parks the knob at an end of the track, while the box still shows
  // `valueText` as given.
  const float pos = track.left + track.width() * std::clamp(value, 0.0f, 1.0f);
  g.fill_rounded_rect(track, 2, kWhite(26));
  g.fill_rounded_rect({track.left, track.top, pos, track.bottom}, 2, kSecondary);
  const float mark = track.left + track.width() * std::clamp(defaultValue, 0.0f, 1.0f);
  g.fill_rounded_rect({mark - 1, track.top - 4, mark + 1, track.bottom + 4}, 0, kRing);
  g.fill_circle(pos, m, 12, {0x0E, 0x0D, 0x0C, 150});
  g.fill_circle(pos, m, trackId == hoverId || trackId == pressedId ? 9 : 8, kText);

  g.fill_rounded_rect(box, 8, kWell);
  g.stroke_rounded_rect(inset(box, 0.5f), 8, boxId == hoverId ? kMuted : kRing, 1);
  g.text("geist-400", 14.82f, kMuted, unit, {box.right - 8 - unitW, box.top, box.right - 8, box.bottom},
         Align::kRight);
  const float valueRight = box.right - 10 - unitW;
  g.text("geist-mono-600", 17.1f, kText, valueText, {box.left, box.top, valueRight, box.bottom}, Align::kRight);

  // The track is only 4 px high, so its region is 32 px high and reaches 10 px past both ends. The
  // click handler is empty because changes arrive through `onDrag`.
  HitRegion& t = addHitRegion({track.left - 10, m - 16, track.right + 10, m + 16}, trackId, {},
                              "Drag. Double-click to reset.");
  // The track's geometry is copied into the handler, as the locals are gone when it runs. With the
  // track at 100 and 200 px wide, x = 150 gives 0.25 and anything past 300 gives 1. The minimum
  // width of 1 avoids dividing by zero.
  t.onDrag = [onChange = std::move(onChange), left = track.left, width = track.width()](float x, float) {
    onChange(std::clamp((x - left) / std::max(width, 1.0f), 0.0f, 1.0f));
  };
  t.onDoubleClick = std::move(onReset);
  // The text is copied into a string because the view passed in may no longer be valid when the
  // click comes.
  addHitRegion(box, boxId,
               [this, target, box, text = std::string(valueText)] {
                 gui::TextEntryStyle style{"geist-mono-600", 17.1f, kText, kWell, Align::kCenter};
                 openTextEntry(target, box, style, text, 8);
               },
               "Click to type a value");
}

void HRoot::infoLabel(Canvas& g, std::string_view label, float y, std::string_view tooltip) {
  const float w = g.text_width("geist-500", 14.82f, label);
  g.text("geist-500", 14.82f, kSecondary, label, {20, y, w + 22, y + 18}, Align::kLeft);
  const Rect icon{w + 26, y + 1, w + 42, y + 17};
  drawIcon(g, "info", icon, kMuted, 1.5f);
  // The click does nothing; the region exists to carry the tooltip, and reaches 4 px beyond the
  // icon on each side.
  addHitRegion({icon.left - 4, icon.top - 4, icon.right + 4, icon.bottom + 4}, hitId("info-" + std::string(label)),
               [] {}, tooltip);
}

// `x` is the left edge, or the right edge with `alignRight`, and `m` is the vertical middle. The
// width is returned so that the caller can place what comes next.
float HRoot::pill(Canvas& g, float x, float m, std::string_view label, int type, std::string_view icon,
                  bool alignRight) {
  Color fill = kHover, content = kSecondary;
  const Color roles[] = {kSecondary, kGreen, kAmber, kCoral, kBlue, kGreen};
  // Other types keep the neutral colours, and the test also keeps the index inside `roles`.
  if (type >= 1 && type <= 5) {
    content = roles[type];
    fill = withAlpha(content, 31);
  }
  const float labelW = g.text_width("geist-600", 14.82f, label);
  const bool withIcon = type != 5 && !icon.empty();
  // These sums must match the label offsets below: the label starts 8 px in when plain, 22 after a
  // dot and 29 after an icon, with 10 px after it. A 60 px label gives 78, 92 or 99 px.
  const float width = labelW + 10 + (type == 5 ? 22 : withIcon ? 29 : 8);
  const float left = alignRight ? x - width : x;
  g.fill_rounded_rect({left, m - 14, left + width, m + 14}, 6, fill);
  float labelX = left + 8;
  if (type == 5) {
    const float start = left + 9;
    g.fill_circle(start + 3.5f, m, 3.5f, content);
    labelX = start + 13;
  } else if (withIcon) {
    drawIcon(g, icon, {left + 8, m - 7.5f, left + 23, m + 7.5f}, content, 2);
    labelX = left + 8 + 21;
  }
  g.text("geist-600", 14.82f, content, label, {labelX, m - 14, labelX + labelW, m + 14}, Align::kLeft);
  return width;
}

void HRoot::noticeCard(Canvas& g, const Rect& rect, Color accent, std::string_view icon, std::string_view title,
                       std::string_view body, std::string_view buttonLabel, std::function<void()> onButton) {
  // Blends 12 % of the accent into a dark base, channel by channel: an accent value of 214 over 14
  // gives 14 + 200 * 0.12 = 38.
  auto mix = [](uint8_t a, uint8_t base) {
    return static_cast<uint8_t>(base + (static_cast<float>(a) - base) * 0.12f);
  };
  g.fill_rounded_rect(rect, 12, {mix(accent.r, 14), mix(accent.g, 13), mix(accent.b, 12)});
  g.stroke_rounded_rect(inset(rect, 0.5f), 12, withAlpha(accent, 64), 1);
  drawIcon(g, icon, {rect.left + 16, rect.top + 16, rect.left + 36, rect.top + 36}, accent, 1.75f);
  const bool withButton = !buttonLabel.empty();
  // The button takes 80 px and 12 px of margin; the remaining 8 px keep the text off it.
  const float right = withButton ? rect.right - 100 : rect.right - 16;
  const std::string fitted = fitText(g, kTitleStyle, title, right - rect.left - 48);
  g.text("geist-600", 15.96f, kText, fitted, {rect.left + 44, rect.top + 10, right, rect.top + 30}, Align::kLeft);
  richText(g, kBodyStyle, kSecondary, body, {rect.left + 44, rect.top + 30, right, rect.bottom - 6}, 2);
  if (withButton) {
    button(g, {rect.right - 92, rect.mid_y() - 16, rect.right - 12, rect.mid_y() + 16}, buttonLabel, 1,
           "banner-" + std::string(buttonLabel), std::move(onButton));
  }
}

namespace {

// Maps decibels to a position along the bar, linear between the listed points, so the loud end
// gets more room per decibel. For -24 it takes the step from -30 to -18: 0.333 + 6 / 12 * 0.25 =
// 0.458.
float meterPosition(float db) {
  constexpr float kDb[] = {-60, -30, -18, -10, -6, 0};
  constexpr float kPos[] = {0, 0.333f, 0.583f, 0.75f, 0.85f, 1.0f};
  // Written as a negation so that NaN, which fails every comparison, also gives 0.
  if (!(db > -60)) return 0;
  if (db >= 0) return 1;
  for (int i = 1; i < 6; ++i) {
    if (db <= kDb[i]) return kPos[i - 1] + (db - kDb[i - 1]) / (kDb[i] - kDb[i - 1]) * (kPos[i] - kPos[i - 1]);
  }
  return 1;
}

}  // namespace

// The first two entries of `meterDb` are the levels of the two bars and the next two their held
// peaks. The result is the left edge of the readout column, for lining up other content with it.
float HRoot::levelMeter(Canvas& g, float x, float y, float width, bool quiet, bool withScale) {
  const float barLeft = x + 24, barEnd = x + width - 62, barW = barEnd - barLeft;
  const char* kLetters[] = {"L", "R"};
  for (int i = 0; i < 2; ++i) {
    const float yi = y + 20 * i;
    g.text("geist-500", 14.82f, kMuted, kLetters[i], {x, yi - 2, x + 16, yi + 12}, Align::kLeft);
    g.fill_rounded_rect({barLeft, yi, barEnd, yi + 10}, 0, kWhite(15));
    // A quiet meter reads "-inf": no level and no held peak beside it.
    const float level = quiet ? 0 : meterPosition(meterDb[i]);
    if (level > 0) {
      // Position 0.9 lies a third of the way from -6 to 0 dB, so the whole bar turns amber above
      // -4 dB.
      g.fill_rounded_rect({barLeft, yi, barLeft + barW * level, yi + 10}, 0, level > 0.9f ? kAmber : kGreen);
    }
    const float peak = quiet ? 0 : meterPosition(meterDb[2 + i]);
    if (peak > 0) {
      const float px = barLeft + barW * peak;
      g.fill_rounded_rect({px - 1, yi, px + 1, yi + 10}, 0, kText);
    }
    // The number is the held peak, not the moving level, so it agrees with the thin mark on the
    // bar.
    const std::string readout = quiet ? std::string(kMinusSign) + "inf" : dbText(meterDb[2 + i]);
    g.text("geist-mono-600", 14.82f, kSecondary, readout, {barEnd + 4, yi - 4, x + width, yi + 14}, Align::kRight);
    if (quiet) g.fill_rounded_rect({barLeft, yi, barLeft + 32, yi + 10}, 0, kWhite(60));
  }
  if (withScale) {
    constexpr float kTicks[] = {-60, -30, -18, -10, -6, 0};
    for (size_t i = 0; i < std::size(kTicks); ++i) {
      const float tx = barLeft + barW * meterPosition(kTicks[i]);
      g.line(tx, y + 36, tx, y + 39, kRing, 1);
      const std::string label =
          i + 1 == std::size(kTicks) ? "0 dB" : std::string(kMinusSign) + formatText("%.0f", -kTicks[i]);
      const float lw = g.text_width("geist-mono-500", 14.82f, label);
      // The first label starts at its tick and the last ends at its tick, so neither sticks out
      // past the bar; the others are centred.
      const float left = i == 0 ? tx : i + 1 == std::size(kTicks) ? tx - lw : tx - lw / 2;
      g.text("geist-mono-500", 14.82f, kMuted, label, {left, y + 40, left + lw, y + 58}, Align::kLeft);
    }
  }
  return barEnd + 4;
}

// Gives one name per user, in the order of the peer list. A user connected twice is listed once,
// and the user's own other connections are left out along with this one.
std::vector<std::string> HRoot::otherMembers(bool leaveOutHost) const {
  const ClientState& c = status.client;
  std::vector<std::string> names;
  std::set<uint64_t> listed;
  for (const RelayPeer& p : c.peers) {
    if (p.peer == c.myPeer) continue;
    if (p.uid == c.myUid || listed.contains(p.uid)) continue;
    // A `hostUid` of 0 counts as no known host, so nobody is left out then.
    if (leaveOutHost && c.hostUid != 0 && p.uid == c.hostUid) continue;
    listed.insert(p.uid);
    names.push_back(p.name.empty() ? "Someone" : p.name);
  }
  return names;
}

// 3 gives "3 of 10" and 10 gives "10 of 10", but 12 gives just "12", since "12 of 10" would make
// no sense.
std::string peopleOfLimit(int64_t members) {
  constexpr int64_t kSessionLimit = 10;
  if (members > kSessionLimit) return std::to_string(members);
  return std::to_string(members) + " of " + std::to_string(kSessionLimit);
}

// Prefers the name in the current status, then the remembered one, so the result is never empty.
std::string HRoot::hostDisplayName() const {
  if (!status.client.hostName.empty()) return status.client.hostName;
  if (!lastHostName.empty()) return lastHostName;
  return "The host";
}

// Matches part of the label, so extra details around the codec name do no harm. A label without
// either name is shown unchanged.
std::string HRoot::codecInWords() const {
  const std::string& label = status.codecLabel;
  if (label.find("FLAC") != std::string::npos) return "Lossless FLAC";
  if (label.find("PCM") != std::string::npos) return "Lossless PCM";
  if (!label.empty()) return label;
  return "Audio";
}

}  // namespace hv::plugin::hui
