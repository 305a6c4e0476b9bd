/*
 * Turns one operation asked for by a page into calls on its window or on the shared core, and the
 * outcome into JSON text. shell_op_call parses the arguments once, picks the operation and checks
 * what it needs before acting. Operations that only act answer the JSON text null, the reads
 * answer a value, and failures come back as plain text on the error side. The two emit operations
 * go through the core to the pages instead of to the window.
 */
#include "platform/webview/gtk/src/shell_op_calls.h"

#include <gtk/gtk.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/webview/gtk/src/gtk_shell_window.h"
#include "platform/webview/gtk/src/shell_core.h"

namespace hv::platform::gtk {
namespace {

using Json = nlohmann::json;
using Answer = Result<std::string, std::string>;

// The replace handler writes U+FFFD for invalid UTF-8, where the library's default would throw.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json monitor_json(const Monitor& m) {
  return Json{{"x", m.x}, {"y", m.y}, {"width", m.width}, {"height", m.height}, {"scale", m.scale}};
}

// Gives a whole number that fits T, else nothing: a missing key, a string or 3.0 (a float to the
// parser) is refused. The parser keeps non-negative numbers as unsigned, so they are compared as
// uint64_t: 3000000000 passes for uint32_t but not for int32_t, and a number past int64_t cannot
// wrap to a negative one.
template <class T>
std::optional<T> integer_arg(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto v = it->get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(v);
  }
  const auto v = it->get<int64_t>();
  // For uint32_t, -1 is below the minimum of 0 and is refused instead of wrapping to 4294967295.
  if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) || v > static_cast<int64_t>(std::numeric_limits<T>::max()))
    return std::nullopt;
  return static_cast<T>(v);
}

Answer done(const Status<std::string>& s) {
  if (!s.ok()) return Unexpected(s.error());
  return std::string("null");
}

Answer cursor_position(GtkShellWindow& w) {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return Unexpected(std::string("no pointer"));
  GdkScreen* screen = nullptr;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, &screen, &x, &y);
  const double s = w.scale();
  // GDK gives the pointer in its own scaled units; times the window's scale they are physical
  // pixels. The cast drops the fraction: 101 at a scale of 1.25 is 126.25 and goes out as 126.
  return dump(Json{{"x", static_cast<int64_t>(x * s)}, {"y", static_cast<int64_t>(y * s)}});
}

Answer send_event(ShellCore& core, const Json& args, bool to_one) {
  std::optional<std::string> target;
  if (to_one) {
    auto t = args.find("target");
    if (t == args.end() || !t->is_string()) return Unexpected(std::string("emitTo needs a target window"));
    target = t->get<std::string>();
    // Looked up before sending, so that a wrong label answers with a failure; without `to_one` the
    // target stays empty, which means every window.
    if (!core.window(*target)) return Unexpected("no window " + *target);
  }
  auto e = args.find("event");
  if (e == args.end() || !e->is_string() || !event_name_valid(e->get_ref<const std::string&>()))
    return Unexpected(std::string("bad event name"));
  auto p = args.find("payload");
  core.deliver_event(target, e->get<std::string>(), p == args.end() ? std::string("null") : dump(*p));
  return std::string("null");
}

}  // namespace

Answer shell_op_call(ShellCore& core, GtkShellWindow& w, ShellOp op, std::string_view args_json) {
  // Empty text counts as no arguments. The last false turns the parser's exceptions off: broken
  // JSON gives a discarded value, refused below together with arrays and bare numbers.
  const Json args = args_json.empty() ? Json::object() : Json::parse(args_json.begin(), args_json.end(), nullptr, false);
  if (args.is_discarded() || !args.is_object()) return Unexpected(std::string("the arguments are not a JSON object"));
  switch (op) {
    case ShellOp::kOuterPosition: {
      auto p = w.outer_position();
      if (!p) return Unexpected(p.error());
      return dump(Json{{"x", p->x}, {"y", p->y}});
    }
    case ShellOp::kInnerSize: {
      auto s = w.inner_size();
      if (!s) return Unexpected(s.error());
      return dump(Json{{"width", s->width}, {"height", s->height}});
    }
    case ShellOp::kScaleFactor:
      return dump(Json(w.scale()));
    case ShellOp::kIsFullscreen: {
      auto v = w.is_fullscreen();
      if (!v) return Unexpected(v.error());
      return dump(Json(*v));
    }
    case ShellOp::kIsMaximized: {
      auto v = w.is_maximized();
      if (!v) return Unexpected(v.error());
      return dump(Json(*v));
    }
    case ShellOp::kIsVisible:
      return dump(Json(w.visible()));
    case ShellOp::kIsTransparent:
      return dump(Json(w.shows_through()));
    case ShellOp::kCurrentMonitor: {
      auto m = w.current_monitor();
      // Having no monitor is an answer here, not a failure: the error text is dropped and the page
      // gets null.
      return m ? dump(monitor_json(*m)) : std::string("null");
    }
    case ShellOp::kAvailableMonitors: {
      Json list = Json::array();
      // Held until the answer's text is built, since the loop reads the shared list itself and not
      // a copy.
      MutexLock lock(core.mu);
      for (const Monitor& m : core.monitors) list.push_back(monitor_json(m));
      return dump(list);
    }
    case ShellOp::kCursorPosition:
      return cursor_position(w);
    case ShellOp::kSetPosition: {
      auto x = integer_arg<int32_t>(args, "x"), y = integer_arg<int32_t>(args, "y");
      if (!x || !y) return Unexpected(std::string("setPosition needs whole numbers x and y"));
      return done(w.set_physical_position(*x, *y));
    }
    case ShellOp::kSetSize: {
      auto width = integer_arg<uint32_t>(args, "width"), height = integer_arg<uint32_t>(args, "height");
      if (!width || !height || *width == 0 || *height == 0) return Unexpected(std::string("setSize needs whole numbers width and height"));
      return done(w.set_physical_size(*width, *height));
    }
    case ShellOp::kShow:
      return done(w.show());
    case ShellOp::kStartDragging:
      return done(w.start_dragging());
    case ShellOp::kToggleMaximize:
      return done(w.toggle_maximize());
    case ShellOp::kSetFullscreen: {
      auto on = args.find("on");
      if (on == args.end() || !on->is_boolean()) return Unexpected(std::string("setFullscreen needs on"));
      return done(w.set_fullscreen(on->get<bool>()));
    }
    case ShellOp::kEmit:
      return send_event(core, args, false);
    case ShellOp::kEmitTo:
      return send_event(core, args, true);
  }
  // The switch has no default, so a compiler can warn of an operation left out; a value that no
  // case takes ends here.
  return Unexpected(std::string("unknown operation"));
}

}  // namespace hv::platform::gtk
