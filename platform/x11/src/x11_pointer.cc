/*
 * Reads where the pointer is on one X screen, over a connection of its own. connect picks the
 * screen's root window, position asks the server afresh on each call, and the connection closes
 * with the object.
 */
#include "platform/x11/x11_pointer.h"

#include "platform/x11/src/xcb_util.h"

namespace hv::platform {

struct X11Pointer::State {
  xcb_connection_t* c = nullptr;
  xcb_window_t root = 0;
  ~State() {
    if (c) xcb_disconnect(c);
  }
};

Result<std::unique_ptr<X11Pointer>, std::string> X11Pointer::connect(const char* display) {
  auto state = std::make_unique<State>();
  state->c = connect_to_screen(display, state->root);
  // An early return still disconnects, through State's destructor.
  if (xcb_connection_has_error(state->c) || state->root == 0) return std::string("no X11 display to read the pointer on");
  return std::unique_ptr<X11Pointer>(new X11Pointer(std::move(state)));
}

X11Pointer::X11Pointer(std::unique_ptr<State> state) : state_(std::move(state)) {}
X11Pointer::~X11Pointer() = default;

std::optional<std::pair<int32_t, int32_t>> X11Pointer::position() {
  Freed<xcb_query_pointer_reply_t> reply(
      xcb_query_pointer_reply(state_->c, xcb_query_pointer(state_->c, state_->root), nullptr));
  // With the pointer on another screen the coordinates would belong to that screen's root.
  if (!reply || !reply->same_screen) return std::nullopt;
  return std::make_pair(int32_t(reply->root_x), int32_t(reply->root_y));
}

}  // namespace hv::platform
