// The host's side of an embedded editor on X11: a top-level window the host
// hands the plug-in as its parent, what the server says of the windows
// inside it (children, geometry, pixels, the input focus), and XTest input
// scripts (clicks, drags, keys, text, the wheel) sent as a user would.
// Its own XCB connection; [main] only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/plugin_gui/image.h"

typedef struct xcb_connection_t xcb_connection_t;

namespace hv::testing {

struct WindowGeometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool mapped = false;
  bool operator==(const WindowGeometry&) const = default;
};

class HostWindow {
 public:
  // A window of width x height at the screen's top left corner, mapped
  // when this returns; null with `error` set when the display is not there.
  static std::unique_ptr<HostWindow> open(const std::string& display, int width, int height, std::string& error);
  ~HostWindow();
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  uint32_t id() const { return window_; }
  // Destroys the window, as a host may before it closes the editor.
  void destroy();
  // The windows inside it, bottom first; empty once it is destroyed.
  std::vector<uint32_t> children();
  std::optional<WindowGeometry> geometry(uint32_t window);
  // The window's pixels as the server shows them (RGBA, alpha 255).
  std::optional<gui::Image> screenshot(uint32_t window);
  uint32_t focus();
  // Waits until the server has handled everything sent so far.
  void sync();

  // Input through XTest, at positions on the screen (the window sits at 0, 0).
  void move(int x, int y);
  void click(int x, int y);
  void drag(int from_x, int from_y, int to_x, int to_y);
  // Notches away from the user (button 4) for a positive count, else towards (5).
  void wheel(int x, int y, int notches);
  // One key by its key code (the server's evdev codes: 22 BackSpace, 36 Return, 9 Escape).
  void key(uint8_t code);
  // Types printable ASCII through the server's keymap (Shift where needed);
  // false when a character has no key.
  bool type(std::string_view text);

 private:
  HostWindow() = default;
  void fake(uint8_t type, uint8_t detail, int x = 0, int y = 0);

  xcb_connection_t* c_ = nullptr;
  uint32_t root_ = 0;
  uint32_t window_ = 0;
};

}  // namespace hv::testing
