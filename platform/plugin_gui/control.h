// A control of the editor: a rectangle in layout space that draws itself and
// takes the mouse, wheel, menu and text-entry input the editor routes to it.
// Handlers get layout coordinates. The editor owns its controls. [main] only.
#pragma once

#include <string>
#include <string_view>

#include "platform/plugin_gui/canvas.h"

namespace hv::gui {

class Editor;
class PopupMenu;

class Control {
 public:
  explicit Control(const Rect& rect) : rect_(rect) {}
  virtual ~Control() = default;
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  virtual void Draw(Canvas& canvas) = 0;
  virtual void OnMouseDown(float /*x*/, float /*y*/) {}
  // A release after a press, a drag or a double click on this control.
  virtual void OnMouseUp(float /*x*/, float /*y*/) {}
  virtual void OnMouseDrag(float /*x*/, float /*y*/, float /*dx*/, float /*dy*/) {}
  // The second press of a double click, in place of its OnMouseDown.
  virtual void OnMouseDblClick(float /*x*/, float /*y*/) {}
  // `d` is +1 for a notch away from the user, -1 towards.
  virtual void OnMouseWheel(float /*x*/, float /*y*/, float /*d*/) {}
  virtual void OnMouseOver(float /*x*/, float /*y*/) {}
  virtual void OnMouseOut() {}
  // The item chosen in a menu this control opened; -1 when it was dismissed.
  virtual void OnPopupMenuSelection(PopupMenu* /*menu*/, int /*index*/) {}
  // The text of an entry this control opened, when it completes (not when cancelled).
  virtual void OnTextEntryCompletion(std::string_view /*text*/) {}

  const Rect& GetRect() const { return rect_; }
  void SetRect(const Rect& rect) { rect_ = rect; }
  // Asks for a redraw at the next frame.
  void SetDirty() { dirty_ = true; }
  bool IsDirty() const { return dirty_; }
  void SetTooltip(std::string_view text) { tooltip_ = std::string(text); }
  const std::string& GetTooltip() const { return tooltip_; }
  // The editor the control is attached to; null before.
  Editor* GetUI() const { return editor_; }

 private:
  friend class Editor;
  Rect rect_;
  bool dirty_ = true;
  std::string tooltip_;
  Editor* editor_ = nullptr;
};

}  // namespace hv::gui
