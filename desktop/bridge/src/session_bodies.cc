/*
 * Holds the bodies of the session commands: listing, creating and ending sessions, changing their
 * settings and roles, and reading the members. Most pass their arguments to one service call and
 * hand back its result. The list and member commands do more, since they replace avatar values
 * through avatar_data_url; cmd_members also keeps those pictures in the App's member_info map.
 */
#include "desktop/bridge/session_bodies.h"

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "desktop/bridge/body_conventions.h"
#include "desktop/bridge/reply_writers.h"
#include "desktop/records/session_records.h"
#include "desktop/shell/member_view.h"

namespace hv::bridge {
namespace {

using nlohmann::json;

// Changes the record in place, so it must run once per user: a second call would look up the
// result of the first.
void picture_to_data_url(shell::App& app, records::User& user) {
  user.avatar = shell::avatar_data_url(app, user.avatar, user.uid);
}

}  // namespace

Result<service::SessionList, service::ApiError> cmd_list_sessions(shell::App& app, const std::string& device_token) {
  auto r = service::api_sessions_list(*app.api, device_token);
  if (!r) return r;
  service::SessionList list = std::move(*r);
  picture_to_data_url(app, list.user);
  // The lookups are capped to bound the work on a long list. Invites past the cap are still
  // returned, with their avatars as the service sent them.
  for (size_t i = 0; i < list.invites.size() && i < kListInvitePictures; ++i) {
    picture_to_data_url(app, list.invites[i].from);
    picture_to_data_url(app, list.invites[i].owner);
  }
  for (size_t i = 0; i < list.sessions.size() && i < kListOwnerPictures; ++i) {
    // The owner is optional; the index still counts sessions without one, so the cap covers the
    // first sessions and not the first owners.
    if (list.sessions[i].owner) picture_to_data_url(app, *list.sessions[i].owner);
  }
  return list;
}

BodyResult cmd_session_create(shell::App& app, std::string_view title, std::optional<std::string> starts_at,
                              std::optional<uint32_t> duration_min) {
  return service_body(app, [&](const service::ApiClient& client, const std::string& token) {
    std::optional<std::string_view> start;
    // `start` borrows the text of starts_at, a parameter of this function, so the view must not be
    // kept beyond the call.
    if (starts_at) start = *starts_at;
    return call_json(service::api_session_create(client, token, title, start, duration_min),
                     [](const records::SessionInfo& info) {
                       log_info(shell::kLogTarget, "session created");
                       return session_info_serialize(info);
                     });
  });
}

Status<service::ApiError> cmd_end_session(const service::ApiClient& client, const std::string& device_token,
                                          std::string_view sid) {
  return service::api_session_end(client, device_token, sid);
}

Result<bool, service::ApiError> cmd_set_host_rule(const service::ApiClient& client, const std::string& device_token,
                                                  std::string_view sid, bool on) {
  return service::api_session_settings(client, device_token, sid, on);
}

Status<service::ApiError> cmd_set_member_role(const service::ApiClient& client, const std::string& device_token,
                                              std::string_view sid, int64_t uid, std::string_view role) {
  return service::api_member_role_set(client, device_token, sid, uid, role);
}

// Without a sid the current session is used. A sid from the caller is validated before it goes to
// the service; the current session's is taken as is. Failures come back as error text, with the
// service host supplied for the wording.
BodyResult cmd_members(shell::App& app, std::optional<std::string> sid) {
  auto token = shell::app_device_token(app);
  if (!token) return BodyResult::error(token.error());
  std::string chosen;
  if (sid) {
    if (!records::session_id_valid(*sid)) return BodyResult::error("bad session id");
    chosen = std::move(*sid);
  } else if (auto current = app.current_session.get()) {
    chosen = current->sid;
  } else {
    return BodyResult::error("not in a session");
  }
  auto r = service::api_members_list(*app.api, *token, chosen);
  if (!r) return BodyResult::error(service::api_error_display(r.error(), app.api->service_host()));
  json items = json::array();
  size_t with_picture = 0;
  for (const service::SessionMember& m : *r) {
    std::string picture = shell::avatar_data_url(app, m.avatar, m.uid);
    // An empty picture is not stored, so a failed lookup does not wipe one that member_info
    // already holds for this uid.
    if (!picture.empty()) {
      ++with_picture;
      // The picture is copied here because the reply below moves the string away.
      app.member_info.with([&](std::map<int64_t, std::string>& info) { info[m.uid] = picture; });
    }
    items.push_back(
        json{{"uid", m.uid}, {"name", m.name}, {"handle", m.handle}, {"role", m.role}, {"avatar", std::move(picture)}});
  }
  // Must stay ahead of the return, which moves `items` out.
  log_info(shell::kLogTarget, "members: {} people, {} with a picture", items.size(), with_picture);
  return BodyResult::value(json{{"sid", std::move(chosen)}, {"members", std::move(items)}});
}

std::string dashboard_url(const service::ApiClient& client, std::string_view sid) {
  return client.base() + "/dashboard/sessions/" + std::string(sid) + "/";
}

}  // namespace hv::bridge
