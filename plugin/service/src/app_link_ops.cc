/*
 * Puts three questions to the desktop app over the app link and turns the answers into the
 * plug-in's own result types. Each function makes one blocking call with its own status and body,
 * so they share no state. Trouble is reported in the returned value; for the list and the token, a
 * reply of whatever status goes on to the shared readers.
 */
#include "plugin/service/src/app_link_ops.h"

#include "base/json.h"
#include "plugin/core/applink/app_link.h"
#include "plugin/service/session_link.h"
#include "plugin/service/src/reply_json.h"

namespace hv::plugin {

using namespace std::chrono_literals;

namespace {

constexpr const char* kNoAnswer = "The Halvern Session app did not answer";

}  // namespace

AppLinkState appLinkState() {
  AppLinkState out;
  int32_t status = 0;
  std::string body;
  if (!appLinkCall("state", "", status, body, 1500ms) || status != 200) return out;
  // Means that a 200 arrived, not that its body was usable: it is set before the fields are read.
  out.answered = true;
  const nlohmann::json doc = parseJsonLenient(body);
  out.signedIn = jsonBool(doc, "signedIn");
  const UserInfo user = userFromJson(doc, "user");
  out.userName = user.name;
  out.userHandle = user.handle;
  // An id that fails the check is dropped, so callers need only test for empty.
  if (std::string sid = jsonString(doc, "sid"); isValidSessionId(sid)) out.sid = std::move(sid);
  out.title = jsonString(doc, "title", 120);
  return out;
}

SessionList appLinkSessions(std::string_view serviceHost) {
  int32_t status = 0;
  std::string body;
  if (!appLinkCall("sessions", "", status, body, 12000ms)) return SessionList{.error = kNoAnswer};
  return sessionsFromReply(status, body, serviceHost);
}

JoinResult appLinkToken(std::string_view sid, std::string_view serviceHost) {
  if (!isValidSessionId(sid)) return JoinResult{.error = "Unknown session"};
  int32_t status = 0;
  std::string body;
  const std::string args = json_compact(nlohmann::json{{"e2e", 2}, {"sid", sid}});
  if (!appLinkRequest("token", args, status, body, 12000ms)) return JoinResult{.error = kNoAnswer};
  return joinFromReply(status, body, sid, serviceHost);
}

}  // namespace hv::plugin
