/*
 * Passes host calls to the window while one is attached; without one, ticks and sizes go straight
 * to the editor, and visibility and reads do nothing. The editor is borrowed from the plug-in,
 * which must outlive this object.
 */
#include "plugin/bundles/src/embedded_editor.h"

#include <limits>
#include <utility>

namespace hv::plugin {

std::unique_ptr<EmbeddedEditor> EmbeddedEditor::open(kit::Plugin& plugin) {
  gui::Editor* editor = plugin.open_editor();
  if (editor == nullptr) return nullptr;
  return std::unique_ptr<EmbeddedEditor>(new EmbeddedEditor(plugin, *editor));
}

EmbeddedEditor::~EmbeddedEditor() {
  window_.reset();
  // Another open may already have replaced this editor; closing then would take down the newer
  // one.
  if (plugin_.graphics() == &editor_) plugin_.close_editor();
}

bool EmbeddedEditor::attach(uint32_t parent, std::function<bool(int, int)> request_resize) {
  // Dropped before the new one opens, so a failure leaves no window attached.
  window_.reset();
  gui::X11WindowOptions options;
  options.request_resize = std::move(request_resize);
  auto window = gui::X11EditorWindow::open(editor_, parent, std::move(options));
  if (!window) return false;
  window_ = std::move(*window);
  window_->on_frame_tick();  // the first frame at once, not a tick later
  return true;
}

void EmbeddedEditor::set_visible(bool visible) {
  if (window_) window_->set_visible(visible);
}

void EmbeddedEditor::on_frame_tick() {
  if (window_) {
    window_->on_frame_tick();
  } else {
    (void)editor_.frame();  // drawn offscreen until the host gives a window
  }
}

void EmbeddedEditor::on_readable() {
  if (window_) window_->on_readable();
}

bool EmbeddedEditor::can_resize() const {
  // Offers two extremes: if both adjust to, say, 800x600, the size is fixed. A quarter of int's
  // maximum leaves headroom for arithmetic.
  constexpr int kHuge = std::numeric_limits<int>::max() / 4;
  return editor_.adjust_size(1, 1) != editor_.adjust_size(kHuge, kHuge);
}

gui::PixelSize EmbeddedEditor::set_size(int width, int height) {
  if (window_) return window_->set_host_size(width, height);
  return editor_.host_resized(width, height);
}

}  // namespace hv::plugin
