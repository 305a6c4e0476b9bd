/*
 * Gives tests a real X11 window to embed an editor in, and plays the user with synthetic XTEST
 * input. HostWindow::open connects, maps the window and waits until the server confirms it; the
 * other methods then share that one connection. Queries wait for a reply, while the input methods
 * only queue events through fake and flush them, so they return before the receiving client has
 * handled anything.
 */
#include "testing/plugin_host/host_window.h"

#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdlib>

namespace hv::testing {
namespace {

// Keycode held down around a character that type finds in the shifted column; it has to be a Shift
// key in the server's keymap.
constexpr uint8_t kShiftCode = 50;
constexpr int kMapWaitMs = 5000;

// Owns a reply that xcb allocated with malloc and frees it on scope exit. Copying is deleted
// because two owners would free it twice; null means that the request failed.
template <class T>
struct Reply {
  T* p;
  explicit Reply(T* ptr) : p(ptr) {}
  ~Reply() { std::free(p); }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

}  // namespace

std::unique_ptr<HostWindow> HostWindow::open(const std::string& display, int width, int height, std::string& error) {
  std::unique_ptr<HostWindow> w(new HostWindow());
  w->c_ = xcb_connect(display.c_str(), nullptr);
  // xcb_connect returns an object even when it fails, so the error is asked for separately. The
  // destructor disconnects it on this and every later early return.
  if (xcb_connection_has_error(w->c_)) {
    error = "cannot connect to " + display;
    return nullptr;
  }
  xcb_connection_t* c = w->c_;
  w->root_ = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  w->window_ = xcb_generate_id(c);
  // Without this mask the server would not send the MapNotify that the loop below waits for.
  const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w->window_, w->root_, 0, 0, static_cast<uint16_t>(width),
                    static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                    XCB_CW_EVENT_MASK, &mask);
  xcb_map_window(c, w->window_);
  xcb_flush(c);
  for (;;) {
    // Ask xcb before polling: an event may already sit in its queue, where the socket would no
    // longer show it. The time limit applies to each wait, so any event that arrives starts it
    // afresh.
    xcb_generic_event_t* ev = xcb_poll_for_event(c);
    if (ev == nullptr) {
      pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
      if (::poll(&p, 1, kMapWaitMs) <= 0) {
        error = "the host window was never mapped";
        return nullptr;
      }
      continue;
    }
    // The top bit only marks events sent by another client, so it is masked off before comparing.
    const bool mapped = (ev->response_type & 0x7f) == XCB_MAP_NOTIFY;
    std::free(ev);
    if (mapped) break;
  }
  // The keyboard focus starts in the host's window, as in a host's own.
  xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, w->window_, XCB_CURRENT_TIME);
  // X refuses focus for a window that is not viewable, hence the wait above; this round trip
  // ensures that the focus request was processed before the caller goes on.
  w->sync();
  return w;
}

HostWindow::~HostWindow() {
  if (c_ != nullptr) xcb_disconnect(c_);
}

// Removes the window but keeps the connection, so queries still work afterwards. The sync means
// that the server has dropped the window, and any child in it, on return.
void HostWindow::destroy() {
  if (window_ == 0) return;
  xcb_destroy_window(c_, window_);
  sync();
}

// The server handles one client's requests in order, so a reply to this cheap query proves that
// the earlier ones are done.
void HostWindow::sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

std::vector<uint32_t> HostWindow::children() {
  Reply<xcb_query_tree_reply_t> r(xcb_query_tree_reply(c_, xcb_query_tree(c_, window_), nullptr));
  if (!r) return {};
  const xcb_window_t* kids = xcb_query_tree_children(r.p);
  // The ids lie inside the reply, so they are copied out before r frees it.
  return std::vector<uint32_t>(kids, kids + xcb_query_tree_children_length(r.p));
}

// The position is relative to the parent window. Viewable needs every ancestor mapped too, so a
// mapped child of a hidden window gives false. A window that is gone gives nullopt.
std::optional<WindowGeometry> HostWindow::geometry(uint32_t window) {
  Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window), nullptr));
  Reply<xcb_get_window_attributes_reply_t> a(
      xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, window), nullptr));
  if (!g || !a) return std::nullopt;
  return WindowGeometry{g->x, g->y, g->width, g->height, a->map_state == XCB_MAP_STATE_VIEWABLE};
}

