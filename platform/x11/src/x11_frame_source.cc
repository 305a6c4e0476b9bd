/*
 * Captures one monitor of an X11 screen through memory shared with the X server. open() connects,
 * checks the extensions, finds the monitor and starts damage reports on the root window. Each
 * next_frame() then looks up the monitor again, drains the reports, renews the image if the size
 * changed, and fetches a picture when the screen or the pointer changed. Everything lives in State
 * without a lock, so calls must not overlap, and a returned frame is a view into the shared image
 * that later calls overwrite.
 */
#include "platform/x11/x11_frame_source.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "base/env.h"
#include "platform/x11/src/xcb_util.h"

namespace hv::platform {

using video::ScreenRect;

struct X11FrameSource::State {
  xcb_connection_t* c = nullptr;
  xcb_window_t root = 0;
  // The RandR name of the monitor, an atom, by which it is found again after it has moved or
  // changed size.
  xcb_atom_t monitor = 0;
  // In root window coordinates; right and bottom lie just outside.
  ScreenRect rect;
  // The server assigns extension event numbers at run time, so this is worked out in open().
  uint8_t damage_event = 0;
  xcb_damage_damage_t damage = 0;
  // The shared-memory image.
  int shm_id = -1;
  uint8_t* shm = nullptr;
  xcb_shm_seg_t seg = 0;
  size_t shm_len = 0;
  // Makes the next pass deliver a picture even without damage; set for a new image and after a
  // move.
  bool first = true;
  bool damaged = false;
  int16_t pointer_x = -1, pointer_y = -1;
  uint32_t cursor_serial = 0;
  bool cursor_shown = true;

  // Detaches both sides. The segment was already marked for removal, so the kernel frees it with
  // the last detach. Clearing the fields makes a second call do nothing.
  void drop_image() {
    if (seg) xcb_shm_detach(c, seg);
    if (shm) shmdt(shm);
    seg = 0;
    shm = nullptr;
    shm_len = 0;
  }
  ~State() {
    // The server-side resources are released while the connection still exists.
    if (c) {
      drop_image();
      if (damage) xcb_damage_destroy(c, damage);
      xcb_disconnect(c);
    }
  }
};

namespace {

std::optional<ScreenRect> monitor_rect_of(xcb_connection_t* c, xcb_window_t root, xcb_atom_t name) {
  // The 1 asks for active monitors only. A failed query gives no reply and so looks the same as a
  // missing monitor.
  Freed<xcb_randr_get_monitors_reply_t> r(xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 1), nullptr));
  if (!r) return std::nullopt;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(r.p); it.rem; xcb_randr_monitor_info_next(&it))
    if (it.data->name == name)
      return ScreenRect{it.data->x, it.data->y, int32_t(it.data->x) + it.data->width, int32_t(it.data->y) + it.data->height};
  return std::nullopt;
}

// Edges that only touch don't overlap: for a monitor from 0 to 1920, damage starting at x 1920 is
// outside.
bool overlaps(const ScreenRect& r, int32_t x, int32_t y, int32_t w, int32_t h) {
  return x < r.right && y < r.bottom && x + w > r.left && y + h > r.top;
}

// Blends the pointer image (premultiplied ARGB) onto the frame.
void draw_cursor(uint8_t* frame, const ScreenRect& screen, size_t stride, const xcb_xfixes_get_cursor_image_reply_t* cur,
                 const uint32_t* image) {
  // The pointer's position is that of its hot spot, so the image starts that much earlier. With x
  // 2000, hot spot 4 and a monitor starting at 1920, left is 76. It can be negative at an edge,
  // hence the checks per pixel.
  const int32_t left = cur->x - cur->xhot - screen.left, top = cur->y - cur->yhot - screen.top;
  const int32_t width = int32_t(screen.width()), height = int32_t(screen.height());
  for (int32_t cy = 0; cy < cur->height; ++cy) {
    const int32_t y = top + cy;
    if (y < 0 || y >= height) continue;
    for (int32_t cx = 0; cx < cur->width; ++cx) {
      const int32_t x = left + cx;
      if (x < 0 || x >= width) continue;
      const uint32_t argb = image[size_t(cy) * cur->width + size_t(cx)];
      const uint32_t a = argb >> 24;
      if (a == 0) continue;
      uint8_t* p = frame + size_t(y) * stride + size_t(x) * 4;
      for (int k = 0; k < 3; ++k) {
        const uint32_t src = (argb >> (8 * k)) & 0xff;
        // The colour is already multiplied by alpha, so only the frame's part is scaled. With
        // alpha 128, source 64 and frame 200 the result is 64 + 99 = 163. A premultiplied source
        // is at most alpha, so the sum stays within 255.
        p[k] = uint8_t(src + p[k] * (255 - a) / 255);
      }
    }
  }
}

}  // namespace

