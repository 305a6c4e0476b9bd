/*
 * Shows an Editor inside a host's X11 window through a connection of its own. Events read from the
 * server become Editor calls or mark the window for repainting, and the Editor's finished pixels
 * are sent back as images. The host drives this through `on_readable` and `on_frame_tick`; both
 * handle waiting events before they paint. In the other direction the Editor calls the window as
 * its platform, for resizing, clipboard, key focus and links. A clipboard read waits in place, so
 * events that arrive meanwhile are queued and handled first at the next drain.
 */
#include "platform/plugin_gui_x11/x11_editor_window.h"

#include <poll.h>
#include <xcb/xcb.h>
// xkb.h names a member "explicit", which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "platform/spawn/spawn.h"

namespace hv::gui {
namespace {

// The longest a paste may hold up the calling thread when the selection's owner does not answer.
constexpr auto kClipboardWait = std::chrono::milliseconds(250);
// Bounds both directions: the text offered to other clients and the amount asked for when reading
// theirs.
constexpr size_t kMaxClipboardBytes = 1 << 20;

// Owns a reply or error that xcb allocated with malloc. It may hold null, which the bool
// conversion reports, and it cannot be copied because two owners would free the block twice.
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

// The zero argument lets the server create the atom if no client has used the name yet. Each call
// waits for its reply, and a failed one gives XCB_ATOM_NONE.
xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  Freed<xcb_intern_atom_reply_t> r(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
  return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The first variable that is set and not empty wins, in the order the C library uses for character
// types: an empty LC_ALL with LANG set to de_DE.UTF-8 gives de_DE.UTF-8.
std::string compose_locale() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return v;
  }
  return "C";
}

}  // namespace

// Holds what belongs to the connection. `open` fills the fields one after another, and zero or
// null means not made yet, so the destructor can clean up after a failure at any step.
struct X11EditorWindow::Impl {
  Impl(Editor& e, X11WindowOptions o) : editor(e), options(std::move(o)) {}
  ~Impl();

  bool setup_keyboard();
  void reload_keymap();
  void handle(xcb_generic_event_t* ev);
  void key_press(const xcb_key_press_event_t* ev);
  void serve_selection(const xcb_selection_request_event_t* ev);
  void drain();
  void present();

  // Borrowed: the editor must outlive the window, whose destructor still calls it.
  Editor& editor;
  X11WindowOptions options;
  xcb_connection_t* c = nullptr;
  xcb_window_t parent = 0;
  xcb_window_t win = 0;
  xcb_gcontext_t gc = 0;
  uint8_t depth = 0;
  xcb_atom_t clipboard_atom = 0, utf8_atom = 0, targets_atom = 0, incr_atom = 0, property_atom = 0;
  // Zero until the keyboard is set up; `handle` compares event types with it only after that.
  uint8_t xkb_event_base = 0;
  int32_t keyboard = -1;
  xkb_context* xkb = nullptr;
  xkb_keymap* keymap = nullptr;
  xkb_state* state = nullptr;
  xkb_compose_table* compose_table = nullptr;
  xkb_compose_state* compose = nullptr;
  // Starts true so that the first tick paints without waiting for an expose event.
  bool needs_present = true;
  bool has_focus = false;
  // Can lag behind the server: it stays true after another client takes the selection, until the
  // clear event is handled or `clipboard` asks the server.
  bool owns_clipboard = false;
  std::string clipboard_text;
  std::deque<xcb_generic_event_t*> pending;  // read while waiting for the clipboard
};

X11EditorWindow::Impl::~Impl() {
  for (auto* ev : pending) std::free(ev);
  // xcb_connect gives back an object even when connecting fails, and that object has to be
  // disconnected too; in that case `win` and `gc` are still zero.
  if (c != nullptr) {
    if (win != 0) xcb_destroy_window(c, win);  // an error if the host destroyed the parent first: ignored
    if (gc != 0) xcb_free_gc(c, gc);
    xcb_flush(c);
    xcb_disconnect(c);
  }
  // The unref functions accept null, so a keyboard that was only partly set up needs no checks.
  xkb_compose_state_unref(compose);
  xkb_compose_table_unref(compose_table);
  xkb_state_unref(state);
  xkb_keymap_unref(keymap);
  xkb_context_unref(xkb);
}

