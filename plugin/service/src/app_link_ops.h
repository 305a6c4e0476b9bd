// The desktop program's sign-in as the plug-in asks for it over the app link:
// its state, the account's session list and a session token, read with the
// same readers as the service's own replies. Each blocks for at most its
// time-out (1.5 s for the state, 12 s for the others); none throws. [any]
#pragma once

#include <string>
#include <string_view>

#include "plugin/service/src/service_calls.h"

namespace hv::plugin {

struct AppLinkState {
  bool answered = false;
  bool signedIn = false;
  std::string userName;    // at most 120 bytes
  std::string userHandle;  // at most 60 bytes
  std::string sid;         // a valid session id, or empty
  std::string title;       // at most 120 bytes
  bool operator==(const AppLinkState&) const = default;
};

AppLinkState appLinkState();
// Failure of the link: "The Halvern Session app did not answer".
SessionList appLinkSessions(std::string_view serviceHost = kServiceDomain);
// "Unknown session" for an invalid id, without a connection.
JoinResult appLinkToken(std::string_view sid, std::string_view serviceHost = kServiceDomain);

}  // namespace hv::plugin
