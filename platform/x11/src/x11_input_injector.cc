#include "platform/x11/x11_input_injector.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "base/log.h"
#include "base/mutex.h"
#include "base/utf8.h"
#include "platform/screen/pointer_mapping.h"
#include "platform/x11/src/xcb_util.h"
#include "platform/x11/src/x11_input_map.h"

namespace hv::platform {
namespace {

constexpr const char* kLogTarget = "hv_platform::x11";
constexpr uint8_t kEscapeKeyCode = 9;  // KEY_ESC + 8

// A key code without any key symbol, lent to typed text.
struct SpareKey {
  uint8_t code = 0;
  char32_t cp = 0;    // what it types now; 0 while unmapped
  uint64_t used = 0;  // when it last typed, for reuse of the oldest
};

}  // namespace

struct X11InputInjector::State {
  std::shared_ptr<video::ShareAreaSlot> area;
  Mutex mu;
  xcb_connection_t* c GUARDED_BY(mu) = nullptr;
  xcb_window_t root GUARDED_BY(mu) = 0;
  uint8_t keysyms_per_code GUARDED_BY(mu) = 1;
  std::vector<SpareKey> spares GUARDED_BY(mu);
  uint64_t uses GUARDED_BY(mu) = 0;
  WheelClicks wheel GUARDED_BY(mu);
  std::set<uint8_t> keys_down GUARDED_BY(mu), buttons_down GUARDED_BY(mu);

  ~State() {
    MutexLock lock(mu);
    if (!c) return;
    for (uint8_t code : keys_down) fake(XCB_KEY_RELEASE, code);
    for (uint8_t button : buttons_down) fake(XCB_BUTTON_RELEASE, button);
    for (SpareKey& s : spares)
      if (s.cp != 0) map_code(s.code, 0);
    // A round trip so the server has it all before the connection goes.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
  }

  void fake(uint8_t type, uint8_t detail, int16_t x = 0, int16_t y = 0) REQUIRES(mu) {
    xcb_test_fake_input(c, type, detail, XCB_CURRENT_TIME, type == XCB_MOTION_NOTIFY ? root : XCB_NONE, x, y, 0);
  }

  void map_code(uint8_t code, uint32_t keysym) REQUIRES(mu) {
    // Every column the same, so neither Shift nor a group changes what it types.
    std::vector<xcb_keysym_t> syms(keysyms_per_code, keysym);
    xcb_change_keyboard_mapping(c, 1, code, keysyms_per_code, syms.data());
  }

  // A spare key code typing `cp`: the one that already does, else the one
  // used longest ago, remapped. 0 when the keymap has no spare code.
  uint8_t spare_for(char32_t cp) REQUIRES(mu) {
    if (spares.empty()) return 0;
    auto it = std::find_if(spares.begin(), spares.end(), [&](const SpareKey& s) { return s.cp == cp; });
    if (it == spares.end()) {
      it = std::min_element(spares.begin(), spares.end(),
                            [](const SpareKey& a, const SpareKey& b) { return a.used < b.used; });
      map_code(it->code, keysym_for(cp));
      it->cp = cp;
    }
    it->used = ++uses;
    return it->code;
  }

  // Moves the pointer to the area position; false when nothing is shared.
  bool move_to(uint16_t ax, uint16_t ay) REQUIRES(mu) {
    const std::shared_ptr<const video::CaptureSource> shared = area ? area->get() : nullptr;
    if (!shared) return false;
    Freed<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, root), nullptr));
    if (!geometry) return false;
    const video::VirtualDesktop desktop{0, 0, double(geometry->width), double(geometry->height)};
    const video::DesktopPoint px =
        video::desktop_to_pixels(video::pointer_to_desktop(*shared, desktop, ax, ay), desktop);
    fake(XCB_MOTION_NOTIFY, 0, int16_t(std::clamp(px.x, -32768, 32767)), int16_t(std::clamp(px.y, -32768, 32767)));
    return true;
  }

  void inject(const records::InputMove& m) REQUIRES(mu) { move_to(m.x, m.y); }

  void inject(const records::InputButton& b) REQUIRES(mu) {
    const std::optional<uint8_t> button = x11_button(b.button);
    if (!button || !move_to(b.x, b.y)) return;
    fake(b.down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, *button);
    if (b.down) buttons_down.insert(*button);
    else buttons_down.erase(*button);
  }

  void inject(const records::InputWheel& w) REQUIRES(mu) {
    const WheelClicks::Turn turn = wheel.add(w.dx, w.dy);
    for (const auto& clicks : {turn.vertical, turn.horizontal}) {
      for (int i = 0; i < clicks.count; ++i) {
        fake(XCB_BUTTON_PRESS, clicks.button);
        fake(XCB_BUTTON_RELEASE, clicks.button);
      }
    }
  }

  void inject(const records::InputKey& k) REQUIRES(mu) {
    const std::optional<uint8_t> code = x11_key_code(k.usage);
    if (!code) return;
    fake(k.down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, *code);
    if (k.down) keys_down.insert(*code);
    else keys_down.erase(*code);
  }

  void inject(const records::InputText& t) REQUIRES(mu) {
    for (size_t pos = 0; pos < t.text.size();) {
      char32_t cp = 0;
      const size_t len = utf8_decode(t.text, pos, cp);
      if (len == 0) return;  // the decoder lets only whole UTF-8 through
      pos += len;
      const uint8_t code = spare_for(cp);
      if (code == 0) return;
      fake(XCB_KEY_PRESS, code);
      fake(XCB_KEY_RELEASE, code);
    }
  }

  void inject(const records::InputRelease&) REQUIRES(mu) {}

  // Hands an event of each kind to its inject. A struct, not a generic
  // lambda: clang 14 cannot instantiate a lock annotation on one.
  struct Visitor {
    State& s;
    template <class Event>
    void operator()(const Event& e) REQUIRES(s.mu) {
      s.inject(e);
    }
  };
};