// Fails without the XKB extension, a core keyboard or a keymap. Missing compose tables are no
// failure: `compose` stays null and keys give their plain text.
bool X11EditorWindow::Impl::setup_keyboard() {
  uint16_t major = 0, minor = 0;
  uint8_t base_error = 0;
  if (!xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                   XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, &major, &minor, &xkb_event_base,
                                   &base_error)) {
    return false;
  }
  keyboard = xkb_x11_get_core_keyboard_device_id(c);
  xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (keyboard < 0 || xkb == nullptr) return false;
  const uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
  const uint16_t parts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP;
  // Asked for before the keymap is read, so a layout change in between still brings an event and
  // another reload.
  xcb_xkb_select_events(c, static_cast<xcb_xkb_device_spec_t>(keyboard), events, 0, events, parts, parts, nullptr);
  reload_keymap();
  compose_table = xkb_compose_table_new_from_locale(xkb, compose_locale().c_str(), XKB_COMPOSE_COMPILE_NO_FLAGS);
  if (compose_table == nullptr) {
    // Hosts often run in the "C" locale, which has no compose table of its own.
    compose_table = xkb_compose_table_new_from_locale(xkb, "en_US.UTF-8", XKB_COMPOSE_COMPILE_NO_FLAGS);
  }
  if (compose_table != nullptr) compose = xkb_compose_state_new(compose_table, XKB_COMPOSE_STATE_NO_FLAGS);
  return keymap != nullptr;
}

