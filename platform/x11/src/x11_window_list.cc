/*
 * Reports the monitors and top-level windows of one X screen as plain facts, and names the program
 * behind a process id. connect opens the connection and looks up atoms and extensions once; the
 * later queries share them through State. For windows, a WindowQuery sends its requests when built
 * and collects the answers in facts(), so a list builds all its queries before it reads the first
 * one and waits about one round trip instead of several per window.
 */
#include "platform/x11/x11_window_list.h"

#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/x11/src/xcb_util.h"

namespace hv::platform {

// Owns the connection. The have_ flags guard requests to extensions the server may lack.
struct X11WindowList::State {
  xcb_connection_t* c = nullptr;
  xcb_ewmh_connection_t ewmh{};
  xcb_window_t root = 0;
  xcb_atom_t wm_state = XCB_ATOM_NONE;
  bool have_shape = false, have_res = false, have_randr = false;

  ~State() {
    // ewmh.connection is null until the atoms are set up, so an early return from connect skips
    // the wipe but still disconnects.
    if (ewmh.connection) xcb_ewmh_connection_wipe(&ewmh);
    if (c) xcb_disconnect(c);
  }
};

namespace {

using video::MonitorFacts;
using video::ScreenRect;
using video::WindowFacts;

// The 0 asks the server to create the atom if it doesn't exist yet; only a failed request gives
// XCB_ATOM_NONE.
xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  Freed<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr));
  return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

bool has_extension(xcb_connection_t* c, xcb_extension_t* ext) {
  // This reply belongs to the connection's cache and must not be freed, hence no Freed here.
  const xcb_query_extension_reply_t* r = xcb_get_extension_data(c, ext);
  return r && r->present;
}

std::string property_text(xcb_get_property_reply_t* r) {
  // Format 8 means bytes. The value has no terminating zero, so its length is passed along.
  if (!r || r->format != 8) return {};
  return std::string(static_cast<const char*>(xcb_get_property_value(r)), size_t(xcb_get_property_value_length(r)));
}

