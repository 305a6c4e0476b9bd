// Mouse, wheel, tooltip, text-entry and menu input of the root view. The
// regions are those of the last drawn frame; an action runs from a copy of
// its region, since an action that resizes or redraws rebuilds `hits`.
#include <algorithm>

#include "base/utf8.h"
#include "plugin/ui/root_view.h"

namespace hv::plugin::hui {

// Hashes the text with 64-bit FNV-1a. Setting the lowest bit keeps the result from being 0, which
// pressedId and hoverId use for no region; the value for empty text is odd already.
uint64_t hitId(std::string_view identifier) {
  constexpr uint64_t kBasis = 0xcbf29ce484222325ull, kPrime = 0x100000001b3ull;
  if (identifier.empty()) return kBasis;
  uint64_t h = kBasis;
  for (char c : identifier) {
    h ^= static_cast<uint8_t>(c);
    h *= kPrime;
  }
  return h | 1;
}

// Drag and double-click actions have no parameter here; a caller sets them on the returned region.
HitRegion& HRoot::addHitRegion(const Rect& rect, uint64_t id, std::function<void()> onClick,
                               std::string_view tooltip) {
  HitRegion& r = hits.emplace_back();
  r.rect = rect;
  r.id = id;
  r.inPage = inPage;
  r.onClick = std::move(onClick);
  r.tooltip = std::string(tooltip);
  return r;
}

// Searches from the newest region back, so what was drawn last wins. The returned y is in the
// region's own coordinates: with an offset of 100, a press at y 200 on a page region comes back as
// 300.
std::pair<HitRegion*, float> HRoot::hitTest(float x, float y) {
  // Page regions count only inside the visible page, since their rectangles also exist for content
  // scrolled out of sight.
  const bool pageBand = screen == 0 ? (y >= 132 && y <= 712) : (screen >= 1 && screen <= 3 && y >= 56);
  const float offset = screen >= 0 && screen < 4 ? scrollOffset[static_cast<size_t>(screen)] : 0;
  for (auto it = hits.rbegin(); it != hits.rend(); ++it) {
    if (it->inPage && !pageBand) continue;
    const float yy = it->inPage ? y + offset : y;
    if (!it->rect.empty() && it->rect.contains(x, yy)) return {&*it, yy};
  }
  return {nullptr, y};
}

// The drag action already runs on the press, so a control takes the pressed position at once.
void HRoot::OnMouseDown(float x, float y) {
  pressedId = 0;
  if (auto [hit, yy] = hitTest(x, y); hit) {
    pressedId = hit->id;
    if (hit->onDrag) {
      const auto drag = hit->onDrag;
      drag(x, yy);
    }
  }
  SetDirty();
}

// Goes by the pressed id and not by what is under the pointer, so a drag continues outside the
// control's rectangle.
void HRoot::OnMouseDrag(float x, float y, float, float) {
  const float offset = screen >= 0 && screen < 4 ? scrollOffset[static_cast<size_t>(screen)] : 0;
  for (const HitRegion& r : hits) {
    if (r.id == pressedId && r.onDrag) {
      const auto drag = r.onDrag;
      drag(x, r.inPage ? y + offset : y);
      break;
    }
  }
  SetDirty();
}

void HRoot::OnMouseUp(float x, float y) {
  // Cleared before the click runs. The click needs press and release on the same id, so sliding
  // off a control cancels it.
  const uint64_t pressed = std::exchange(pressedId, 0);
  if (auto [hit, yy] = hitTest(x, y); hit && hit->id == pressed && hit->onClick) {
    const auto click = hit->onClick;
    click();
  }
  SetDirty();
}

void HRoot::OnMouseDblClick(float x, float y) {
  // The band rule of press and release holds here too: a double click on a
  // header must not reach a page control scrolled under it.
  if (auto [hit, yy] = hitTest(x, y); hit && hit->onDoubleClick) {
    const auto twice = hit->onDoubleClick;
    twice();
  }
  SetDirty();
}

void HRoot::OnMouseOver(float x, float y) {
  auto [hit, yy] = hitTest(x, y);
  const uint64_t id = hit ? hit->id : 0;
  if (id != hoverId) {
    hoverId = id;
    SetTooltip(hit ? std::string_view(hit->tooltip) : std::string_view{});
  }
  SetDirty();
}

void HRoot::OnMouseOut() {
  hoverId = 0;
  SetDirty();
}

void HRoot::OnMouseWheel(float, float, float d) {
  if (screen >= 0 && screen < 4) {
    const auto s = static_cast<size_t>(screen);
    const float most = std::max(0.0f, contentHeight[s] - viewHeight[s]);
    // A positive `d` scrolls towards the top, 40 per unit. With content 1000 and view 704 the
    // offset stays within 0 to 296.
    scrollOffset[s] = std::clamp(scrollOffset[s] - 40 * d, 0.0f, most);
  }
  SetDirty();
}

void HRoot::openTextEntry(TextTarget target, const Rect& rect, const gui::TextEntryStyle& style,
                          std::string_view text, size_t maxChars) {
  // The completion call does not say which field it belongs to, so the target is stored before the
  // entry opens.
  textTarget = target;
  if (gui::Editor* ui = GetUI()) ui->create_text_entry(*this, rect, style, text, maxChars);
}

void HRoot::OnTextEntryCompletion(std::string_view text) {
  switch (textTarget) {
    case kTextHelpSearch:
      helpQuery = std::string(utf8_truncate_bytes(text, 80));
      // An open article would outrank the results in drawHelp, so both indexes are reset.
      helpCategory = -1;
      helpEntry = -1;
      scrollOffset[3] = 0;
      break;
    case kTextReserveMs:
      // Text that yields no value leaves the parameter as it was.
      if (const auto ms = readReserveMs(text)) plugin.setParamFromUi(PluginPort::kBuffer, *ms);
      break;
    case kTextStreamDb:
      if (const auto db = readStreamDb(text)) plugin.setParamFromUi(PluginPort::kStreamLevel, *db);
      break;
    case kTextNone:
      break;
  }
  textTarget = kTextNone;
  SetDirty();
}

void HRoot::OnPopupMenuSelection(gui::PopupMenu* chosen, int index) {
  if (chosen == &menu && index >= 0 && static_cast<size_t>(index) < menuItems.size()) {
    plugin.selectOutputDevice(menuItems[static_cast<size_t>(index)]);
  }
  SetDirty();
}

}  // namespace hv::plugin::hui
