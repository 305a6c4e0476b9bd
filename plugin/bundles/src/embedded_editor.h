// The plug-in's editor embedded in a host's X11 window, as both layers show
// it: the kit's editor, made and laid out by the plug-in's hooks when the
// host asks for a view, and its window inside the host's parent once the
// host gives one. The host drives it on its main thread, the thread of the
// plug-in's idle calls: a frame tick every kFrameMs from its timer, and a
// read whenever its descriptor watch finds fd() readable.
//
// Threads: [main] only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/plugin_gui/editor.h"
#include "platform/plugin_gui_x11/x11_editor_window.h"
#include "platform/plugin_kit/plugin.h"

namespace hv::plugin {

inline constexpr uint32_t kFrameMs = 16;

class EmbeddedEditor {
 public:
  // Opens the plug-in's editor (closing one it had open); null when it has none.
  static std::unique_ptr<EmbeddedEditor> open(kit::Plugin& plugin);
  // The window goes first, then the editor (the plug-in's OnUIClose).
  ~EmbeddedEditor();
  EmbeddedEditor(const EmbeddedEditor&) = delete;
  EmbeddedEditor& operator=(const EmbeddedEditor&) = delete;

  // Makes the editor's window inside the host's window `parent`, replacing
  // one it had; false when the window cannot be made. `request_resize`
  // carries the editor's own resize requests (the corner) to the host: true
  // when the host agreed to that many pixels.
  bool attach(uint32_t parent, std::function<bool(int width, int height)> request_resize);
  void detach() { window_.reset(); }
  bool attached() const { return window_ != nullptr; }
  void set_visible(bool visible);

  void on_frame_tick();
  void on_readable();
  int fd() const { return window_ ? window_->fd() : -1; }

  gui::PixelSize size() const { return editor_.pixel_size(); }
  // Whether the editor's scale can change at all.
  bool can_resize() const;
  // The size nearest to one the host offers that the editor can take.
  gui::PixelSize adjust_size(int width, int height) const { return editor_.adjust_size(width, height); }
  // A size the host gave: taken as adjusted; the size taken.
  gui::PixelSize set_size(int width, int height);

 private:
  EmbeddedEditor(kit::Plugin& plugin, gui::Editor& editor) : plugin_(plugin), editor_(editor) {}

  kit::Plugin& plugin_;
  gui::Editor& editor_;
  std::unique_ptr<gui::X11EditorWindow> window_;
};

}  // namespace hv::plugin
