// The plug-in's one HTTPS request: TLS 1.2 under the plug-in's trust rule,
// one HTTP/1.1 exchange with a JSON body, no redirects followed and no
// compressed answer asked for, a body of at most 1 MiB kept. It blocks the
// calling thread for at most the connect time-out (lookup, connect, TLS)
// plus the transfer time-out (request and whole answer), or until a stop
// request on the network environment's token, never throws and
// never logs the address or the token. [any] thread; calls share nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "plugin/service/service_net.h"

namespace hv::plugin {

struct HttpResult {
  int32_t status = 0;  // 0 when no answer was read
  std::string body;    // empty when above 1 MiB
  std::string error;   // empty when an answer with a status came back
  bool operator==(const HttpResult&) const = default;
};

// Sends `method` to `base` + `path` ("Authorization: Bearer" only for a
// non-empty `token`). Failures: status 0 and "No answer from <host>" for an
// address that cannot be dialled; "Cannot reach <host>. Check your internet
// connection." when the exchange failed before a whole answer (the status
// stays when its header was read).
HttpResult httpRequest(std::string_view base, std::string_view method, std::string_view path,
                       std::string_view body, std::string_view token, std::chrono::seconds connectTimeout,
                       std::chrono::seconds transferTimeout, const ServiceNet& net = ServiceNet{});

}  // namespace hv::plugin