// Also runs during setup, when there is nothing old to release. The new keymap is fetched before
// the old one is dropped, so a failure leaves typing as it was. A state belongs to one keymap, so
// the two are replaced together.
void X11EditorWindow::Impl::reload_keymap() {
  xkb_keymap* fresh = xkb_x11_keymap_new_from_device(xkb, c, keyboard, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (fresh == nullptr) return;  // keep the old one
  xkb_state_unref(state);
  xkb_keymap_unref(keymap);
  keymap = fresh;
  state = xkb_x11_state_new_from_device(keymap, c, keyboard);
}

void X11EditorWindow::Impl::key_press(const xcb_key_press_event_t* ev) {
  // Outside a text entry keys are dropped here, before they can start a compose sequence.
  if (!editor.text_entry_open() || state == nullptr) return;
  // Modifiers and group as the event carries them.
  xkb_state_update_mask(state, ev->state & 0xff, 0, 0, 0, 0, (ev->state >> 13) & 3);
  const xkb_keysym_t sym = xkb_state_key_get_one_sym(state, ev->detail);
  // Modifier keys are not accepted by the feed, so pressing Shift in the middle of a sequence
  // leaves it intact. A dead accent returns at COMPOSING, and the letter after it returns the
  // combined character at COMPOSED.
  if (compose != nullptr && xkb_compose_state_feed(compose, sym) == XKB_COMPOSE_FEED_ACCEPTED) {
    switch (xkb_compose_state_get_status(compose)) {
      case XKB_COMPOSE_COMPOSING: return;
      // The key that broke the sequence is swallowed with it.
      case XKB_COMPOSE_CANCELLED: xkb_compose_state_reset(compose); return;
      case XKB_COMPOSE_COMPOSED: {
        char buf[64];
        const int n = xkb_compose_state_get_utf8(compose, buf, sizeof buf);
        xkb_compose_state_reset(compose);
        // The length returned is that of the full text and can exceed the buffer, so it is cut to
        // the 63 bytes that fit before the terminator.
        if (n > 0) editor.text_input(std::string_view(buf, std::min<size_t>(n, sizeof buf - 1)));
        return;
      }
      case XKB_COMPOSE_NOTHING: break;
    }
  }
  // Comes before the text lookup because Return, BackSpace and Escape also have a text form, a
  // control character. Keypad keys have these symbols only without Num Lock; with it, 7 arrives as
  // a digit and falls through to the text.
  switch (sym) {
    case XKB_KEY_BackSpace: editor.key(Key::kBackspace); return;
    case XKB_KEY_Delete: case XKB_KEY_KP_Delete: editor.key(Key::kDelete); return;
    case XKB_KEY_Home: case XKB_KEY_KP_Home: editor.key(Key::kHome); return;
    case XKB_KEY_End: case XKB_KEY_KP_End: editor.key(Key::kEnd); return;
    case XKB_KEY_Left: case XKB_KEY_KP_Left: editor.key(Key::kLeft); return;
    case XKB_KEY_Right: case XKB_KEY_KP_Right: editor.key(Key::kRight); return;
    case XKB_KEY_Return: case XKB_KEY_KP_Enter: editor.key(Key::kEnter); return;
    case XKB_KEY_Escape: editor.key(Key::kEscape); return;
    default: break;
  }
  char buf[64];
  const int n = xkb_state_key_get_utf8(state, ev->detail, buf, sizeof buf);
  if (n > 0) editor.text_input(std::string_view(buf, std::min<size_t>(n, sizeof buf - 1)));
}

// Answers another client that wants our clipboard text. The data is written to a property on the
// requestor's window first and the notify sent after it, since the notify tells the requestor to
// read. Leaving `reply.property` at none means refusal.
void X11EditorWindow::Impl::serve_selection(const xcb_selection_request_event_t* ev) {
  // send_event takes 32 bytes, more than the notify event's own struct.
  union {
    xcb_selection_notify_event_t reply;
    char bytes[32];
  } event{};
  xcb_selection_notify_event_t& reply = event.reply;
  reply.response_type = XCB_SELECTION_NOTIFY;
  reply.time = ev->time;
  reply.requestor = ev->requestor;
  reply.selection = ev->selection;
  reply.target = ev->target;
  reply.property = XCB_ATOM_NONE;
  // Some older clients name no property; the target atom then serves as its name.
  const xcb_atom_t property = ev->property != XCB_ATOM_NONE ? ev->property : ev->target;
  if (owns_clipboard && ev->selection == clipboard_atom) {
    if (ev->target == targets_atom) {
      // The formats on offer, written as two 32-bit atoms. Clients usually ask for this list
      // before the text itself.
      const xcb_atom_t targets[] = {targets_atom, utf8_atom};
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, ev->requestor, property, XCB_ATOM_ATOM, 32, 2, targets);
      reply.property = property;
    } else if (ev->target == utf8_atom) {
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, ev->requestor, property, utf8_atom, 8,
                          static_cast<uint32_t>(clipboard_text.size()), clipboard_text.data());
      reply.property = property;
    }
  }
  // Sent for a refusal as well, or the requestor would wait until its own timeout.
  xcb_send_event(c, 0, ev->requestor, XCB_EVENT_MASK_NO_EVENT, event.bytes);
  xcb_flush(c);
}

// Leaves `ev` to the caller to free. Nothing is painted here: an expose only sets a flag, so a
// burst of them costs one repaint.
void X11EditorWindow::Impl::handle(xcb_generic_event_t* ev) {
  // The top bit marks events sent by another client, as selection notifies are; without the mask
  // they would match no case.
  const uint8_t type = ev->response_type & 0x7f;
  switch (type) {
    case 0: return;  // an error of ours, such as a window the host already destroyed
    case XCB_EXPOSE: needs_present = true; return;
    case XCB_BUTTON_PRESS: {
      const auto* b = reinterpret_cast<xcb_button_press_event_t*>(ev);
      if (b->detail == 1) editor.mouse_down(b->event_x, b->event_y);
      // X reports the wheel as buttons 4 (up) and 5 (down), one press for each step. Their
      // releases are left out below, where only button 1 counts.
      if (b->detail == 4) editor.mouse_wheel(b->event_x, b->event_y, 1);
      if (b->detail == 5) editor.mouse_wheel(b->event_x, b->event_y, -1);
      return;
    }
    case XCB_BUTTON_RELEASE: {
      const auto* b = reinterpret_cast<xcb_button_release_event_t*>(ev);
      if (b->detail == 1) editor.mouse_up(b->event_x, b->event_y);
      return;
    }
    case XCB_MOTION_NOTIFY: {
      const auto* m = reinterpret_cast<xcb_motion_notify_event_t*>(ev);
      editor.mouse_move(m->event_x, m->event_y);
      return;
    }
    case XCB_LEAVE_NOTIFY: {
      const auto* l = reinterpret_cast<xcb_leave_notify_event_t*>(ev);
      // Other modes come from a pointer grab starting or ending, when the pointer itself has not
      // moved out.
      if (l->mode == XCB_NOTIFY_MODE_NORMAL) editor.mouse_leave();
      return;
    }
    case XCB_KEY_PRESS: key_press(reinterpret_cast<xcb_key_press_event_t*>(ev)); return;
    case XCB_SELECTION_REQUEST: serve_selection(reinterpret_cast<xcb_selection_request_event_t*>(ev)); return;
    case XCB_SELECTION_CLEAR: owns_clipboard = false; return;
    case XCB_MAPPING_NOTIFY: reload_keymap(); return;
    default:
      // All XKB events share this one number. Only keyboard and map changes were selected, so each
      // of them calls for a reload.
      if (xkb_event_base != 0 && type == xkb_event_base) reload_keymap();
      return;
  }
}

