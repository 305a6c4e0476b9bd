// The entries of commands that act on the running session: App from the
// shell, the arguments read first (a decoding fault answers before the
// session is looked at), then the session or "not in a session".
#pragma once

#include <memory>
#include <utility>

#include "desktop/bridge/src/app_entry.h"
#include "desktop/session/session.h"

namespace hv::bridge {

inline constexpr const char* kNotInSession = "not in a session";

// `read(SyncArgs&)` gives the arguments; `body(App&, Session&, Args&)`
// (or `body(Session&, Args&)`) the result, BodyResult or void for null.
template <class Read, class Body>
CommandEntry session_entry(Read read, Body body) {
  return app_entry([read, body](shell::App& app, SyncArgs& args) -> BodyResult {
    auto values = read(args);
    if (!args.ok()) return BodyResult::none();
    auto session = shell::app_session(app);
    if (!session) return BodyResult::error(session.error());
    session::Session& s = **session;
    if constexpr (std::is_invocable_v<Body&, shell::App&, session::Session&, decltype(values)&>) {
      using R = std::invoke_result_t<Body&, shell::App&, session::Session&, decltype(values)&>;
      if constexpr (std::is_void_v<R>) {
        body(app, s, values);
        return BodyResult::none();
      } else {
        return body(app, s, values);
      }
    } else {
      using R = std::invoke_result_t<Body&, session::Session&, decltype(values)&>;
      if constexpr (std::is_void_v<R>) {
        body(s, values);
        return BodyResult::none();
      } else {
        return body(s, values);
      }
    }
  });
}

// Reads nothing.
struct NoArgs {};
inline NoArgs no_args(SyncArgs&) { return {}; }
// Reads one argument of type T under `key`.
template <class T>
auto one(const char* key) {
  return [key](SyncArgs& args) { return args.take<T>(key); };
}

}  // namespace hv::bridge
