/*
 * Prepares the editor's scaling, resizing, hover, tooltips and fonts, then attaches a root view
 * that covers it all.
 */
#include "plugin/ui/root_view.h"

namespace hv::plugin::hui {

HRoot& layOutEditor(gui::Editor& ui, PluginPort& plugin) {
  ui.set_scale_constraints(1.0f, 2.0f);
  ui.attach_corner_resizer(gui::CornerResizerStyle{{0, 0, 0, 10}, {255, 255, 255, 50}, {255, 255, 255, 110}, 14});
  ui.enable_mouse_over(true);
  ui.enable_tooltips(true);
  // The result is dropped, so the loop goes on to the next font whatever load_font reports.
  for (const auto& [id, bytes] : editorFonts()) (void)ui.load_font(id, bytes);
  ui.set_overlay_style(gui::OverlayStyle{.font = "geist-400"});
  auto root = std::make_unique<HRoot>(Rect{0, 0, static_cast<float>(ui.width()), static_cast<float>(ui.height())},
                                      plugin, ui.fonts());
  // Ownership moves to the editor; callers get a plain reference.
  return static_cast<HRoot&>(ui.attach_control(std::move(root)));
}

}  // namespace hv::plugin::hui
