// The editor: a surface of layout size (560 x 760 for the plug-in) at a scale,
// its controls, and the services they use: scale constraints and resizing,
// the corner resizer, mouse-over and tooltips, text entry, pop-up menus,
// the clipboard and opening addresses. A back end (the X11 window or the
// headless one) feeds it input in window pixels and shows its frames.
//
// Threads: [main] only, the host's editor thread: input, frames and the
// controls' handlers all run there. Time comes from the injected Clock.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "platform/plugin_gui/control.h"
#include "platform/plugin_gui/src/editor_platform.h"
#include "platform/plugin_gui/font_set.h"
#include "platform/plugin_gui/offscreen_surface.h"
#include "platform/plugin_gui/popup_menu.h"
#include "platform/plugin_gui/src/text_edit.h"

namespace hv::gui {

struct CornerResizerStyle {
  Color normal{0, 0, 0, 10};
  Color over{255, 255, 255, 50};
  Color drag{255, 255, 255, 110};
  float size = 14;  // layout units
};

struct TextEntryStyle {
  std::string font;
  float size = 14;
  Color text{0xEC, 0xED, 0xEF};
  Color background{0x17, 0x18, 0x1C};
  Align align = Align::kLeft;
};

// The look of the kit's own overlays (menus, tooltips).
struct OverlayStyle {
  std::string font;  // empty: the first font loaded
  float size = 14.82f;
  Color text{0xEC, 0xED, 0xEF};
  Color disabled{0x64, 0x69, 0x73};
  Color background{0x17, 0x18, 0x1C};
  Color hover{0x1C, 0x1D, 0x21};
  Color border{0x24, 0x26, 0x2B};
};

enum class Key { kBackspace, kDelete, kHome, kEnd, kLeft, kRight, kEnter, kEscape };

struct PixelSize {
  int width = 0;
  int height = 0;
  bool operator==(const PixelSize&) const = default;
};

class Editor {
 public:
  static constexpr Clock::Duration kDoubleClickTime = std::chrono::milliseconds(400);
  static constexpr float kDoubleClickDistance = 4;  // pixels, each axis
  static constexpr Clock::Duration kTooltipDelay = std::chrono::milliseconds(500);

  Editor(int width, int height, float scale, const Clock& clock);
  ~Editor();
  Editor(const Editor&) = delete;
  Editor& operator=(const Editor&) = delete;

  // The window the editor shows in; null detaches (requests then fail).
  void set_platform(EditorPlatform* platform) { platform_ = platform; }
  bool has_platform() const { return platform_ != nullptr; }

  // Set-up, as a layout hook does it.
  void set_scale_constraints(float min_scale, float max_scale);
  void attach_corner_resizer(const CornerResizerStyle& style);
  void enable_mouse_over(bool on) { mouse_over_ = on; }
  void enable_tooltips(bool on);
  void set_overlay_style(const OverlayStyle& style) { overlay_ = style; }
  [[nodiscard]] Status<FontError> load_font(std::string_view id, std::span<const uint8_t> bytes);
  // Takes the control and returns it; drawn in the order attached, the last on top.
  Control& attach_control(std::unique_ptr<Control> control);

  // Services for controls.
  // Opens a text entry over `rect` for `owner`, replacing one already open
  // (which completes). `max_chars` 0 means no limit.
  void create_text_entry(Control& owner, const Rect& rect, const TextEntryStyle& style, std::string_view initial,
                         size_t max_chars);
  // Shows `menu` below `anchor` (copied; the caller keeps its PopupMenu for
  // the identity handed back in OnPopupMenuSelection).
  void create_popup_menu(Control& owner, PopupMenu& menu, const Rect& anchor);
  void set_clipboard(std::string_view text);
  std::optional<std::string> clipboard();
  // Only "https://" addresses without control characters or spaces are opened.
  bool open_url(std::string_view url);
  // Asks the host for the layout size at `scale` (clamped to the
  // constraints); true when granted and taken.
  bool resize_to_scale(float scale);

  // The host's side: the nearest size it may give the editor (aspect kept,
  // scale within the constraints), and a size it gave (adjusted as above).
  PixelSize adjust_size(int pixel_width, int pixel_height) const;
  PixelSize host_resized(int pixel_width, int pixel_height);

  // Input from the back end, in window pixels.
  void mouse_down(float px, float py);
  void mouse_up(float px, float py);
  void mouse_move(float px, float py);
  void mouse_wheel(float px, float py, float d);
  void mouse_leave();
  // Keys and typed text reach only an open entry; false when not taken.
  bool key(Key key);
  bool text_input(std::string_view utf8);

  // Draws the frame when something is dirty or a timed overlay changed;
  // true when it drew. Called on every frame tick.
  bool frame();
  void invalidate() { redraw_ = true; }
  const OffscreenSurface& surface() const { return *surface_; }

  float scale() const { return scale_; }
  int width() const { return width_; }
  int height() const { return height_; }
  PixelSize pixel_size() const { return {surface_->pixel_width(), surface_->pixel_height()}; }
  const FontSet& fonts() const { return fonts_; }
  bool text_entry_open() const { return entry_.has_value(); }
  const TextEdit* text_entry() const { return entry_ ? &entry_->edit : nullptr; }
  bool menu_open() const { return menu_.has_value(); }
  // The tooltip text shown now; empty when none.
  const std::string& shown_tooltip() const { return tooltip_shown_; }

 private:
  struct Entry {
    Control* owner;
    Rect rect;
    TextEntryStyle style;
    TextEdit edit;
  };
  struct Menu {
    Control* owner;
    PopupMenu* identity;
    std::vector<PopupMenu::Item> items;
    Rect rect;
    int hovered = -1;
  };
  enum class Corner { kNone, kOver, kDrag };

  Control* control_at(float x, float y) const;
  Rect corner_rect() const;
  float item_height() const;
  int menu_item_at(float x, float y) const;
  void close_entry(bool complete);
  void close_menu(int index);
  void set_scale(float scale);
  void draw(Canvas& c);
  std::string_view overlay_font() const;

  const Clock& clock_;
  EditorPlatform* platform_ = nullptr;
  const int width_;
  const int height_;
  float scale_;
  float min_scale_;
  float max_scale_;
  FontSet fonts_;
  std::vector<std::string> font_ids_;
  std::unique_ptr<OffscreenSurface> surface_;
  std::vector<std::unique_ptr<Control>> controls_;
  OverlayStyle overlay_;
  std::optional<CornerResizerStyle> corner_style_;
  Corner corner_ = Corner::kNone;
  bool mouse_over_ = false;
  bool tooltips_ = false;
  bool redraw_ = true;

  // Pointer state, in layout units unless named px.
  Control* pressed_ = nullptr;
  Control* hovered_ = nullptr;
  float last_x_ = 0, last_y_ = 0;
  std::optional<Clock::TimePoint> last_press_at_;
  float last_press_px_ = 0, last_press_py_ = 0;
  Clock::TimePoint rest_since_{};
  bool pointer_inside_ = false;
  std::string tooltip_shown_;
  float tooltip_x_ = 0, tooltip_y_ = 0;

  std::optional<Entry> entry_;
  std::optional<Menu> menu_;
};

}  // namespace hv::gui
