#include "desktop/bridge/body_conventions.h"

#include <nlohmann/json.hpp>

#include "desktop/shell/device_token.h"

namespace hv::bridge {

std::shared_ptr<shell::App> request_app(const Request& request) { return request.shell().state<shell::App>(); }

bool forget_refused_sign_in(shell::App& app, std::string_view refused_token) {
  // The entry is deleted under the slot's lock: a sign-in that replaces the
  // slot meanwhile is then either seen here (and kept) or comes after.
  return app.device_token.with([&](std::optional<shell::DeviceTokenRecord>& record) {
    if (!record || record->t != refused_token) return false;
    if (app.ports.credentials) shell::device_token_delete(*app.ports.credentials);
    record.reset();
    return true;
  });
}

FailureText service_failure_text(shell::App& app, const service::ApiError& error, std::string_view used_token) {
  switch (error.kind) {
    case service::ApiError::Kind::kSignedOut:
      forget_refused_sign_in(app, used_token);
      return "signed_out";
    case service::ApiError::Kind::kUnexpected: return error.text;
    default: return shell::api_error_to_text(*app.api, error);
  }
}

CallJson call_json(const Status<service::ApiError>& status) {
  if (!status) return Unexpected(status.error());
  return CallJson(nlohmann::json());
}

}  // namespace hv::bridge
