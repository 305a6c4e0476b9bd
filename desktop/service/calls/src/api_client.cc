#include "desktop/service/calls/api_client.h"

#include <nlohmann/json.hpp>

#include "desktop/relay/policy/url_policy.h"
#include "desktop/service/calls/http_transfer.h"

namespace hv::service {

Result<std::shared_ptr<const ApiClient>, std::string> ApiClient::create(std::string_view base,
                                                                         relay::NetEnvironment net,
                                                                         ApiClientOptions options) {
  if (auto checked = relay::url_policy_check(base, "https", "http", net.service_domain); !checked) {
    return Unexpected(checked.error());
  }
  std::string stored(base);
  while (!stored.empty() && stored.back() == '/') stored.pop_back();
  return std::shared_ptr<const ApiClient>(new ApiClient(std::move(stored), std::move(net), std::move(options)));
}

Result<uint16_t, ApiError> api_request(const ApiClient& client, std::string_view method, std::string_view path,
                                       const nlohmann::json* body, const std::string* token, nlohmann::json& reply,
                                       OnSignedOut on_401, size_t reply_limit) {
  HttpRequest req;
  req.url = client.base() + std::string(path);
  if (method == "DELETE" || method == "GET" || method == "PUT") {
    req.method = std::string(method);
  } else {
    req.method = "POST";
  }
  const bool sends_body = req.method == "PUT" || req.method == "POST";
  if (sends_body) req.headers.push_back("Content-Type: application/json");
  req.headers.push_back("Cache-Control: no-store");
  if (token) req.headers.push_back("Authorization: Bearer " + *token);
  if (sends_body) req.body = body ? body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) : "{}";

  LimitedBody text(reply_limit);
  HttpSink sink;
  sink.on_body = [&](ByteSpan piece) { return text.append(piece); };
  const HttpResult r = http_perform(client, Agent::kApi, req, sink);
  if (r.status == 0) return ApiError::network(r.error);
  if (r.status == 401 && token && on_401 == OnSignedOut::kRunHook && client.options().on_signed_out)
    client.options().on_signed_out();
  // A body that could not be read whole, or is not UTF-8 JSON, counts as null.
  reply = text.json(r);
  return r.status;
}

}  // namespace hv::service