// An empty result means that capture can work; otherwise it is the text to show.
std::string x11_capture_unsupported() {
  const auto session = env_get("XDG_SESSION_TYPE");
  // Checked before connecting, because under Wayland an X server for older programs may accept the
  // connection without showing the whole desktop.
  if ((session && *session == "wayland") || env_get("WAYLAND_DISPLAY")) return kNeedsX11Text;
  const auto display = env_get("DISPLAY");
  if (!display || display->empty()) return kNeedsX11Text;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const bool ok = !xcb_connection_has_error(c);
  // xcb_connect returns an object even when it fails, and that has to be released too.
  xcb_disconnect(c);
  return ok ? std::string() : std::string(kNeedsX11Text);
}

X11FrameSource::X11FrameSource(std::unique_ptr<State> state) : state_(std::move(state)) {}
X11FrameSource::~X11FrameSource() = default;

Result<std::unique_ptr<X11FrameSource>, std::string> X11FrameSource::open(int64_t monitor, const char* display) {
  auto s = std::make_unique<State>();
  s->c = connect_to_screen(display, s->root);
  if (xcb_connection_has_error(s->c) || s->root == 0) return Unexpected(std::string(kNeedsX11Text));
  for (auto [ext, name] : {std::pair{&xcb_shm_id, "MIT-SHM"}, {&xcb_damage_id, "DAMAGE"}, {&xcb_xfixes_id, "XFIXES"},
                            {&xcb_randr_id, "RANDR"}}) {
    // This reply belongs to the connection's cache and must not be freed.
    const xcb_query_extension_reply_t* e = xcb_get_extension_data(s->c, ext);
    if (!e || !e->present) return Unexpected(std::string("the X server lacks ") + name);
  }
  // Both extensions expect the client to state its version before other requests. The answers
  // aren't needed, only freed.
  std::free(xcb_xfixes_query_version_reply(s->c, xcb_xfixes_query_version(s->c, 5, 0), nullptr));
  std::free(xcb_damage_query_version_reply(s->c, xcb_damage_query_version(s->c, 1, 1), nullptr));
  // Checked before the cast to 32 bits, where 4294967297 would turn into atom 1.
  if (monitor <= 0 || monitor > int64_t(UINT32_MAX)) return Unexpected(std::string("no such monitor"));
  s->monitor = xcb_atom_t(monitor);
  const auto rect = monitor_rect_of(s->c, s->root, s->monitor);
  if (!rect) return Unexpected(std::string("no such monitor"));
  s->rect = *rect;
  s->damage_event = xcb_get_extension_data(s->c, &xcb_damage_id)->first_event + XCB_DAMAGE_NOTIFY;
  s->damage = xcb_generate_id(s->c);
  // Reports come when the bounding box of the damage grows, so it has to be emptied before the
  // same area reports again.
  xcb_damage_create(s->c, s->damage, s->root, XCB_DAMAGE_REPORT_LEVEL_BOUNDING_BOX);
  xcb_flush(s->c);
  return std::unique_ptr<X11FrameSource>(new X11FrameSource(std::move(s)));
}

video::ScreenRect X11FrameSource::monitor_rect() { return state_->rect; }

