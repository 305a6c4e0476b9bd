/*
 * Turns pointer and key events into calls on controls, and paints the controls and their overlays
 * into an offscreen surface. Events arrive in window pixels and are divided by scale_ to reach the
 * units controls are laid out in. They mostly change state and set redraw_; frame() then decides
 * whether to draw. An open menu, an open text entry and the resize corner see a press before the
 * controls do. At most one menu and one entry are open at a time. Whatever needs the window goes
 * through platform_, which may be null.
 */
#include "platform/plugin_gui/editor.h"

#include <algorithm>
#include <cmath>

namespace hv::gui {
namespace {

constexpr float kMenuPad = 12;
constexpr float kTooltipPad = 6;

}  // namespace

// Both scale limits start at the initial scale, so adjust_size() answers with the same size for
// any request until set_scale_constraints() widens them.
Editor::Editor(int width, int height, float scale, const Clock& clock)
    : clock_(clock),
      width_(width),
      height_(height),
      scale_(scale),
      min_scale_(scale),
      max_scale_(scale),
      surface_(std::make_unique<OffscreenSurface>(width, height, scale, fonts_)) {}

// An entry still open is dropped without a call to its owner; only the key focus is given back.
Editor::~Editor() {
  if (entry_ && platform_ != nullptr) platform_->set_key_focus(false);
}

// Takes the limits in either order, because std::clamp needs the lower one first. The current
// scale stays as it is, even outside the new range.
void Editor::set_scale_constraints(float min_scale, float max_scale) {
  min_scale_ = std::min(min_scale, max_scale);
  max_scale_ = std::max(min_scale, max_scale);
}

void Editor::attach_corner_resizer(const CornerResizerStyle& style) {
  corner_style_ = style;
  redraw_ = true;
}

void Editor::enable_tooltips(bool on) {
  tooltips_ = on;
  if (on) mouse_over_ = true;  // tooltips follow the hovered control
}

Status<FontError> Editor::load_font(std::string_view id, std::span<const uint8_t> bytes) {
  auto st = fonts_.load(id, bytes);
  if (st) font_ids_.emplace_back(id);
  return st;
}

// The editor owns the control. The returned reference survives growth of controls_, since only the
// pointers in the vector move.
Control& Editor::attach_control(std::unique_ptr<Control> control) {
  control->editor_ = this;
  control->SetDirty();
  controls_.push_back(std::move(control));
  return *controls_.back();
}

// Without a font in the overlay style, the first font that loaded is used. The view points into
// members and holds only until they change.
std::string_view Editor::overlay_font() const {
  if (!overlay_.font.empty()) return overlay_.font;
  return font_ids_.empty() ? std::string_view() : std::string_view(font_ids_.front());
}

// ---- services

void Editor::create_text_entry(Control& owner, const Rect& rect, const TextEntryStyle& style,
                               std::string_view initial, size_t max_chars) {
  if (entry_) close_entry(true);
  entry_.emplace(Entry{&owner, rect, style, TextEdit(initial, max_chars)});
  if (platform_ != nullptr) platform_->set_key_focus(true);
  redraw_ = true;
}

// The entry is moved out and reset before its owner is called, so the callback finds none open and
// may create another. With complete false the text is dropped and the owner hears nothing.
void Editor::close_entry(bool complete) {
  if (!entry_) return;
  Entry closed = std::move(*entry_);
  entry_.reset();
  if (platform_ != nullptr) platform_->set_key_focus(false);
  redraw_ = true;
  if (complete) closed.owner->OnTextEntryCompletion(closed.edit.text());
}

// A size of 12 gives 22.8, rounded to rows of 23.
float Editor::item_height() const { return std::round(overlay_.size * 1.9f); }

void Editor::create_popup_menu(Control& owner, PopupMenu& menu, const Rect& anchor) {
  // The owner of the earlier menu is told -1, for no choice, before the new menu is set up.
  if (menu_) close_menu(-1);
  float w = anchor.width();
  for (const auto& item : menu.items()) {
    // advance() measures at size 1, hence the factor. The menu is as wide as its widest padded
    // item, but no narrower than the anchor.
    w = std::max(w, fonts_.advance(overlay_font(), item.text) * overlay_.size + 2 * kMenuPad);
  }
  const float h = item_height() * static_cast<float>(menu.num_items());
  // Below the anchor when it fits, else above it; always inside the surface.
  float top = anchor.bottom;
  // In a surface 300 high, four rows of 23 under an anchor from 270 to 290 would end at 382, so
  // the menu opens at 270 - 92 = 178.
  if (top + h > height_) top = std::max(0.0f, anchor.top - h);
  // The upper bound is kept at 0 or more, as std::clamp needs; a menu wider than the surface
  // starts at its left edge.
  const float left = std::clamp(anchor.left, 0.0f, std::max(0.0f, width_ - w));
  menu_.emplace(Menu{&owner, &menu, menu.items(), {left, top, left + w, top + h}});
  redraw_ = true;
}

// The owner is called for a dismissal too, with -1. As in close_entry(), the menu is gone before
// the callback runs, so the callback may open a new one.
void Editor::close_menu(int index) {
  if (!menu_) return;
  Menu closed = std::move(*menu_);
  menu_.reset();
  redraw_ = true;
  closed.owner->OnPopupMenuSelection(closed.identity, index);
}

// With the top at 100 and rows of 23, y = 150 gives 50 / 23, so row 2. Disabled rows are returned
// as well, and the caller must check them. The range test catches a quotient that reaches the row
// count at the bottom edge.
int Editor::menu_item_at(float x, float y) const {
  if (!menu_ || !menu_->rect.contains(x, y)) return -1;
  const int i = static_cast<int>((y - menu_->rect.top) / item_height());
  return i >= 0 && i < static_cast<int>(menu_->items.size()) ? i : -1;
}

void Editor::set_clipboard(std::string_view text) {
  if (platform_ != nullptr) platform_->set_clipboard(text);
}

std::optional<std::string> Editor::clipboard() {
  if (platform_ == nullptr) return std::nullopt;
  return platform_->clipboard();
}

bool Editor::open_url(std::string_view url) {
  // The prefix is 8 characters long, so an address that is nothing else is refused.
  if (!url.starts_with("https://") || url.size() == 8) return false;
  for (char c : url) {
    // Refuses spaces, control characters and DEL. Without the cast, UTF-8 bytes from 0x80 up would
    // be negative where char is signed and would be refused too.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  }
  return platform_ != nullptr && platform_->open_url(url);
}

// ---- size

PixelSize Editor::adjust_size(int pixel_width, int pixel_height) const {
  // The smaller ratio lets the whole editor fit. At 400 by 300 with limits 1 and 3, a request for
  // 1000 by 600 gives min(2.5, 2) = 2, so 800 by 600. At the lower limit the answer can be larger
  // than the request.
  const float s = std::clamp(std::min(static_cast<float>(pixel_width) / static_cast<float>(width_),
                                      static_cast<float>(pixel_height) / static_cast<float>(height_)),
                             min_scale_, max_scale_);
  return {static_cast<int>(std::lround(width_ * s)), static_cast<int>(std::lround(height_ * s))};
}

// A surface has a fixed pixel size, so a new scale needs a new one. Pixel pointers taken from the
// old surface end here.
void Editor::set_scale(float scale) {
  if (scale == scale_) return;
  scale_ = scale;
  surface_ = std::make_unique<OffscreenSurface>(width_, height_, scale, fonts_);
  redraw_ = true;
}

PixelSize Editor::host_resized(int pixel_width, int pixel_height) {
  const PixelSize size = adjust_size(pixel_width, pixel_height);
  // The scale is taken back from the rounded width, not from the request, so it belongs to the
  // size returned to the host.
  set_scale(static_cast<float>(size.width) / static_cast<float>(width_));
  return size;
}

// True means the editor is at the wanted scale after clamping, also when it already was and the
// host was not asked. On a refusal nothing has changed, because the scale is set only after
// consent.
bool Editor::resize_to_scale(float scale) {
  const float s = std::clamp(scale, min_scale_, max_scale_);
  if (std::abs(s - scale_) < 1e-4f) return true;
  const int w = static_cast<int>(std::lround(width_ * s)), h = static_cast<int>(std::lround(height_ * s));
  if (platform_ == nullptr || !platform_->request_resize(w, h)) return false;
  set_scale(s);
  return true;
}

// ---- input

Control* Editor::control_at(float x, float y) const {
  // Runs against the drawing order, so the topmost of overlapping controls is found first.
  for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
    if ((*it)->GetRect().contains(x, y)) return it->get();
  }
  return nullptr;
}

// Without a style this is an empty rectangle at the bottom right.
Rect Editor::corner_rect() const {
  const float size = corner_style_ ? corner_style_->size : 0;
  return {width_ - size, height_ - size, static_cast<float>(width_), static_cast<float>(height_)};
}

// Hit tests use scaled positions, but the double-click distance is measured in window pixels, so
// it does not grow with the scale.
void Editor::mouse_down(float px, float py) {
  const float x = px / scale_, y = py / scale_;
  last_x_ = x, last_y_ = y;
  tooltip_shown_.clear();
  if (menu_) {
    // A press on an enabled item chooses it, outside the menu dismisses it;
    // a disabled item keeps the menu open. The press goes no further.
    if (!menu_->rect.contains(x, y)) {
      close_menu(-1);
    } else if (const int i = menu_item_at(x, y); i >= 0 && menu_->items[static_cast<size_t>(i)].enabled) {
      close_menu(i);
    }
    // Forgets the press made before the menu opened, so the next one cannot pair with it as a
    // double click.
    last_press_at_.reset();
    return;
  }
  if (entry_) {
    if (entry_->rect.contains(x, y)) return;  // the caret stays where typing left it
    close_entry(true);                        // a click elsewhere completes, then acts
  }
  if (corner_style_ && corner_rect().contains(x, y)) {
    corner_ = Corner::kDrag;
    redraw_ = true;
    last_press_at_.reset();
    return;
  }
  const Clock::TimePoint now = clock_.now();
  const bool double_click = last_press_at_ && now - *last_press_at_ <= kDoubleClickTime &&
                            std::abs(px - last_press_px_) <= kDoubleClickDistance &&
                            std::abs(py - last_press_py_) <= kDoubleClickDistance;
  // Remembered until mouse_up(), so drags and the release reach this control wherever the pointer
  // goes. A double click sets it too, so OnMouseUp follows OnMouseDblClick.
  pressed_ = control_at(x, y);
  if (double_click) {
    last_press_at_.reset();  // a third press starts over
    if (pressed_ != nullptr) pressed_->OnMouseDblClick(x, y);
    return;
  }
  last_press_at_ = now;
  last_press_px_ = px, last_press_py_ = py;
  if (pressed_ != nullptr) pressed_->OnMouseDown(x, y);
}

void Editor::mouse_up(float px, float py) {
  const float x = px / scale_, y = py / scale_;
  last_x_ = x, last_y_ = y;
  if (corner_ == Corner::kDrag) {
    corner_ = corner_rect().contains(x, y) ? Corner::kOver : Corner::kNone;
    redraw_ = true;
    return;
  }
  // Cleared before the call, so the callback runs with no control held.
  Control* pressed = std::exchange(pressed_, nullptr);
  if (pressed != nullptr) pressed->OnMouseUp(x, y);
}

void Editor::mouse_move(float px, float py) {
  const float x = px / scale_, y = py / scale_;
  const float dx = x - last_x_, dy = y - last_y_;
  last_x_ = x, last_y_ = y;
  pointer_inside_ = true;
  // Each move restarts the rest time that frame() compares with kTooltipDelay.
  rest_since_ = clock_.now();
  if (!tooltip_shown_.empty()) {
    tooltip_shown_.clear();
    redraw_ = true;
  }
  if (corner_ == Corner::kDrag) {
    // The corner follows the pointer: the scale whose size reaches it, in
    // window pixels, which the corner's own resizing does not move.
    resize_to_scale(std::max(px / static_cast<float>(width_), py / static_cast<float>(height_)));
    return;
  }
  // While a control is held, menu and hover handling wait.
  if (pressed_ != nullptr) {
    pressed_->OnMouseDrag(x, y, dx, dy);
    return;
  }
  if (menu_) {
    const int i = menu_item_at(x, y);
    if (i != menu_->hovered) {
      menu_->hovered = i;
      redraw_ = true;
    }
    return;
  }
  if (corner_style_) {
    const Corner c = corner_rect().contains(x, y) ? Corner::kOver : Corner::kNone;
    if (c != corner_) {
      corner_ = c;
      redraw_ = true;
    }
  }
  if (!mouse_over_) return;
  Control* now_over = control_at(x, y);
  // The control being left is told before the new one. OnMouseOver comes with each move over a
  // control, not just on entry.
  if (now_over != hovered_ && hovered_ != nullptr) hovered_->OnMouseOut();
  hovered_ = now_over;
  if (hovered_ != nullptr) hovered_->OnMouseOver(x, y);
}

void Editor::mouse_wheel(float px, float py, float d) {
  if (menu_ || entry_) return;
  if (Control* c = control_at(px / scale_, py / scale_)) c->OnMouseWheel(px / scale_, py / scale_, d);
}

void Editor::mouse_leave() {
  pointer_inside_ = false;
  if (hovered_ != nullptr) std::exchange(hovered_, nullptr)->OnMouseOut();
  // A drag in progress survives the pointer leaving, and so does a held control.
  if (corner_ == Corner::kOver) corner_ = Corner::kNone;
  if (!tooltip_shown_.empty()) tooltip_shown_.clear();
  redraw_ = true;
}

bool Editor::key(Key key) {
  if (!entry_) return false;
  TextEdit& e = entry_->edit;
  switch (key) {
    case Key::kBackspace: e.backspace(); break;
    case Key::kDelete: e.erase_forward(); break;
    case Key::kHome: e.home(); break;
    case Key::kEnd: e.end(); break;
    case Key::kLeft: e.left(); break;
    case Key::kRight: e.right(); break;
    // Returns at once, because closing destroys the entry that e refers to.
    case Key::kEnter: close_entry(true); return true;
    case Key::kEscape: close_entry(false); return true;
  }
  redraw_ = true;
  return true;
}

bool Editor::text_input(std::string_view utf8) {
  if (!entry_) return false;
  entry_->edit.insert(utf8);
  redraw_ = true;
  return true;
}

// ---- drawing

bool Editor::frame() {
  // A tooltip appears only from here, so frame() has to be called regularly even when no events
  // arrive. Its position is fixed at the moment it appears.
  if (tooltips_ && tooltip_shown_.empty() && pointer_inside_ && hovered_ != nullptr && pressed_ == nullptr &&
      !menu_ && !hovered_->GetTooltip().empty() && clock_.now() - rest_since_ >= kTooltipDelay) {
    tooltip_shown_ = hovered_->GetTooltip();
    tooltip_x_ = last_x_, tooltip_y_ = last_y_;
    redraw_ = true;
  }
  bool dirty = redraw_;
  // One dirty control redraws everything, as begin_frame() clears the whole surface.
  for (const auto& c : controls_) dirty = dirty || c->IsDirty();
  if (!dirty) return false;
  draw(surface_->begin_frame());
  redraw_ = false;
  for (const auto& c : controls_) c->dirty_ = false;
  return true;
}

// Paints from bottom to top: controls, entry, menu, tooltip, corner.
void Editor::draw(Canvas& c) {
  for (const auto& control : controls_) control->Draw(c);
  const std::string_view font = overlay_font();
  if (entry_) {
    const Entry& e = *entry_;
    c.fill_rounded_rect(e.rect, 0, e.style.background);
    // Keeps the clip to the entry from reaching the overlays drawn later.
    c.save();
    c.clip(e.rect);
    const std::string& text = e.edit.text();
    c.text(e.style.font, e.style.size, e.style.text, text, e.rect, e.style.align);
    const float full = c.text_width(e.style.font, e.style.size, text);
    float start = e.rect.left;
    if (e.style.align == Align::kCenter) start = e.rect.mid_x() - full / 2;
    if (e.style.align == Align::kRight) start = e.rect.right - full;
    // The caret sits after the width of the text before it. Right-aligned at 200 with a full width
    // of 60, the text starts at 140, and 25 of width before the caret puts it at 165.
    const float caret =
        start + c.text_width(e.style.font, e.style.size, std::string_view(text).substr(0, e.edit.caret()));
    c.line(caret, e.rect.mid_y() - e.style.size * 0.6f, caret, e.rect.mid_y() + e.style.size * 0.6f, e.style.text,
           1);
    c.restore();
  }
  if (menu_) {
    const Menu& m = *menu_;
    c.fill_rounded_rect(m.rect, 4, overlay_.background);
    c.stroke_rounded_rect(m.rect, 4, overlay_.border, 1);
    // Must be the height menu_item_at() divides by, or the highlighted row would not be the one
    // chosen.
    const float h = item_height();
    for (size_t i = 0; i < m.items.size(); ++i) {
      const float top = m.rect.top + h * static_cast<float>(i);
      const Rect row{m.rect.left, top, m.rect.right, top + h};
      const bool enabled = m.items[i].enabled;
      if (enabled && static_cast<int>(i) == m.hovered) c.fill_rounded_rect(row, 4, overlay_.hover);
      c.text(font, overlay_.size, enabled ? overlay_.text : overlay_.disabled, m.items[i].text,
             {row.left + kMenuPad, row.top, row.right - kMenuPad, row.bottom}, Align::kLeft);
    }
  }
  if (!tooltip_shown_.empty()) {
    const float w = c.text_width(font, overlay_.size, tooltip_shown_) + 2 * kTooltipPad;
    const float h = item_height();
    const float left = std::clamp(tooltip_x_ + 12, 0.0f, std::max(0.0f, width_ - w));
    // Goes 18 below the pointer if it fits, else 4 above. With y = 270, a height of 23 and a
    // surface of 300, 311 is too low, so the top is 243.
    const float top = tooltip_y_ + 18 + h <= height_ ? tooltip_y_ + 18 : std::max(0.0f, tooltip_y_ - 4 - h);
    const Rect box{left, top, left + w, top + h};
    c.fill_rounded_rect(box, 4, overlay_.border);
    c.text(font, overlay_.size, overlay_.text, tooltip_shown_, box, Align::kCenter);
  }
  if (corner_style_) {
    const Color color = corner_ == Corner::kDrag   ? corner_style_->drag
                        : corner_ == Corner::kOver ? corner_style_->over
                                                   : corner_style_->normal;
    const Rect r = corner_rect();
    // Three grip lines across the corner.
    for (int i = 1; i <= 3; ++i) {
      // A corner of 16 gives diagonals at 4, 8 and 12 from the corner point.
      const float t = r.width() * static_cast<float>(i) / 4;
      c.line(r.right - t, r.bottom - 1, r.right - 1, r.bottom - t, color, 1.5f);
    }
  }
}

}  // namespace hv::gui
