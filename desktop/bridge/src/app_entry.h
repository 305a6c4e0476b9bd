// How the synchronous commands of this library become dispatcher entries:
// App taken from the shell ("app not ready" without it), the arguments read
// by the body through SyncArgs, the first decoding fault answered in place
// of the body's result.
#pragma once

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "base/result.h"
#include "desktop/bridge/body_conventions.h"
#include "desktop/bridge/core/body_result.h"
#include "desktop/bridge/core/dispatcher.h"
#include "desktop/bridge/core/sync_args.h"

namespace hv::bridge {

inline constexpr const char* kAppNotReady = "app not ready";

inline BodyResult from_status(const Status<std::string>& s) {
  return s ? BodyResult::none() : BodyResult::error(s.error());
}

// `body(App&, SyncArgs&)`, or `body(App&, SyncArgs&, const Request&)` for a
// body that reads the call itself (headers, raw bytes).
// App is the shell's state, which lives as long as the shell the request
// holds: the body uses it without taking a reference of its own.
template <class Body>
CommandEntry app_entry(Body body) {
  return [body](Request&& request) {
    shell::App* app = request.shell().state_ptr<shell::App>();
    if (!app) return request.fail(kAppNotReady);
    SyncArgs args(request);
    BodyResult result;
    if constexpr (std::is_invocable_v<Body&, shell::App&, SyncArgs&, const Request&>) {
      result = body(*app, args, std::as_const(request));
    } else {
      result = body(*app, args);
    }
    if (args.fail_if_faulted(request)) return;
    request.answer(std::move(result));
  };
}

// `body(App&, const Request&)` for a command whose payload is a raw body and
// that takes no named argument: the same as app_entry without an argument
// reader, which would read nothing.
template <class Body>
CommandEntry raw_entry(Body body) {
  return [body](Request&& request) {
    shell::App* app = request.shell().state_ptr<shell::App>();
    if (!app) return request.fail(kAppNotReady);
    request.answer(body(*app, std::as_const(request)));
  };
}

}  // namespace hv::bridge