X11InputInjector::X11InputInjector(std::unique_ptr<State> state) : state_(std::move(state)) {}
X11InputInjector::~X11InputInjector() = default;

Result<std::unique_ptr<X11InputInjector>, std::string> X11InputInjector::open(
    std::shared_ptr<video::ShareAreaSlot> area, const char* display) {
  auto state = std::make_unique<State>();
  state->area = std::move(area);
  MutexLock lock(state->mu);
  xcb_window_t root = 0;
  xcb_connection_t* c = connect_to_screen(display, root);
  state->c = c;  // disconnected with the state, even with an error
  if (xcb_connection_has_error(c) || root == 0) return std::string("no X display");
  state->root = root;
  const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(c, &xcb_test_id);
  if (!xtest || !xtest->present) return std::string("the X server has no XTEST extension");

  // The spare key codes: those without any key symbol.
  const xcb_setup_t* setup = xcb_get_setup(c);
  const int first = setup->min_keycode, count = setup->max_keycode - setup->min_keycode + 1;
  Freed<xcb_get_keyboard_mapping_reply_t> map(
      xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, setup->min_keycode, uint8_t(count)), nullptr));
  if (!map || map->keysyms_per_keycode == 0) return std::string("the X keyboard mapping can't be read");
  state->keysyms_per_code = map->keysyms_per_keycode;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.p);
  const int num_syms = xcb_get_keyboard_mapping_keysyms_length(map.p);
  for (int i = count - 1; i >= 0; --i) {
    const int base = i * map->keysyms_per_keycode;
    if (base + map->keysyms_per_keycode > num_syms) continue;
    if (std::all_of(syms + base, syms + base + map->keysyms_per_keycode, [](xcb_keysym_t s) { return s == 0; }))
      state->spares.push_back({uint8_t(first + i)});
  }
  if (state->spares.empty()) log_info(kLogTarget, "no spare key code: remote text can't be typed");
  return std::unique_ptr<X11InputInjector>(new X11InputInjector(std::move(state)));
}

void X11InputInjector::input_inject(const records::InputEvent& event) {
  State& s = *state_;
  MutexLock lock(s.mu);
  std::visit(State::Visitor{s}, event);
  xcb_flush(s.c);
  // Requests without replies report their errors as events; nobody reads them.
  while (xcb_generic_event_t* e = xcb_poll_for_event(s.c)) std::free(e);
}

bool X11InputInjector::escape_held() {
  State& s = *state_;
  MutexLock lock(s.mu);
  Freed<xcb_query_keymap_reply_t> keys(xcb_query_keymap_reply(s.c, xcb_query_keymap(s.c), nullptr));
  return keys && (keys->keys[kEscapeKeyCode / 8] & (1u << (kEscapeKeyCode % 8))) != 0;
}

video::InputInjectorFactory x11_input_injectors() {
  return [](std::shared_ptr<video::ShareAreaSlot> area) -> std::shared_ptr<video::InputInjector> {
    auto injector = X11InputInjector::open(std::move(area));
    if (injector) return std::move(*injector);
    log_info(kLogTarget, "remote control can't reach this desktop: {}", injector.error());
    return std::make_shared<video::NullInputInjector>();
  };
}

}  // namespace hv::platform
