// The desktop program's one client of the service's HTTPS API, and
// api_request, through which every JSON call passes. The client holds the
// base address and the settings of its two HTTP agents (api: 15 s for the
// whole call; transfer: 15 s to connect, 60 s of silence at most); it holds no
// token -- the device token is an argument of each call. Shared by reference
// and used from any thread; every call blocks its caller, so callers run on
// worker threads. Never logs a token or an authorization header.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "desktop/relay/policy/net_environment.h"
#include "desktop/service/calls/api_error.h"

namespace hv::service {

struct ApiClientOptions {
  std::chrono::milliseconds api_call_limit{15000};  // the api agent's whole-call limit
  // Called when the service answers 401 to a call that carried the device
  // token: the shell deletes the stored token there. [any]
  std::function<void()> on_signed_out;
  // This installation's id, which the join and ticket requests carry; none:
  // they are sent without a body.
  std::optional<std::string> installation_id;
};

class ApiClient {
 public:
  // Checks the base with the address policy ("https" on `net`'s service
  // domain, port 443) and strips its trailing "/". Fails with the policy's
  // text. Every request connects in `net`: where its host goes, which
  // certificates are trusted, whether the proxy variables apply (the
  // program passes the shipped environment).
  static Result<std::shared_ptr<const ApiClient>, std::string> create(std::string_view base, relay::NetEnvironment net,
                                                                       ApiClientOptions options = {});

  const std::string& base() const { return base_; }
  const relay::NetEnvironment& net() const { return net_; }
  // The service's host name, as the texts of its errors name it.
  const std::string& service_host() const { return net_.service_domain; }
  const ApiClientOptions& options() const { return options_; }

 private:
  ApiClient(std::string base, relay::NetEnvironment net, ApiClientOptions options)
      : base_(std::move(base)), net_(std::move(net)), options_(std::move(options)) {}
  std::string base_;
  relay::NetEnvironment net_;
  ApiClientOptions options_;
};

// What a 401 to a call that carried the device token does: run the client's
// on_signed_out hook (the token is forgotten), or leave the token as it is
// (the chat calls, which only report "signed_out").
enum class OnSignedOut { kRunHook, kKeepToken };

// One JSON call on the api agent. `method` "DELETE", "GET" or "PUT" are sent
// as such, anything else as POST; PUT and POST send `body` compact (or "{}").
// Sends "Authorization: Bearer <token>" only when a token is given; a 401 to
// such a call runs the client's on_signed_out hook unless `on_401` keeps the
// token. Returns the status and fills `reply` (null when the body is not JSON
// or over `reply_limit` bytes); only transport failures are errors (Network).
inline constexpr size_t kMaxJsonReply = 262144;
Result<uint16_t, ApiError> api_request(const ApiClient& client, std::string_view method, std::string_view path,
                                       const nlohmann::json* body, const std::string* token, nlohmann::json& reply,
                                       OnSignedOut on_401 = OnSignedOut::kRunHook,
                                       size_t reply_limit = kMaxJsonReply);

}  // namespace hv::service
