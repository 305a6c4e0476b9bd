/*
 * Registers the sound, screen share, hosting and member commands. An entry first decodes its
 * arguments through SyncArgs, which gathers faults, and stops if there are some; what it returns
 * is a body that owns copies of the decoded values and does the work later. Commands that change a
 * session at the service share token_entry, which adds the device token to that path and turns a
 * missing one into a failed request before a body exists.
 */
#include "desktop/commands/src/share_handlers.h"

#include <nlohmann/json.hpp>

#include "desktop/bridge/host_bodies.h"
#include "desktop/bridge/open_web_url.h"
#include "desktop/bridge/core/record_readers.h"
#include "desktop/bridge/reply_writers.h"
#include "desktop/bridge/session_bodies.h"
#include "desktop/bridge/share_bodies.h"
#include "desktop/bridge/sound_bodies.h"
#include "desktop/bridge/core/sync_args.h"
#include "desktop/commands/src/handler_entry.h"
#include "desktop/records/session_records.h"
#include "desktop/shell/permission_state.h"

namespace hv::commands {
namespace {

using bridge::BodyResult;
using bridge::Request;
using bridge::SyncArgs;
using service::ApiError;

constexpr const char* kBadSoundChoice = "bad sound choice";

BodyResult service_failure(const shell::App& app, ApiError error) {
  return BodyResult::error(shell::api_error_to_text(*app.api, std::move(error)));
}

// The untimed service commands: the token is taken before any work starts.
template <class Decode>
bridge::CommandEntry token_entry(Decode decode) {
  // `decode` reads the arguments and returns the callable that will do the work, taking the app
  // and the token. It runs before the faults are checked, so it may only store the values, not act
  // on them. Bad arguments are reported ahead of a missing sign-in. The token is captured by
  // value, so a sign-out between entry and body does not change which token the body sends.
  return untimed_entry([decode](AppPtr app, Request& request) -> MaybeBody {
    SyncArgs args(request);
    auto make = decode(args);
    if (args.fail_if_faulted(request)) return std::nullopt;
    auto token = shell::app_device_token(*app);
    if (!token) {
      request.fail(token.error());
      return std::nullopt;
    }
    return [app, token = std::move(*token), make = std::move(make)] { return make(*app, token); };
  });
}

// Ends the session through the service and falls back to its dashboard page where the service
// answers 404 or 405. The status is looked at only for kAnswered, as other kinds of failure carry
// no answer to judge. So an answered 405 gives {"ended": false, "opened": true}, while an answered
// 500 gives the failure's display text.
BodyResult end_session_body(shell::App& app, const std::string& token, const std::string& sid) {
  Status<ApiError> ended = bridge::cmd_end_session(*app.api, token, sid);
  if (ended) return BodyResult::value({{"ended", true}});
  const ApiError& e = ended.error();
  if (e.kind != ApiError::Kind::kAnswered || (e.status != 404 && e.status != 405))
    return service_failure(app, ended.error());
  // The id becomes part of a URL handed to the browser, so its form is checked first.
  if (records::session_id_valid(sid)) bridge::open_web_url(bridge::dashboard_url(*app.api, sid), app.api->service_host());
  return BodyResult::value({{"ended", false}, {"opened", true}});
}

}  // namespace

void add_share_handlers(bridge::Dispatcher& d) {
  add_timed(d, "sound_start", [](AppPtr app, Request& request) -> MaybeBody {
    SyncArgs args(request);
    // Any JSON value passes the decoding; one that is no sound choice is refused here.
    auto spec = args.take_with("spec", [](const JsonValue& v) {
      // The outer Result is a success either way; an unreadable choice becomes an empty inner
      // optional. That keeps it apart from a decoding fault and lets it fail below with its own
      // text.
      auto read = bridge::sound_spec_read(v);
      return Result<std::optional<audio::SoundSpec>, JsonFault>(
          read ? std::optional<audio::SoundSpec>(std::move(*read)) : std::nullopt);
    });
                // Must precede the test of `spec`, so that a decoding fault is reported as such
                // and not as a bad sound choice.
                if (args.fail_if_faulted(request)) return std::nullopt;
                if (!spec) {
                  request.fail(kBadSoundChoice);
                  return std::nullopt;
                }
                return [app, spec = std::move(*spec)] { return bridge::cmd_sound_start(*app, spec); };
              });
  add_timed(d, "sound_stop", [](AppPtr app, Request&) -> MaybeBody {
    return [app] { return bridge::cmd_sound_stop(*app); };
  });
  add_timed(d, "list_monitors", [](AppPtr app, Request&) -> MaybeBody {
    return [app] {
      // ordered_json keeps keys in the order they were inserted, where plain json would sort them.
      // With no capture sources the answer is an empty array, not null.
      nlohmann::ordered_json list = nlohmann::ordered_json::array();
      for (const video::CaptureSource& s : bridge::capture_sources_list(*app))
        list.push_back(bridge::capture_source_entry(s));
      return BodyResult::record(list);
    };
  });
  add_timed(d, "start_share", [](AppPtr app, Request& request) -> MaybeBody {
    SyncArgs args(request);
    auto monitor = args.take<std::string>("monitor");
    if (args.fail_if_faulted(request)) return std::nullopt;
    return [app, monitor = std::move(monitor)] { return bridge::cmd_start_share(*app, monitor); };
  });
  add_timed(d, "host_release", [](AppPtr app, Request&) -> MaybeBody {
    return [app] { return bridge::cmd_host_release(*app); };
  });
  add_timed(d, "members", [](AppPtr app, Request& request) -> MaybeBody {
    SyncArgs args(request);
    // The optional type lets the command come without a session id; the empty value is passed on
    // for cmd_members to handle.
    auto sid = args.take<std::optional<std::string>>("sid");
    if (args.fail_if_faulted(request)) return std::nullopt;
    return [app, sid = std::move(sid)] { return bridge::cmd_members(*app, sid); };
  });
  add_timed(d, "share_thumb", [](AppPtr app, Request& request) -> MaybeBody {
    SyncArgs args(request);
    auto id = args.take<std::string>("id");
    if (args.fail_if_faulted(request)) return std::nullopt;
    return [app, id = std::move(id)] { return bridge::cmd_share_thumb(*app, id); };
  });
  add_timed(d, "sound_apps", [](AppPtr app, Request&) -> MaybeBody {
    return [app] { return bridge::cmd_sound_apps(*app); };
  });

  // token_entry already yields a finished untimed entry, so it is installed with set_entry
  // directly, and the kind given here has to match.
  d.set_entry("set_host_rule", bridge::EntryKind::kUntimed, token_entry([](SyncArgs& args) {
                auto sid = args.take<std::string>("sid");
                auto on = args.take<bool>("on");
                return [sid = std::move(sid), on](shell::App& app, const std::string& token) {
                  Result<bool, ApiError> rule = bridge::cmd_set_host_rule(*app.api, token, sid, on);
                  if (!rule) return service_failure(app, rule.error());
                  // Answers the rule the service returned, not the `on` that was sent: if true was
                  // asked for and the service reports false, the caller gets false.
                  return BodyResult::value(*rule);
                };
              }));
  d.set_entry("set_member_role", bridge::EntryKind::kUntimed, token_entry([](SyncArgs& args) {
                auto sid = args.take<std::string>("sid");
                auto uid = args.take<int64_t>("uid");
                auto role = args.take<std::string>("role");
                return [sid = std::move(sid), uid, role = std::move(role)](shell::App& app, const std::string& token) {
                  Status<ApiError> set = bridge::cmd_set_member_role(*app.api, token, sid, uid, role);
                  if (!set) return service_failure(app, set.error());
                  return BodyResult::none();
                };
              }));
  d.set_entry("end_session", bridge::EntryKind::kUntimed, token_entry([](SyncArgs& args) {
                auto sid = args.take<std::string>("sid");
                return [sid = std::move(sid)](shell::App& app, const std::string& token) {
                  return end_session_body(app, token, sid);
                };
              }));
  add_untimed(d, "perm_diagnostics", [](AppPtr, Request&) -> MaybeBody {
    // A throw from the diagnostics becomes an empty result inside the body, so the caller sees
    // null instead of a task failure.
    return null_on_failure([] { return BodyResult::value(shell::cmd_perm_diagnostics()); });
  });
}

}  // namespace hv::commands
