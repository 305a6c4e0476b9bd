// One HTTP request over libcurl with the agent settings of the service
// client: no redirects followed, error statuses handed back as replies, TLS
// verified in the client's network environment, proxies from the usual
// environment variables unless that environment turns them off.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "desktop/service/calls/api_client.h"

namespace hv::service {

enum class Agent { kApi, kTransfer };

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;
  std::optional<std::string> body;
  // A body sent from the caller's memory without a copy (it must outlive the
  // call); takes the place of `body`.
  std::optional<ByteSpan> body_view;
  std::optional<std::chrono::milliseconds> call_limit;  // api agent only: tighter whole-call limit
};

struct HttpSink {
  // Called once the reply head is complete, with the status; false aborts
  // the transfer (the reason goes to `abort_reason`).
  std::function<bool(uint16_t status)> on_head;
  // Called for each piece of the body; false aborts.
  std::function<bool(ByteSpan piece)> on_body;
  // Asked while the transfer waits on the network (several times a second);
  // false aborts.
  std::function<bool()> keep_going;
  std::string abort_reason;
};

struct HttpResult {
  uint16_t status = 0;  // 0 when no reply head arrived
  bool complete = false;  // the body was read to its end
  std::string error;    // the transport's description when not complete
};

HttpResult http_perform(const ApiClient& client, Agent agent, const HttpRequest& request, HttpSink& sink);

// A reply body kept up to `limit` bytes; a longer one is read to its end and dropped.
class LimitedBody {
 public:
  explicit LimitedBody(size_t limit) : limit_(limit) {}
  // For HttpSink::on_body; always goes on.
  bool append(ByteSpan piece);
  // The body as JSON when it was read whole, within the limit, and is UTF-8
  // JSON; null otherwise.
  nlohmann::json json(const HttpResult& result) const;

 private:
  size_t limit_;
  std::string text_;
  bool too_long_ = false;
};

}  // namespace hv::service
