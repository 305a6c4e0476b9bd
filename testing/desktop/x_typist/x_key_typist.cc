/*
 * Sends key events through XTest, which takes key codes, so each press first looks its XKB name up
 * in the server's current keymap. A failed connection leaves display_ null, and press() then
 * returns false.
 */
#include "testing/desktop/x_typist/x_key_typist.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstring>

namespace hv::testing {
namespace {

// The key code of an XKB key name on the server's keymap, or 0.
int key_code(Display* d, const char* name) {
  XkbDescPtr xkb = XkbGetMap(d, 0, XkbUseCoreKbd);
  int found = 0;
  // Names are compared over a fixed length because a full one such as "FK13" has no terminating
  // zero.
  if (xkb && XkbGetNames(d, XkbKeyNamesMask, xkb) == Success) {
    for (int code = xkb->min_key_code; code <= xkb->max_key_code && !found; ++code)
      if (std::strncmp(xkb->names->keys[code].name, name, XkbKeyNameLength) == 0) found = code;
  }
  if (xkb) XkbFreeKeyboard(xkb, 0, True);
  return found;
}

}  // namespace

XKeyTypist::XKeyTypist(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}

XKeyTypist::~XKeyTypist() {
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

bool XKeyTypist::press(const char* xkb_name, bool down) {
  Display* d = static_cast<Display*>(display_);
  if (!d) return false;
  const int code = key_code(d, xkb_name);
  if (code == 0) return false;
  XTestFakeKeyEvent(d, static_cast<unsigned>(code), down, CurrentTime);
  XSync(d, False);
  return true;
}

}  // namespace hv::testing
