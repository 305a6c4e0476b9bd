// hv-test-window: one top-level X11 window for the capture, share-target
// and injection tests, run as its own process (so it has its own owner).
//
//   hv-test-window [--title T] [--geometry WxH+X+Y] [--colour RRGGBB]
//                  [--state normal|iconic|hidden|skip-taskbar] [--type normal|dialog|utility]
//                  [--desktop N] [--click-through]
//
// It paints itself in one colour, prints "ready <window id>" once mapped,
// then one line per input event: "motion X Y", "button-down B X Y",
// "button-up B X Y", "key-down CODE SYM", "key-up CODE SYM" (window
// coordinates, X key codes, the key's first key symbol in hexadecimal, read
// from the keymap as it stands when the event is handled, as toolkits do).
// It ends when its standard input closes.
#include <poll.h>
#include <unistd.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
  const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
  std::free(r);
  return a;
}

void set_atoms(xcb_connection_t* c, xcb_window_t w, const char* property, const std::vector<xcb_atom_t>& values) {
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, property), XCB_ATOM_ATOM, 32, uint32_t(values.size()),
                      values.data());
}

// The first key symbol of every key code, refreshed on each mapping change.
struct Keymap {
  uint8_t first = 0;
  std::vector<uint32_t> syms;
  uint32_t per_code = 1;
  void read(xcb_connection_t* c) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    first = setup->min_keycode;
    const uint8_t count = uint8_t(setup->max_keycode - setup->min_keycode + 1);
    xcb_get_keyboard_mapping_reply_t* r =
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, first, count), nullptr);
    if (!r) return;
    const xcb_keysym_t* s = xcb_get_keyboard_mapping_keysyms(r);
    syms.assign(s, s + xcb_get_keyboard_mapping_keysyms_length(r));
    per_code = r->keysyms_per_keycode ? r->keysyms_per_keycode : 1;
    std::free(r);
  }
  uint32_t sym(uint8_t code) const {
    const size_t i = size_t(code - first) * per_code;
    return code >= first && i < syms.size() ? syms[i] : 0;
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string title = "Test window", state = "normal", type = "normal";
  int width = 400, height = 300, x = 0, y = 0;
  uint32_t colour = 0x3366cc;
  long desktop = -1;
  bool click_through = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : "";
    if (a == "--title") title = next, ++i;
    else if (a == "--geometry") std::sscanf(next, "%dx%d+%d+%d", &width, &height, &x, &y), ++i;
    else if (a == "--colour") colour = uint32_t(std::strtoul(next, nullptr, 16)), ++i;
    else if (a == "--state") state = next, ++i;
    else if (a == "--type") type = next, ++i;
    else if (a == "--desktop") desktop = std::strtol(next, nullptr, 10), ++i;
    else if (a == "--click-through") click_through = true;
    else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 64;
    }
  }

  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t w = xcb_generate_id(c);
  const uint32_t values[] = {colour, XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_POINTER_MOTION |
                                         XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                         XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                         XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, int16_t(x), int16_t(y), uint16_t(width),
                    uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_NAME"), atom(c, "UTF8_STRING"), 8,
                      uint32_t(title.size()), title.data());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, uint32_t(title.size()),
                      title.data());
  const uint32_t pid = uint32_t(getpid());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
  set_atoms(c, w, "_NET_WM_WINDOW_TYPE", {atom(c, ("_NET_WM_WINDOW_TYPE_" + std::string(type == "dialog" ? "DIALOG" : type == "utility" ? "UTILITY" : "NORMAL")).c_str())});
  if (state == "hidden") set_atoms(c, w, "_NET_WM_STATE", {atom(c, "_NET_WM_STATE_HIDDEN")});
  if (state == "skip-taskbar") set_atoms(c, w, "_NET_WM_STATE", {atom(c, "_NET_WM_STATE_SKIP_TASKBAR")});
  if (state == "iconic") {
    const uint32_t wm_state[] = {3, 0};  // IconicState, no icon window
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "WM_STATE"), atom(c, "WM_STATE"), 32, 2, wm_state);
  }
  if (desktop >= 0) {
    const uint32_t d = uint32_t(desktop);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 32, 1, &d);
  }
  if (click_through) xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, 0, w, 0, 0, 0, nullptr);
  xcb_map_window(c, w);
  xcb_flush(c);

  Keymap keymap;
  keymap.read(c);
  bool ready = false;
  pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  for (;;) {
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
      switch (e->response_type & 0x7f) {
        case XCB_MAP_NOTIFY:
        case XCB_EXPOSE:
          if (!ready) {
            // Round trip so the server has drawn the background before the tests look.
            std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
            std::printf("ready %u\n", w);
            ready = true;
          }
          break;
        case XCB_MOTION_NOTIFY: {
          auto* m = reinterpret_cast<xcb_motion_notify_event_t*>(e);
          std::printf("motion %d %d\n", m->event_x, m->event_y);
          break;
        }
        case XCB_BUTTON_PRESS:
        case XCB_BUTTON_RELEASE: {
          auto* b = reinterpret_cast<xcb_button_press_event_t*>(e);
          std::printf("%s %u %d %d\n", (e->response_type & 0x7f) == XCB_BUTTON_PRESS ? "button-down" : "button-up",
                      b->detail, b->event_x, b->event_y);
          break;
        }
        case XCB_KEY_PRESS:
        case XCB_KEY_RELEASE: {
          auto* k = reinterpret_cast<xcb_key_press_event_t*>(e);
          std::printf("%s %u %x\n", (e->response_type & 0x7f) == XCB_KEY_PRESS ? "key-down" : "key-up", k->detail,
                      keymap.sym(k->detail));
          break;
        }
        case XCB_MAPPING_NOTIFY:
          if (reinterpret_cast<xcb_mapping_notify_event_t*>(e)->request == XCB_MAPPING_KEYBOARD) keymap.read(c);
          break;
        default:
          break;
      }
      std::free(e);
      std::fflush(stdout);
    }
    if (xcb_connection_has_error(c)) return 1;
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char buf[64];
      if (read(STDIN_FILENO, buf, sizeof buf) <= 0) break;
    }
  }
  xcb_disconnect(c);
  return 0;
}
