// The editor's window on X11: a child of the host's parent window on the
// editor's own XCB connection (not Xlib, whose error handler is process-wide
// and by default ends the process, here the host's). It shows the editor's
// offscreen frames unchanged, drawn only when dirty or exposed; it reads
// events on each frame tick and whenever the host finds the connection
// readable: button 1 press, drag and release, buttons 4 and 5 as the wheel,
// motion, leave, and keys (with compose) only while a text entry is open,
// the keyboard focus being taken then and handed back to the parent after.
// It serves CLIPBOARD as UTF8_STRING while open, reads it waiting at most
// 250 ms, and opens addresses with xdg-open from an argument vector, as no
// child of the host's, so nothing waits for it.
//
// Threads: [main] only, the host's editor thread; never blocks except for a
// clipboard read.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/plugin_gui/editor.h"

namespace hv::gui {

struct X11WindowOptions {
  std::string display;  // empty: $DISPLAY
  // What opens an address: the program and the arguments before it.
  std::vector<std::string> open_command{"xdg-open"};
  // The host's answer to a resize the editor asks for (pixels); none refuses.
  std::function<bool(int pixel_width, int pixel_height)> request_resize;
};

class X11EditorWindow final : public EditorPlatform {
 public:
  // Creates the window inside `parent` at the editor's pixel size and maps
  // it; the editor must outlive the window. Fails with a short text.
  static Result<std::unique_ptr<X11EditorWindow>, std::string> open(Editor& editor, uint32_t parent,
                                                                    X11WindowOptions options);
  ~X11EditorWindow();
  X11EditorWindow(const X11EditorWindow&) = delete;
  X11EditorWindow& operator=(const X11EditorWindow&) = delete;

  // Every 16 ms from the host's timer: events, then the frame when it changed.
  void on_frame_tick();
  // When the host's descriptor watch finds fd() readable.
  void on_readable();
  int fd() const;
  uint32_t window() const;
  // A size the host gave the window (adjusted by the editor); the size taken.
  PixelSize set_host_size(int pixel_width, int pixel_height);
  // Maps or unmaps the window, as the host shows or hides the editor.
  void set_visible(bool visible);
  // Waits until the server has handled every request sent so far (one
  // round trip), so that another client sees what was drawn.
  void sync();

  bool request_resize(int pixel_width, int pixel_height) override;
  void set_clipboard(std::string_view text) override;
  std::optional<std::string> clipboard() override;
  bool open_url(std::string_view url) override;
  void set_key_focus(bool wanted) override;

  struct Impl;

 private:
  explicit X11EditorWindow(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace hv::gui
