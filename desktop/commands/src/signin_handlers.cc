/*
 * Signs the device in by pairing, signs it out, and registers its device key. signin_start keeps
 * the pairing in app.signin_state, and signin_poll takes the device code from there until an
 * approval swaps the pairing for a record in app.device_token. That record is what other commands
 * draw their token from. Sign-out leaves the session first, then uses the token a last time before
 * dropping it.
 */
#include "desktop/commands/src/signin_handlers.h"

#include <nlohmann/json.hpp>

#include "base/encoding.h"
#include "base/env.h"
#include "desktop/bridge/account_bodies.h"
#include "desktop/bridge/open_web_url.h"
#include "desktop/commands/src/handler_entry.h"
#include "desktop/commands/src/session_change.h"
#include "desktop/e2e/device_identity.h"
#include "desktop/shell/device_token.h"
#include "desktop/shell/e2e_hooks.h"
#include "desktop/shell/quit.h"

namespace hv::commands {
namespace {

using bridge::BodyResult;
using nlohmann::json;

constexpr const char* kPlatform = "win";
constexpr const char* kConfirmPath = "/session/e2e/confirm/";

const char* poll_status(service::PairPoll::Kind kind) {
  switch (kind) {
    case service::PairPoll::Kind::kApproved: return "approved";
    case service::PairPoll::Kind::kPending: return "pending";
    case service::PairPoll::Kind::kSlowDown: return "slow_down";
    case service::PairPoll::Kind::kExpired: return "expired";
    case service::PairPoll::Kind::kDenied: return "denied";
  }
  // Reached only for a value outside the enum; the switch has no default, so a compiler can warn
  // when a new kind is not handled.
  return "pending";
}

BodyResult signin_start_body(shell::App& app) {
  const std::string name = shell::host_display_name();
  auto started = bridge::cmd_signin_start(*app.api, name, kPlatform);
  if (!started) return BodyResult::error(shell::api_error_to_text(*app.api, started.error()));
  bridge::open_web_url(started->verify_url, app.api->service_host());
  // Built before the pairing is moved into signin_state below, since it reads the same fields. The
  // device code is not part of the reply; polls take it from the app's state.
  json reply = {{"user_code", started->user_code},
                {"interval", started->interval},
                {"expires_in", started->expires_in},
                {"device_name", name}};
  app.signin_state.set(std::move(*started));
  return BodyResult::value(reply);
}

BodyResult signin_poll_body(shell::App& app, const std::string& device_code) {
  auto polled = bridge::cmd_signin_poll(*app.api, device_code);
  if (!polled) return BodyResult::error(shell::api_error_to_text(*app.api, polled.error()));
  // Every other outcome leaves signin_state as it is, so the next poll asks with the same device
  // code.
  if (polled->kind != service::PairPoll::Kind::kApproved)
    return BodyResult::value({{"status", poll_status(polled->kind)}});
  shell::DeviceTokenRecord record{polled->device_token, polled->name, polled->handle};
  // The store's outcome does not change the answer: without it the sign-in
  // holds for this run only.
  if (app.ports.credentials) shell::device_token_store(*app.ports.credentials, record);
  // Taken before the record is moved into the app on the next line.
  const std::string acct = shell::account_key(record);
  app.device_token.set(std::move(record));
  // With the pairing gone, a later signin_poll answers "expired" without asking the service.
  app.signin_state.set(std::nullopt);
  return BodyResult::value({{"status", "approved"}, {"acct", acct}});
}

BodyResult signout_body(shell::App& app) {
  // Sign-out uploads no final diagnostics.
  session_change_run([&] { (void)shell::leave_current_session(app); });
  // Needs the token, so it comes before the deletion. Its result is ignored: the local sign-in is
  // removed even if the service cannot be reached, and with no token the call is skipped.
  if (auto token = shell::app_device_token(app)) (void)bridge::cmd_signout(*app.api, *token);
  if (app.ports.credentials) shell::device_token_delete(*app.ports.credentials);
  app.device_token.set(std::nullopt);
  return BodyResult::none();
}

BodyResult e2e_device_body(shell::App& app, const std::string& token) {
  // Without a credential store there is no key, and the command answers "unavailable" before it
  // contacts the service.
  std::optional<shell::E2eDeviceKey> key =
      app.ports.credentials ? shell::e2e_device_key(*app.ports.credentials, *app.ports.random) : std::nullopt;
  if (!key) return BodyResult::value({{"status", "unavailable"}});
  std::string public_key, did;
  {
    // The scope keeps the signing key and the seeds alive only while the two public values are
    // encoded; both are gone before the network call below.
    const e2e::DeviceSigningKey signing = e2e::e2e_signing_key_from_seed(key->seed);
    public_key = base64url_encode(ByteSpan(signing.public_key()));
    did = base64url_encode(ByteSpan(key->device_id));
    key.reset();  // the seeds wipe themselves as they go
  }
  const std::string install_id = e2e::e2e_install_id(app_data_dir(), *app.ports.random);
  auto registered = bridge::cmd_e2e_device(*app.api, token, public_key, did, install_id);
  if (!registered) return BodyResult::error(shell::api_error_to_text(*app.api, registered.error()));
  return BodyResult::value({{"status", registered->status},
                            {"code", registered->code},
                            {"fingerprint", registered->fingerprint},
                            {"confirm_url", app.api->base() + kConfirmPath}});
}

}  // namespace

void add_signin_handlers(bridge::Dispatcher& d) {
  using bridge::Request;
  add_untimed(d, "signin_start", [](AppPtr app, Request&) -> MaybeBody {
    return [app] { return signin_start_body(*app); };
  });
  add_untimed(d, "signin_poll", [](AppPtr app, Request& request) -> MaybeBody {
    // Works on a copy of the state, read when the command arrives. No pairing is a normal answer
    // and not a failure, so a caller that polls before a start, or after an approval, gets
    // "expired".
    std::optional<service::PairStart> pairing = app->signin_state.get();
    if (!pairing) {
      request.answer(BodyResult::value({{"status", "expired"}}));
      return std::nullopt;
    }
    return [app, code = std::move(pairing->device_code)] { return signin_poll_body(*app, code); };
  });
  add_untimed(d, "signout", [](AppPtr app, Request&) -> MaybeBody { return [app] { return signout_body(*app); }; });
  add_untimed(d, "e2e_device", [](AppPtr app, Request& request) -> MaybeBody {
    auto token = shell::app_device_token(*app);
    if (!token) {
      request.fail(token.error());
      return std::nullopt;
    }
    return [app, token = std::move(*token)] { return e2e_device_body(*app, token); };
  });
}

}  // namespace hv::commands