std::optional<gui::Image> HostWindow::screenshot(uint32_t window) {
  const auto g = geometry(window);
  if (!g) return std::nullopt;
  Reply<xcb_get_image_reply_t> r(xcb_get_image_reply(
      c_,
      xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, static_cast<uint16_t>(g->width),
                    static_cast<uint16_t>(g->height), ~0u),
      nullptr));
  // Four bytes per pixel: a 100 by 50 window needs 20000. Lower depths and shorter replies are
  // rejected, so the loop below cannot read past the data.
  const size_t len = static_cast<size_t>(g->width) * static_cast<size_t>(g->height) * 4;
  if (!r || r->depth < 24 || static_cast<size_t>(xcb_get_image_data_length(r.p)) < len) return std::nullopt;
  gui::Image img{g->width, g->height, std::vector<uint8_t>(len)};
  const uint8_t* px = xcb_get_image_data(r.p);
  for (size_t i = 0; i < len; i += 4) {
    // Pixels are read as blue, green, red and a padding byte; red and blue swap places and alpha
    // becomes opaque.
    img.rgba[i] = px[i + 2], img.rgba[i + 1] = px[i + 1], img.rgba[i + 2] = px[i], img.rgba[i + 3] = 255;
  }
  return img;
}

uint32_t HostWindow::focus() {
  Reply<xcb_get_input_focus_reply_t> r(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  return r ? r->focus : 0;
}

// Coordinates are the root window's, not this window's, and matter for motion only. Nothing is
// sent for certain until the caller flushes.
void HostWindow::fake(uint8_t type, uint8_t detail, int x, int y) {
  xcb_test_fake_input(c_, type, detail, XCB_CURRENT_TIME, root_, static_cast<int16_t>(x), static_cast<int16_t>(y),
                      0);
}

void HostWindow::move(int x, int y) {
  fake(XCB_MOTION_NOTIFY, 0, x, y);
  xcb_flush(c_);
}

// The motion goes first because button events land wherever the pointer is.
void HostWindow::click(int x, int y) {
  fake(XCB_MOTION_NOTIFY, 0, x, y);
  fake(XCB_BUTTON_PRESS, 1);
  fake(XCB_BUTTON_RELEASE, 1);
  xcb_flush(c_);
}

// One jump from start to end with the button held; no points in between are sent.
void HostWindow::drag(int from_x, int from_y, int to_x, int to_y) {
  fake(XCB_MOTION_NOTIFY, 0, from_x, from_y);
  fake(XCB_BUTTON_PRESS, 1);
  fake(XCB_MOTION_NOTIFY, 0, to_x, to_y);
  fake(XCB_BUTTON_RELEASE, 1);
  xcb_flush(c_);
}

void HostWindow::wheel(int x, int y, int notches) {
  fake(XCB_MOTION_NOTIFY, 0, x, y);
  // X11 reports the wheel as buttons, 4 for up and 5 for down, with one press and release per
  // notch: 3 gives three pairs of button 4, and 0 only moves the pointer.
  const uint8_t button = notches > 0 ? 4 : 5;
  for (int i = 0; i < std::abs(notches); ++i) {
    fake(XCB_BUTTON_PRESS, button);
    fake(XCB_BUTTON_RELEASE, button);
  }
  xcb_flush(c_);
}

void HostWindow::key(uint8_t code) {
  fake(XCB_KEY_PRESS, code);
  fake(XCB_KEY_RELEASE, code);
  xcb_flush(c_);
}

// Finds a key for each character in the server's current keymap. A character without one ends the
// call with false, when the events for those before it are already queued.
bool HostWindow::type(std::string_view text) {
  const xcb_setup_t* setup = xcb_get_setup(c_);
  const uint8_t first = setup->min_keycode;
  const uint8_t count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
  Reply<xcb_get_keyboard_mapping_reply_t> map(
      xcb_get_keyboard_mapping_reply(c_, xcb_get_keyboard_mapping(c_, first, count), nullptr));
  if (!map) return false;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.p);
  const int per = map->keysyms_per_keycode;
  for (const char ch : text) {
    // Printable ASCII keysyms are the characters' own codes.
    const auto sym = static_cast<xcb_keysym_t>(static_cast<unsigned char>(ch));
    int code = -1;
    bool shifted = false;
    for (int i = 0; i < count && code < 0; ++i) {
      for (int col = 0; col < std::min(per, 2); ++col) {
        // Column 0 is the plain key, column 1 the shifted one. With 7 keysyms per keycode and a
        // first keycode of 8, a match at i = 30, col = 1 is syms[211] and gives keycode 38 with
        // Shift.
        if (syms[i * per + col] == sym) {
          code = first + i;
          shifted = col == 1;
          break;
        }
      }
    }
    if (code < 0) return false;
    if (shifted) fake(XCB_KEY_PRESS, kShiftCode);
    fake(XCB_KEY_PRESS, static_cast<uint8_t>(code));
    fake(XCB_KEY_RELEASE, static_cast<uint8_t>(code));
    if (shifted) fake(XCB_KEY_RELEASE, kShiftCode);
  }
  xcb_flush(c_);
  return true;
}

}  // namespace hv::testing
