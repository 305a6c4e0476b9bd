/*
 * Fetches the inbox and reads or changes the privacy settings through the service, then shapes the
 * replies as JSON. Polling and reading leave the token and failures to service_body, while the
 * change does these steps itself because it also validates a setting.
 */
#include "desktop/bridge/inbox_bodies.h"

#include <nlohmann/json.hpp>

#include "desktop/bridge/body_conventions.h"
#include "desktop/bridge/reply_writers.h"
#include "desktop/service/calls/inbox.h"
#include "desktop/service/calls/social_calls.h"

namespace hv::bridge {
using nlohmann::json;

BodyResult cmd_inbox_poll(shell::App& app) {
  return service_body(app, [&](const service::ApiClient& client, const std::string& token) {
    return call_json(service::api_inbox(client, token), [&](const service::Inbox& inbox) {
      // Starting from arrays makes an empty inbox answer [] and not null. Invites and contact
      // requests are cut to their limits, while reminders are passed on whole.
      json invites = json::array(), requests = json::array(), reminders = json::array();
      inbox_invites_to_json(app, first_of(inbox.invites, kInboxInvitesMax), invites);
      contact_requests_to_json(app, first_of(inbox.contact_requests, kInboxRequestsMax), requests);
      for (const service::SessionReminder& r : inbox.reminders) reminders.push_back(reminder_serialize(r));
      return json{{"contact_requests", std::move(requests)},
                  {"invites", std::move(invites)},
                  {"reminders", std::move(reminders)}};
    });
  });
}

BodyResult cmd_privacy_get(shell::App& app) {
  return service_body(app, [](const service::ApiClient& client, const std::string& token) {
    return call_json(service::api_privacy_get(client, token), privacy_serialize);
  });
}

BodyResult cmd_privacy_set(shell::App& app, std::optional<std::string> session_invites,
                           std::optional<bool> email_contacts, std::optional<bool> email_sessions) {
  // The token is looked up first, so without one its error is reported even if the setting is bad
  // too.
  auto token = shell::app_device_token(app);
  if (!token) return BodyResult::error(token.error());
  // An absent value skips this check and goes to the service as absent. Any other word is refused
  // before a service call is made.
  if (session_invites && *session_invites != "anyone" && *session_invites != "nobody" &&
      *session_invites != "contacts") {
    return BodyResult::error("bad setting");
  }
  std::optional<std::string_view> invites;
  if (session_invites) invites = *session_invites;
  auto r = service::api_privacy_set(*app.api, *token, invites, email_contacts, email_sessions);
  // The token used for this call goes along, so that a signed-out reply removes the stored sign-in
  // only if it still holds that same token.
  if (!r) return BodyResult::error(service_failure_text(app, r.error(), *token));
  return BodyResult::value(privacy_serialize(*r));
}

}  // namespace hv::bridge