// Events set aside during a clipboard wait were read earlier than anything still on the
// connection, so they go first to keep the order of input.
void X11EditorWindow::Impl::drain() {
  while (!pending.empty()) {
    xcb_generic_event_t* ev = pending.front();
    // Taken off before it is handled, because the handler can lead into `clipboard`, which appends
    // to this same queue.
    pending.pop_front();
    handle(ev);
    std::free(ev);
  }
  while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
    handle(ev);
    std::free(ev);
  }
}

void X11EditorWindow::Impl::present() {
  const OffscreenSurface& s = editor.surface();
  const uint8_t* data = s.data();
  const int stride = s.stride();
  // PutImage requests are capped in size: send strips of whole rows.
  const uint32_t max_bytes = xcb_get_maximum_request_length(c) * 4 - 64;
  // At least one row, so that the loop always moves on.
  const int rows = std::max(1, static_cast<int>(max_bytes / static_cast<uint32_t>(stride)));
  for (int y = 0; y < s.pixel_height(); y += rows) {
    const int n = std::min(rows, s.pixel_height() - y);
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, win, gc, static_cast<uint16_t>(s.pixel_width()),
                  static_cast<uint16_t>(n), 0, static_cast<int16_t>(y), 0, depth,
                  static_cast<uint32_t>(stride * n), data + static_cast<ptrdiff_t>(y) * stride);
  }
  xcb_flush(c);
  needs_present = false;
}

// ---- the window

Result<std::unique_ptr<X11EditorWindow>, std::string> X11EditorWindow::open(Editor& editor, uint32_t parent,
                                                                           X11WindowOptions options) {
  // Each early return below destroys `impl`, whose destructor releases whatever was made up to
  // that point.
  auto impl = std::make_unique<Impl>(editor, std::move(options));
  // A null name makes xcb use the DISPLAY variable.
  impl->c = xcb_connect(impl->options.display.empty() ? nullptr : impl->options.display.c_str(), nullptr);
  xcb_connection_t* c = impl->c;
  if (xcb_connection_has_error(c)) return std::string("cannot connect to the X server");
  impl->parent = parent;
  impl->win = xcb_generate_id(c);
  const PixelSize size = editor.pixel_size();
  const uint32_t events = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                          XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_LEAVE_WINDOW | XCB_EVENT_MASK_KEY_PRESS |
                          XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  auto cookie = xcb_create_window_checked(c, XCB_COPY_FROM_PARENT, impl->win, parent, 0, 0,
                                          static_cast<uint16_t>(size.width), static_cast<uint16_t>(size.height), 0,
                                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                                          &events);
  // Waits for the server's verdict, so a parent that does not exist shows up here instead of as a
  // later error event. The id is then cleared because no window stands behind it to destroy.
  if (Freed<xcb_generic_error_t> err(xcb_request_check(c, cookie)); err) {
    impl->win = 0;
    return std::string("cannot create the editor window in the host's window");
  }
  Freed<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, impl->win), nullptr));
  // The window takes its depth from the parent, and `present` sends the surface's bytes without
  // converting them, so only these two depths are accepted.
  if (!geometry || (geometry->depth != 24 && geometry->depth != 32)) {
    return std::string("the host's window has a colour depth the editor cannot draw in");
  }
  impl->depth = geometry->depth;
  impl->gc = xcb_generate_id(c);
  xcb_create_gc(c, impl->gc, impl->win, 0, nullptr);
  impl->clipboard_atom = intern(c, "CLIPBOARD");
  impl->utf8_atom = intern(c, "UTF8_STRING");
  impl->targets_atom = intern(c, "TARGETS");
  impl->incr_atom = intern(c, "INCR");
  impl->property_atom = intern(c, "HV_EDITOR_SELECTION");
  if (!impl->setup_keyboard()) return std::string("the X server has no usable keyboard extension");
  xcb_map_window(c, impl->win);
  xcb_flush(c);
  return std::unique_ptr<X11EditorWindow>(new X11EditorWindow(std::move(impl)));
}

