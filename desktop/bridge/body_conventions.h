// What every command body that calls the service shares: the device token
// from App ("signed_out" without one, and then no request), and the common
// failure mapping of a failed call:
//
//   - signed out (401): the sign-in that made the call is forgotten -- App's
//     slot emptied and both credential entries deleted -- but only while the
//     slot still holds the refused token, so a late 401 of an old token
//     never undoes a newer sign-in; "signed_out";
//   - the service's message or the client's own check text: unchanged;
//   - anything else: its display text ("network: ...", the service's host,
//     " answered " and the status, "removed", "ended").
//
// The chat commands map with service::chat_error_text and keep the token.
// [any]: bodies run on the blocking pool; no lock is held during a call.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "desktop/bridge/core/body_result.h"
#include "desktop/bridge/core/request.h"
#include "desktop/service/calls/api_error.h"
#include "desktop/shell/app.h"

namespace hv::bridge {

// The program's shared state from the shell's managed state; null only when
// the shell was built without it.
std::shared_ptr<shell::App> request_app(const Request& request);

// The common failure mapping of `error`, met by a call made with `used_token`.
FailureText service_failure_text(shell::App& app, const service::ApiError& error, std::string_view used_token);

// Forgets the sign-in whose token is `refused_token`; nothing when App holds
// another one (or none). True when it forgot it.
bool forget_refused_sign_in(shell::App& app, std::string_view refused_token);

// What a service call gives a body: its reply value, or the failure.
using CallJson = Result<nlohmann::json, service::ApiError>;

// A successful call's result written by `write`; the failure as it came.
template <class T, class Write>
CallJson call_json(Result<T, service::ApiError> r, Write&& write) {
  if (!r) return Unexpected(r.error());
  return CallJson(std::forward<Write>(write)(*r));
}
// A call without a result: null, or the failure.
CallJson call_json(const Status<service::ApiError>& status);

// The first `max` items of a list (all when it is shorter).
template <class T>
std::span<const T> first_of(const std::vector<T>& items, size_t max) {
  return std::span<const T>(items.data(), std::min(items.size(), max));
}

// Runs a service body: takes the token, calls `call(client, token)` (which
// returns Result<nlohmann::json, service::ApiError>) and maps a failure.
template <class Call>
BodyResult service_body(shell::App& app, Call&& call) {
  auto token = shell::app_device_token(app);
  if (!token) return BodyResult::error(token.error());
  auto r = std::forward<Call>(call)(*app.api, *token);
  if (!r) return BodyResult::error(service_failure_text(app, r.error(), *token));
  return BodyResult::value(*r);
}

}  // namespace hv::bridge