// Everything a walk needs of one window, asked in one round of requests.
class WindowQuery {
 public:
  // Only sends requests and waits for nothing; each cookie stored here is redeemed once in
  // facts().
  WindowQuery(X11WindowList::State& s, xcb_window_t w, uint32_t current_desktop, bool have_desktop)
      : s_(s), w_(w), current_desktop_(current_desktop), have_desktop_(have_desktop) {
    xcb_connection_t* c = s.c;
    attributes_ = xcb_get_window_attributes(c, w);
    geometry_ = xcb_get_geometry(c, w);
    // Geometry is relative to the parent, which may be a window manager's frame, so the window's
    // origin is translated to root coordinates.
    translate_ = xcb_translate_coordinates(c, w, s.root, 0, 0);
    net_state_ = xcb_ewmh_get_wm_state(&s.ewmh, w);
    type_ = xcb_ewmh_get_wm_window_type(&s.ewmh, w);
    desktop_ = xcb_ewmh_get_wm_desktop(&s.ewmh, w);
    // Lengths count 32-bit units: 2 covers the state and the icon window, and the 4096 for the
    // name below allows 16 KiB.
    icccm_state_ = xcb_get_property(c, 0, w, s.wm_state, XCB_GET_PROPERTY_TYPE_ANY, 0, 2);
    net_name_ = xcb_ewmh_get_wm_name(&s.ewmh, w);
    name_ = xcb_get_property(c, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096);
    extents_ = xcb_ewmh_get_frame_extents(&s.ewmh, w);
    pid_ = xcb_ewmh_get_wm_pid(&s.ewmh, w);
    if (s.have_shape) shape_ = xcb_shape_get_rectangles(c, w, XCB_SHAPE_SK_INPUT);
    if (s.have_res) {
      // The window id stands for the client that created it, and the server answers with that
      // client's process id.
      xcb_res_client_id_spec_t spec{w, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
      res_ = xcb_res_query_client_ids(c, 1, &spec);
    }
  }

  // None when the window is gone.
  std::optional<WindowFacts> facts() {
    // Takes every reply before judging any, even for a window that is gone, so that none stays
    // queued on the connection. The cookies are used up by this, so it may run only once per
    // object.
    xcb_connection_t* c = s_.c;
    WindowFacts f;
    f.id = int64_t(w_);
    Freed<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(c, attributes_, nullptr));
    Freed<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometry_, nullptr));
    Freed<xcb_translate_coordinates_reply_t> at(xcb_translate_coordinates_reply(c, translate_, nullptr));
    xcb_ewmh_get_atoms_reply_t states{}, types{};
    const bool have_states = xcb_ewmh_get_wm_state_reply(&s_.ewmh, net_state_, &states, nullptr);
    const bool have_types = xcb_ewmh_get_wm_window_type_reply(&s_.ewmh, type_, &types, nullptr);
    uint32_t desktop = 0;
    const bool have_window_desktop = xcb_ewmh_get_wm_desktop_reply(&s_.ewmh, desktop_, &desktop, nullptr);
    Freed<xcb_get_property_reply_t> icccm(xcb_get_property_reply(c, icccm_state_, nullptr));
    xcb_ewmh_get_utf8_strings_reply_t net_name{};
    const bool have_net_name = xcb_ewmh_get_wm_name_reply(&s_.ewmh, net_name_, &net_name, nullptr);
    Freed<xcb_get_property_reply_t> name(xcb_get_property_reply(c, name_, nullptr));
    xcb_ewmh_get_extents_reply_t extents{};
    const bool have_extents = xcb_ewmh_get_frame_extents_reply(&s_.ewmh, extents_, &extents, nullptr);
    uint32_t net_pid = 0;
    const bool have_net_pid = xcb_ewmh_get_wm_pid_reply(&s_.ewmh, pid_, &net_pid, nullptr);
    // Without the extension no request was sent and the cookie is only zeroes, so it must not be
    // waited on.
    Freed<xcb_shape_get_rectangles_reply_t> shape(
        s_.have_shape ? xcb_shape_get_rectangles_reply(c, shape_, nullptr) : nullptr);
    Freed<xcb_res_query_client_ids_reply_t> res(s_.have_res ? xcb_res_query_client_ids_reply(c, res_, nullptr)
                                                            : nullptr);

    // The EWMH list and string replies hold memory that Freed doesn't manage. This exit has to
    // wipe them by hand, as the normal path does after using each one.
    if (!attributes) {
      if (have_states) xcb_ewmh_get_atoms_reply_wipe(&states);
      if (have_types) xcb_ewmh_get_atoms_reply_wipe(&types);
      if (have_net_name) xcb_ewmh_get_utf8_strings_reply_wipe(&net_name);
      return std::nullopt;
    }
    // Viewable means that the window and all its ancestors are mapped.
    f.visible = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    bool skip_taskbar = false, hidden = false;
    if (have_states) {
      for (uint32_t i = 0; i < states.atoms_len; ++i) {
        skip_taskbar |= states.atoms[i] == s_.ewmh._NET_WM_STATE_SKIP_TASKBAR;
        hidden |= states.atoms[i] == s_.ewmh._NET_WM_STATE_HIDDEN;
      }
      xcb_ewmh_get_atoms_reply_wipe(&states);
    }
    bool other_type = false;
    if (have_types) {
      // Types are listed in order of preference, so only the first counts: utility before normal
      // makes a tool window. A window that states no type is not a tool on that account.
      if (types.atoms_len > 0)
        other_type = types.atoms[0] != s_.ewmh._NET_WM_WINDOW_TYPE_NORMAL &&
                     types.atoms[0] != s_.ewmh._NET_WM_WINDOW_TYPE_DIALOG;
      xcb_ewmh_get_atoms_reply_wipe(&types);
    }
    f.tool = skip_taskbar || other_type;
    // Desktop 0xFFFFFFFF means the window is on all desktops. With desktop 0 current, a window on
    // 1 is cloaked; if either number is unknown, none is.
    f.cloaked = have_desktop_ && have_window_desktop && desktop != 0xFFFFFFFFu && desktop != current_desktop_;
    bool iconic = false;
    // Clients can store anything in a property, so format and length are checked before the value
    // is read as a 32-bit number.
    if (icccm && icccm->format == 32 && xcb_get_property_value_length(icccm.p) >= 4)
      iconic = static_cast<const uint32_t*>(xcb_get_property_value(icccm.p))[0] == 3;  // IconicState
    f.minimised = hidden || iconic;
    if (have_net_name) {
      f.title.assign(net_name.strings, net_name.strings_len);
      xcb_ewmh_get_utf8_strings_reply_wipe(&net_name);
    }
    // The older WM_NAME is used only when the EWMH name is missing or empty.
    if (f.title.empty()) f.title = property_text(name.p);
    // The frame is the window grown by the window manager's decorations. A borderless 400x300
    // window at (105, 130) with extents left 5, right 5, top 25, bottom 5 gives (100, 105, 510,
    // 435). The extents are unsigned, so the sums are done in 64 bits to let a left or top edge go
    // below zero. Without geometry the frame keeps its default.
    if (geometry && at) {
      const int64_t left = int64_t(at->dst_x) - (have_extents ? int64_t(extents.left) : 0);
      const int64_t top = int64_t(at->dst_y) - (have_extents ? int64_t(extents.top) : 0);
      const int64_t right = int64_t(at->dst_x) + geometry->width + 2 * geometry->border_width +
                            (have_extents ? int64_t(extents.right) : 0);
      const int64_t bottom = int64_t(at->dst_y) + geometry->height + 2 * geometry->border_width +
                             (have_extents ? int64_t(extents.bottom) : 0);
      f.frame = ScreenRect{int32_t(left), int32_t(top), int32_t(right), int32_t(bottom)};
    }
    // An input region without rectangles takes no clicks. A missing reply counts as a normal
    // window.
    f.click_through = shape && shape->rectangles_len == 0;
    if (res) {
      // Takes the first entry that really carries a process id; length is in bytes, and the id
      // needs four.
      for (auto it = xcb_res_query_client_ids_ids_iterator(res.p); it.rem; xcb_res_client_id_value_next(&it)) {
        if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) && it.data->length >= 4) {
          f.pid = *xcb_res_client_id_value_value(it.data);
          break;
        }
      }
    }
    // The server's own finding comes first; _NET_WM_PID is only what the client says of itself.
    if (f.pid == 0 && have_net_pid) f.pid = net_pid;
    return f;
  }

 private:
  X11WindowList::State& s_;
  xcb_window_t w_;
  uint32_t current_desktop_;
  bool have_desktop_;
  xcb_get_window_attributes_cookie_t attributes_;
  xcb_get_geometry_cookie_t geometry_;
  xcb_translate_coordinates_cookie_t translate_;
  xcb_get_property_cookie_t net_state_, type_, desktop_, icccm_state_, net_name_, name_, extents_, pid_;
  xcb_shape_get_rectangles_cookie_t shape_{};
  xcb_res_query_client_ids_cookie_t res_{};
};

}  // namespace

