/*
 * Provides sign-in status, checked opening of web addresses, permission answers and a few session
 * requests. The command functions return plain values or a status, and the registration at the end
 * turns these into dispatcher answers. Session requests first look up the current session and pass
 * its error on if there is none. Commands that need the App are wrapped by app_entry, while those
 * that do not handle their request directly.
 */
#include "desktop/bridge/dispatcher_commands.h"

#include <nlohmann/json.hpp>

#include "desktop/bridge/body_conventions.h"
#include "desktop/bridge/src/app_entry.h"
#include "desktop/bridge/open_web_url.h"
#include "desktop/bridge/core/sync_args.h"
#include "desktop/session/session.h"
#include "desktop/shell/device_token.h"
#include "desktop/shell/permission_state.h"

namespace hv::bridge {
using nlohmann::json;

// Both records are copied out, one after the other, so the answer can combine two slightly
// different moments. Signed out gives an empty "acct", while having no session gives null for
// "joined" and "title".
json cmd_auth_status(shell::App& app) {
  const std::optional<shell::DeviceTokenRecord> record = app.device_token.get();
  const std::optional<shell::CurrentSession> current = app.current_session.get();
  return json{{"signed_in", record.has_value()},
              {"acct", record ? shell::account_key(*record) : std::string()},
              {"joined", current ? json(current->sid) : json(nullptr)},
              {"title", current ? json(current->title) : json(nullptr)}};
}

void cmd_open_verify_url(shell::App& app) {
  // The lock stays held while the address goes to the opener, so a
  // cancelled sign-in is never opened afterwards.
  app.signin_state.with([&](const std::optional<service::PairStart>& pending) {
    // With no sign-in pending this does nothing, and the caller gets the same empty answer.
    if (pending) open_web_url(pending->verify_url, app.api->service_host());
  });
}

Status<std::string> cmd_open_halvern_url(shell::App& app, std::string_view url) {
  // The check runs separately first because its error text is what the caller receives. An address
  // that fails it does not reach the opener.
  if (Status<std::string> s = web_url_check(url, app.api->service_host()); !s) return s;
  open_web_url(url, app.api->service_host());
  return {};
}

void cmd_chat_download_cancel(shell::App& app, std::string_view fid) {
  app.chat->downloads.cancel(std::string(fid));
}

// Success means only that the request was handed to the session. The outcome is not part of this
// answer, and the same holds for the two commands below.
Status<std::string> cmd_cancel_control_request(shell::App& app) {
  auto session = shell::app_session(app);
  if (!session) return session.error();
  session::session_cancel_control_request(**session);
  return {};
}

Status<std::string> cmd_host_ask(shell::App& app) {
  auto session = shell::app_session(app);
  if (!session) return session.error();
  session::session_host_ask(**session);
  return {};
}

Status<std::string> cmd_give_host(shell::App& app, uint32_t peer) {
  auto session = shell::app_session(app);
  if (!session) return session.error();
  session::session_give_host(**session, peer);
  return {};
}

void add_dispatcher_commands(Dispatcher& dispatcher) {
  const EntryGroup d(dispatcher, EntryKind::kDispatcher);
  d.set_entry("auth_status", app_entry([](shell::App& app, SyncArgs&) { return BodyResult::value(cmd_auth_status(app)); }));
  d.set_entry("open_verify_url", app_entry([](shell::App& app, SyncArgs&) {
                cmd_open_verify_url(app);
                return BodyResult::none();
              }));
  d.set_entry("open_halvern_url", app_entry([](shell::App& app, SyncArgs& args) {
                const auto url = args.take<std::string>("url");
                if (!args.ok()) return BodyResult::none();
                return from_status(cmd_open_halvern_url(app, url));
              }));
  // A fixed answer that reads no state, so it works before the app is ready. The ordered type
  // keeps the keys as written, where plain json would sort them by name.
  d.set_entry("permissions_status", [](Request request) {
    request.answer(BodyResult::record(
        nlohmann::ordered_json{{"required", false}, {"screen", true}, {"accessibility", true}}));
  });
  d.set_entry("chat_download_cancel", app_entry([](shell::App& app, SyncArgs& args) {
                const auto fid = args.take<std::string>("fid");
                // The cancel runs only with a decoded "fid". The empty result is the answer on
                // success, and app_entry replaces it when there is a fault.
                if (args.ok()) cmd_chat_download_cancel(app, fid);
                return BodyResult::none();
              }));
  d.set_entry("permission_intro_done", [](Request request) {
    shell::cmd_permission_intro_done();
    request.answer(BodyResult::none());
  });
  d.set_entry("cancel_control_request", app_entry([](shell::App& app, SyncArgs&) {
                return from_status(cmd_cancel_control_request(app));
              }));
  d.set_entry("open_permission_settings", [](Request request) {
    SyncArgs args(request);
    const auto kind = args.take<std::string>("kind");
    // The fault check stands before the call, so that no settings are opened for a "kind" that did
    // not decode.
    if (args.fail_if_faulted(request)) return;
    shell::cmd_open_permission_settings(kind);
    request.answer(BodyResult::none());
  });
  d.set_entry("host_ask", app_entry([](shell::App& app, SyncArgs&) { return from_status(cmd_host_ask(app)); }));
  d.set_entry("give_host", app_entry([](shell::App& app, SyncArgs& args) {
                const auto peer = args.take<uint32_t>("peer");
                if (!args.ok()) return BodyResult::none();
                return from_status(cmd_give_host(app, peer));
              }));
}

}  // namespace hv::bridge