// An empty Next means nothing new, kResized announces a new size without a picture, and kFrame
// carries one.
Result<video::FrameSource::Next, std::string> X11FrameSource::next_frame(bool with_cursor) {
  State& s = *state_;
  if (xcb_connection_has_error(s.c)) return Unexpected(std::string("the X server connection broke"));
  // The monitor query is a round trip: every change the server made before
  // it has been reported by the time it returns.
  const auto rect = monitor_rect_of(s.c, s.root, s.monitor);
  if (!rect) return Next{};  // the monitor went: pictures stop until it returns
  // Damage since the last pass, inside the monitor.
  bool damaged = false, reported = false;
  while (xcb_generic_event_t* e = xcb_poll_for_event(s.c)) {
    // The mask removes the bit that marks events sent by other clients.
    if ((e->response_type & 0x7f) == s.damage_event) {
      // Set for damage on other monitors too: the region covers the whole root and needs emptying
      // wherever the change was.
      reported = true;
      const auto* d = reinterpret_cast<const xcb_damage_notify_event_t*>(e);
      damaged |= overlaps(*rect, d->area.x, d->area.y, d->area.width, d->area.height);
    }
    std::free(e);
  }
  // Emptied after each report, so the next change reports again.
  if (reported) xcb_damage_subtract(s.c, s.damage, XCB_NONE, XCB_NONE);

  const size_t len = size_t(rect->width()) * size_t(rect->height()) * 4;
  const bool same_size = rect->width() == s.rect.width() && rect->height() == s.rect.height();
  if (same_size && *rect != s.rect && s.shm) {
    // Moved only: the image fits as it is; the new place gets a picture.
    s.rect = *rect;
    s.first = true;
  }
  if (!same_size || !s.shm) {
    // Noted before drop_image() clears the pointer; the very first image is not announced as a
    // resize.
    const bool resized = s.shm != nullptr;
    s.drop_image();
    s.rect = *rect;
    s.shm_id = shmget(IPC_PRIVATE, len, IPC_CREAT | 0600);
    if (s.shm_id < 0) return Unexpected(std::string("shared memory unavailable"));
    void* at = shmat(s.shm_id, nullptr, 0);
    if (at == reinterpret_cast<void*>(-1)) {
      shmctl(s.shm_id, IPC_RMID, nullptr);
      return Unexpected(std::string("shared memory unavailable"));
    }
    s.shm = static_cast<uint8_t*>(at);
    s.shm_len = len;
    s.seg = xcb_generate_id(s.c);
    // The checked request waits for the server's answer. The server must have attached before the
    // segment is marked for removal below.
    Freed<xcb_generic_error_t> attach_error(xcb_request_check(s.c, xcb_shm_attach_checked(s.c, s.seg, uint32_t(s.shm_id), 0)));
    shmctl(s.shm_id, IPC_RMID, nullptr);  // gone once both sides detach
    if (attach_error) return Unexpected(std::string("the X server could not attach the image"));
    s.first = true;
    // The picture follows on the next call, which finds first still set.
    if (resized) return Next{Next::Kind::kResized, {}};
  }

  bool cursor_changed = false;
  Freed<xcb_xfixes_get_cursor_image_reply_t> cursor(
      with_cursor ? xcb_xfixes_get_cursor_image_reply(s.c, xcb_xfixes_get_cursor_image(s.c), nullptr) : nullptr);
  if (cursor) {
    // The serial changes with the pointer's shape, so a new shape in the same place counts as
    // well.
    cursor_changed = cursor->x != s.pointer_x || cursor->y != s.pointer_y || cursor->cursor_serial != s.cursor_serial;
    s.pointer_x = cursor->x;
    s.pointer_y = cursor->y;
    s.cursor_serial = cursor->cursor_serial;
  }
  // Switching the pointer on or off needs a new picture even on a still screen.
  cursor_changed |= with_cursor != s.cursor_shown;
  s.cursor_shown = with_cursor;
  if (!s.first && !damaged && !cursor_changed) return Next{};
  s.first = false;

  // Waiting for the reply makes sure the server has finished writing into the segment before it is
  // read.
  Freed<xcb_shm_get_image_reply_t> image(xcb_shm_get_image_reply(
      s.c,
      xcb_shm_get_image(s.c, s.root, int16_t(s.rect.left), int16_t(s.rect.top), uint16_t(s.rect.width()),
                        uint16_t(s.rect.height()), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, s.seg, 0),
      nullptr));
  if (!image) return Unexpected(std::string("the screen could not be read"));
  const size_t stride = size_t(s.rect.width()) * 4;
  // Drawn straight into the shared image. The next fetch overwrites the whole monitor, so no old
  // pointer stays behind.
  if (cursor) draw_cursor(s.shm, s.rect, stride, cursor.p, xcb_xfixes_get_cursor_image_cursor_image(cursor.p));
  return Next{Next::Kind::kFrame,
              {MutableByteSpan(s.shm, s.shm_len), uint32_t(s.rect.width()), uint32_t(s.rect.height()), stride}};
}

// The environment keeps a pointer to the window list, so the list must outlive it.
video::CaptureEnvironment x11_capture_environment(video::WindowList& windows) {
  video::CaptureEnvironment env;
  env.unsupported = x11_capture_unsupported;
  env.windows = &windows;
  env.open_source = [](int64_t monitor) -> Result<std::unique_ptr<video::FrameSource>, std::string> {
    auto source = X11FrameSource::open(monitor);
    if (!source) return Unexpected(source.error());
    return std::unique_ptr<video::FrameSource>(std::move(*source));
  };
  env.clock = &SystemClock::instance();
  env.sleep = [](Clock::Duration d) { std::this_thread::sleep_for(d); };
  return env;
}

}  // namespace hv::platform