X11WindowList::X11WindowList(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here because unique_ptr needs the complete State to delete it.
X11WindowList::~X11WindowList() = default;

Result<std::unique_ptr<X11WindowList>, std::string> X11WindowList::connect(const char* display) {
  auto s = std::make_unique<State>();
  s->c = connect_to_screen(display, s->root);
  if (xcb_connection_has_error(s->c)) return std::string("no X11 display");
  if (s->root == 0) return std::string("no X11 screen");
  // One batch asks for all EWMH atoms; the call that reads the replies also frees the cookie
  // array.
  xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(s->c, &s->ewmh);
  if (!xcb_ewmh_init_atoms_replies(&s->ewmh, cookies, nullptr)) return std::string("X11 atoms unavailable");
  s->wm_state = intern(s->c, "WM_STATE");
  s->have_shape = has_extension(s->c, &xcb_shape_id);
  s->have_res = has_extension(s->c, &xcb_res_id);
  s->have_randr = has_extension(s->c, &xcb_randr_id);
  return std::unique_ptr<X11WindowList>(new X11WindowList(std::move(s)));
}

std::vector<MonitorFacts> X11WindowList::monitors() {
  std::vector<MonitorFacts> out;
  xcb_connection_t* c = state_->c;
  if (!state_->have_randr) return out;
  // The 1 asks for active monitors only.
  Freed<xcb_randr_get_monitors_reply_t> r(xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, state_->root, 1), nullptr));
  if (!r) return out;
  std::vector<xcb_get_atom_name_cookie_t> names;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(r.p); it.rem; xcb_randr_monitor_info_next(&it)) {
    const xcb_randr_monitor_info_t* m = it.data;
    MonitorFacts f;
    // The id is the atom of the monitor's name, so a monitor deleted and set again under the same
    // name keeps its id while the server runs.
    f.id = int64_t(m->name);
    // Right and bottom are exclusive: x 20 with width 100 ends at 120.
    f.rect = ScreenRect{m->x, m->y, int32_t(m->x) + m->width, int32_t(m->y) + m->height};
    f.primary = m->primary != 0;
    out.push_back(f);
    // Names are requested here and read in the loop below, so they share one wait. names[i]
    // belongs to out[i], and a failed name leaves the monitor in the list without one.
    names.push_back(xcb_get_atom_name(c, m->name));
  }
  for (size_t i = 0; i < out.size(); ++i) {
    Freed<xcb_get_atom_name_reply_t> n(xcb_get_atom_name_reply(c, names[i], nullptr));
    if (n) out[i].device_name.assign(xcb_get_atom_name_name(n.p), size_t(xcb_get_atom_name_name_length(n.p)));
  }
  return out;
}