// Reached only when every step of `open` succeeded, so the editor is never given a half-built
// window as its platform.
X11EditorWindow::X11EditorWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  impl_->editor.set_platform(this);
}

// The body runs before `impl_` is destroyed, so the editor lets go of the window while the
// connection still exists.
X11EditorWindow::~X11EditorWindow() { impl_->editor.set_platform(nullptr); }

int X11EditorWindow::fd() const { return xcb_get_file_descriptor(impl_->c); }
uint32_t X11EditorWindow::window() const { return impl_->win; }

// Repaints from the surface as it stands, for instance after an expose. The editor draws anew only
// in `on_frame_tick`.
void X11EditorWindow::on_readable() {
  impl_->drain();
  if (impl_->needs_present) impl_->present();
}

void X11EditorWindow::on_frame_tick() {
  // Needed here as well as in `on_readable`: events that xcb read while waiting for a reply sit in
  // its own queue and no longer make the descriptor readable. Draining first also lets this frame
  // show their effect.
  impl_->drain();
  if (impl_->editor.frame()) impl_->needs_present = true;
  if (impl_->needs_present) impl_->present();
}

void X11EditorWindow::set_visible(bool visible) {
  if (visible) {
    xcb_map_window(impl_->c, impl_->win);
    impl_->needs_present = true;
  } else {
    xcb_unmap_window(impl_->c, impl_->win);
  }
  xcb_flush(impl_->c);
}

// A round trip: the server answers requests in order, so once this reply is here, all earlier ones
// have been processed. The reply itself is not used.
void X11EditorWindow::sync() {
  Freed<xcb_get_input_focus_reply_t> r(xcb_get_input_focus_reply(impl_->c, xcb_get_input_focus(impl_->c), nullptr));
}

