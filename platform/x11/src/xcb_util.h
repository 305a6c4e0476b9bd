// Small pieces the XCB back ends share: replies freed at scope end and the
// connection to one screen of a display.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>

namespace hv::platform {

// A reply (or error) of XCB, freed with the scope.
template <class T>
struct Freed {
  T* p;
  explicit Freed(T* ptr) : p(ptr) {}
  ~Freed() { std::free(p); }
  Freed(const Freed&) = delete;
  Freed& operator=(const Freed&) = delete;
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// Connects to `display` (null: $DISPLAY) and sets `root` to the root window
// of the screen the name picks (":0.1" is screen 1), or 0 when the display
// has no such screen. The caller disconnects the connection, even one with
// an error.
inline xcb_connection_t* connect_to_screen(const char* display, xcb_window_t& root) {
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(display, &screen_number);
  root = 0;
  if (xcb_connection_has_error(c)) return c;
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
  if (screens.rem) root = screens.data->root;
  return c;
}

}  // namespace hv::platform