std::vector<WindowFacts> X11WindowList::windows(size_t max) {
  State& s = *state_;
  std::vector<xcb_window_t> ids;
  xcb_ewmh_get_windows_reply_t stacking{};
  if (xcb_ewmh_get_client_list_stacking_reply(&s.ewmh, xcb_ewmh_get_client_list_stacking(&s.ewmh, 0), &stacking,
                                              nullptr)) {
    ids.assign(stacking.windows, stacking.windows + stacking.windows_len);
    xcb_ewmh_get_windows_reply_wipe(&stacking);
  } else {
    // No window manager: the root's children are the top-level windows.
    Freed<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(s.c, xcb_query_tree(s.c, s.root), nullptr));
    if (tree) {
      const xcb_window_t* children = xcb_query_tree_children(tree.p);
      ids.assign(children, children + xcb_query_tree_children_length(tree.p));
    }
  }
  std::reverse(ids.begin(), ids.end());  // both lists run bottom to top
  // The cut comes after the reversal so that it drops the lowest windows: 1, 2, 3 from bottom to
  // top with max 2 gives 3, 2.
  if (ids.size() > max) ids.resize(max);

  // Asked once for the whole list. If no desktop is published, have_current is false and no window
  // counts as cloaked.
  uint32_t current = 0;
  const bool have_current =
      xcb_ewmh_get_current_desktop_reply(&s.ewmh, xcb_ewmh_get_current_desktop(&s.ewmh, 0), &current, nullptr);
  std::vector<std::unique_ptr<WindowQuery>> queries;
  queries.reserve(ids.size());
  for (xcb_window_t w : ids) queries.push_back(std::make_unique<WindowQuery>(s, w, current, have_current));
  std::vector<WindowFacts> out;
  out.reserve(ids.size());
  // Windows that closed since the list was read are left out, so the result can be shorter than
  // ids; the order stays top to bottom.
  for (auto& q : queries)
    if (auto f = q->facts()) out.push_back(std::move(*f));
  return out;
}

std::optional<WindowFacts> X11WindowList::window(int64_t id) {
  // X ids have 32 bits and 0 is no window. Without this check the cast would turn 0x100000001 into
  // window 1.
  if (id <= 0 || id > int64_t(UINT32_MAX)) return std::nullopt;
  State& s = *state_;
  uint32_t current = 0;
  const bool have_current =
      xcb_ewmh_get_current_desktop_reply(&s.ewmh, xcb_ewmh_get_current_desktop(&s.ewmh, 0), &current, nullptr);
  return WindowQuery(s, xcb_window_t(id), current, have_current).facts();
}

uint32_t X11WindowList::own_pid() { return uint32_t(getpid()); }

std::string X11WindowList::process_image_name(uint32_t pid) { return process_image_name_from_proc(pid); }

std::string process_image_name_from_proc(uint32_t pid) {
  std::error_code ec;
  // The error_code form doesn't throw: a process that has ended or whose link may not be read
  // gives an empty name.
  const auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return {};
  std::string name = target.filename().string();
  // Linux adds this to the link's target once the program file is removed, as when an update
  // replaces it: "app (deleted)" becomes "app".
  constexpr std::string_view kDeleted = " (deleted)";
  if (name.ends_with(kDeleted)) name.resize(name.size() - kDeleted.size());
  return name;
}

}  // namespace hv::platform