// The host proposes and the editor decides. The window gets the size the editor settled on, which
// can differ from the one passed in, and the host must use the returned one.
PixelSize X11EditorWindow::set_host_size(int pixel_width, int pixel_height) {
  const PixelSize size = impl_->editor.host_resized(pixel_width, pixel_height);
  const uint32_t values[] = {static_cast<uint32_t>(size.width), static_cast<uint32_t>(size.height)};
  xcb_configure_window(impl_->c, impl_->win, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
  impl_->needs_present = true;
  xcb_flush(impl_->c);
  return size;
}

// The opposite direction to `set_host_size`: the editor asks and the host decides. The window
// changes only after the host's callback agrees, and having no callback counts as a refusal.
bool X11EditorWindow::request_resize(int pixel_width, int pixel_height) {
  if (!impl_->options.request_resize || !impl_->options.request_resize(pixel_width, pixel_height)) return false;
  const uint32_t values[] = {static_cast<uint32_t>(pixel_width), static_cast<uint32_t>(pixel_height)};
  xcb_configure_window(impl_->c, impl_->win, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
  impl_->needs_present = true;
  xcb_flush(impl_->c);
  return true;
}

void X11EditorWindow::set_clipboard(std::string_view text) {
  if (text.size() > kMaxClipboardBytes) return;  // more than one property request carries
  // Kept as a copy because the server records only who owns the selection; the text is handed over
  // later, each time `serve_selection` is asked for it.
  impl_->clipboard_text = std::string(text);
  impl_->owns_clipboard = true;
  xcb_set_selection_owner(impl_->c, impl_->win, impl_->clipboard_atom, XCB_CURRENT_TIME);
  xcb_flush(impl_->c);
}

std::optional<std::string> X11EditorWindow::clipboard() {
  Impl& m = *impl_;
  xcb_connection_t* c = m.c;
  // The server knows whether another client took the selection since; the
  // SelectionClear saying so may not have been read yet.
  if (m.owns_clipboard) {
    Freed<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, m.clipboard_atom), nullptr));
    if (owner && owner->owner == m.win) return m.clipboard_text;
    m.owns_clipboard = false;
  }
  // Clears what a late answer to an earlier request may have left, so it cannot be taken for this
  // one.
  xcb_delete_property(c, m.win, m.property_atom);
  xcb_convert_selection(c, m.win, m.clipboard_atom, m.utf8_atom, m.property_atom, XCB_CURRENT_TIME);
  xcb_flush(c);
  const auto deadline = std::chrono::steady_clock::now() + kClipboardWait;
  for (;;) {
    // Looked at before sleeping, since the answer may already be in xcb's queue, where poll on the
    // descriptor would not see it.
    xcb_generic_event_t* ev = xcb_poll_for_event(c);
    if (ev == nullptr) {
      // Cut to whole milliseconds: with 3.7 ms left this is 3 and poll gets 4, so it does not wake
      // just short of the deadline; less than 1 ms ends the wait.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || xcb_connection_has_error(c)) return std::nullopt;
      pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()) + 1);
      continue;
    }
    const auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(ev);
    // The type is tested first, as `requestor` has meaning only in a selection notify. An event
    // set aside here now belongs to `pending`, which frees it after handling.
    if ((ev->response_type & 0x7f) != XCB_SELECTION_NOTIFY || n->requestor != m.win) {
      m.pending.push_back(ev);  // handled at the next tick
      continue;
    }
    // Read before the event is freed, because `n` points into it.
    const bool refused = n->property == XCB_ATOM_NONE;
    std::free(ev);
    if (refused) return std::nullopt;
    // The length is counted in units of four bytes, hence the division. The 1 asks the server to
    // delete the property once it has been read to the end.
    Freed<xcb_get_property_reply_t> r(xcb_get_property_reply(
        c, xcb_get_property(c, 1, m.win, m.property_atom, XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxClipboardBytes / 4),
        nullptr));
    // Format 8 means plain bytes; a property that does not exist comes back with format 0 and is
    // turned away here too.
    if (!r || r->type == m.incr_atom || r->format != 8) return std::nullopt;  // piecewise transfers not taken
    return std::string(static_cast<const char*>(xcb_get_property_value(r.p)),
                       static_cast<size_t>(xcb_get_property_value_length(r.p)));
  }
}

bool X11EditorWindow::open_url(std::string_view url) {
  if (!url.starts_with("https://") || impl_->options.open_command.empty()) return false;
  std::vector<std::string> args = impl_->options.open_command;
  // The address becomes the last argument, after any that belong to the command itself.
  args.emplace_back(url);
  // No child of ours: the plug-in may be unloaded while the launcher runs,
  // and nothing here may be left waiting for it.
  return platform::spawn_unwaited(args, /*search_path=*/true).ok();
}

void X11EditorWindow::set_key_focus(bool wanted) {
  Impl& m = *impl_;
  if (wanted == m.has_focus) return;
  m.has_focus = wanted;
  // Drops a half-typed accent, so it cannot join the first letter of the next entry.
  if (m.compose != nullptr) xkb_compose_state_reset(m.compose);
  // Giving the focus up hands it to the host's window, so its own keys work again. If our window
  // goes away while focused, the server passes the focus to the parent.
  xcb_set_input_focus(m.c, XCB_INPUT_FOCUS_PARENT, wanted ? m.win : m.parent, XCB_CURRENT_TIME);
  xcb_flush(m.c);
}

}  // namespace hv::gui
