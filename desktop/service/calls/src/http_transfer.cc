/*
 * Runs one blocking HTTPS request through libcurl and hands the reply to the caller's HttpSink as
 * it arrives. http_perform sets up a fresh handle, and during the transfer libcurl calls
 * on_header, on_write and on_progress, which share one Context and pass status, body pieces and
 * the question whether to go on to the sink. A sink that declines stops the transfer, and Context
 * records this so that the result can give the sink's reason. LimitedBody collects a body up to a
 * limit and parses it once the result is known.
 */
#include "desktop/service/calls/http_transfer.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/utf8.h"

namespace hv::service {
namespace {

constexpr long kTransferChunk = 262144;

// libcurl's global setup must be finished before any handle is made, and call_once keeps threads
// starting their first requests together from running it twice.
void curl_global() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Lives on http_perform's stack for a single transfer. `aborted` tells a stop asked for by the
// sink from a network failure, since libcurl reports both as an error code.
struct Context {
  HttpSink* sink;
  CURL* curl;
  bool head_done = false;
  bool aborted = false;
  uint16_t status = 0;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* ctx = static_cast<Context*>(user);
  const size_t n = size * count;
  const std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    ctx->head_done = false;  // a new head (after a 1xx interim reply)
    return n;
  }
  // The blank line ends a head. For a 100 followed by a 200 this runs twice, but on_head is called
  // only for the 200.
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(ctx->curl, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 100 && code < 200) return n;  // interim reply; the real head follows
    ctx->status = static_cast<uint16_t>(code);
    ctx->head_done = true;
    if (ctx->sink->on_head && !ctx->sink->on_head(ctx->status)) {
      ctx->aborted = true;
      // Returning fewer bytes than were given makes libcurl fail the transfer; on_write stops it
      // in the same way.
      return 0;
    }
  }
  return n;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* ctx = static_cast<Context*>(user);
  const size_t n = size * count;
  if (ctx->sink->on_body && !ctx->sink->on_body(ByteSpan(reinterpret_cast<const uint8_t*>(data), n))) {
    ctx->aborted = true;
    return 0;
  }
  return n;
}

// Here any result other than 0 stops the transfer, the opposite of the two callbacks above.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ctx = static_cast<Context*>(user);
  if (ctx->sink->keep_going && !ctx->sink->keep_going()) {
    ctx->aborted = true;
    return 1;
  }
  return 0;
}

// libcurl's own name check takes the common name of a certificate without
// subject alternative names; OpenSSL, given the host with the subject never
// checked, refuses that certificate in the handshake first. `host` is the
// URL's host, an address literal in brackets or a DNS name.
CURLcode names_from_alt_names_only(CURL*, void* ssl_ctx, void* host) {
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(static_cast<SSL_CTX*>(ssl_ctx));
  std::string_view name(static_cast<const char*>(host));
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  const std::string text(name);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
  // Tried as an IP address first; a DNS name fails that parse and is then set as a host name. If
  // neither is accepted, the error returned ends the connection attempt.
  if (X509_VERIFY_PARAM_set1_ip_asc(param, text.c_str()) != 1 &&
      X509_VERIFY_PARAM_set1_host(param, text.c_str(), text.size()) != 1) {
    return CURLE_SSL_CERTPROBLEM;
  }
  return CURLE_OK;
}

}  // namespace

// Returns true even when the limit is passed, so the result never asks for the transfer to stop.
// The text is then dropped whole, not cut: with a limit of 10 and 8 bytes held, 2 more fit, but 3
// more clear it and later pieces are ignored.
bool LimitedBody::append(ByteSpan piece) {
  if (too_long_) return true;
  if (text_.size() + piece.size() > limit_) {
    too_long_ = true;
    text_.clear();
    return true;
  }
  text_.append(reinterpret_cast<const char*>(piece.data()), piece.size());
  return true;
}

// Null stands for each kind of failure: an incomplete transfer, a body too long, invalid UTF-8 or
// text that does not parse. The HTTP status plays no part.
nlohmann::json LimitedBody::json(const HttpResult& result) const {
  if (!result.complete || too_long_ || !utf8_valid(text_)) return nullptr;
  auto parsed = json_parse(text_);
  return parsed ? std::move(*parsed) : nlohmann::json(nullptr);
}

HttpResult http_perform(const ApiClient& client, Agent agent, const HttpRequest& request, HttpSink& sink) {
  curl_global();
  HttpResult result;
  CURL* curl = curl_easy_init();
  if (!curl) {
    result.error = "cannot start a request";
    return result;
  }
  Context ctx{&sink, curl};
  curl_slist* headers = nullptr;
  for (const auto& h : request.headers) headers = curl_slist_append(headers, h.c_str());
  // Without these curl would add "Expect: 100-continue" and an Accept header of its own.
  headers = curl_slist_append(headers, "Expect:");
  headers = curl_slist_append(headers, "Accept:");
  // The client's network environment may send the service's host elsewhere and trust another CA.
  const relay::NetEnvironment& net = client.net();
  std::string host;
  {
    CURLU* url = curl_url();
    char* part = nullptr;
    if (curl_url_set(url, CURLUPART_URL, request.url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
      host = part;
    }
    curl_free(part);
    curl_url_cleanup(url);
  }
  curl_slist* connect_to = nullptr;
  if (net.map_target && !host.empty()) {
    if (auto target = net.map_target(host, 443)) {
      // Only the connection goes elsewhere; the URL, and so the name checked in the certificate,
      // stays the same. For instance "a.example:443:b.example:8443" connects to b.example but
      // still expects a certificate for a.example.
      const std::string entry = host + ":443:" + target->host + ":" + std::to_string(target->port);
      connect_to = curl_slist_append(connect_to, entry.c_str());
    }
  }

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "HalvernSessionApp/0.1");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // A redirect is not followed, so its 3xx status reaches the sink and the result.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for timeouts, which is unsuitable in a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");  // the service is only ever reached over TLS
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kTransferChunk);
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, names_from_alt_names_only);
  // libcurl keeps only the pointer, so `host` must stay alive and unchanged until the transfer
  // ends.
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, host.c_str());
  curl_blob ca_blob{};
  if (!net.trusted_ca_pem.empty()) {
    // Not copied either: the client's PEM text has to outlive the transfer.
    ca_blob = {const_cast<char*>(net.trusted_ca_pem.data()), net.trusted_ca_pem.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &ca_blob);
  }
  // An empty proxy text makes libcurl ignore the proxy variables.
  if (!net.system_proxy) curl_easy_setopt(curl, CURLOPT_PROXY, "");
  if (connect_to) curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connect_to);
  if (agent == Agent::kApi) {
    // This limit covers the whole call, connecting included. Other agents get limits on connecting
    // and on silence only, so a long transfer may go on while bytes flow.
    const auto limit = request.call_limit.value_or(client.options().api_call_limit);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  } else {
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 15000L);
    // libcurl has no per-read limit; 60 s without a byte in either direction stands in for it.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
  }
  if (request.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "DELETE") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE");
  } else {
    // Changes only the method word; the POST option below is what makes libcurl send a body.
    if (request.method == "PUT") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    if (request.body_view) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body_view->size()));
      // Not copied, so the viewed bytes must stay valid until the transfer ends.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body_view->data());
    } else {
      const std::string body = request.body.value_or(std::string());
      // The size has to be set before COPYPOSTFIELDS, which uses it to decide how much to copy.
      // The copy is needed because `body` is gone at the end of this block.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, body.c_str());
    }
  }
  if (sink.keep_going) {
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &ctx);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  }
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ctx);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ctx);

  const CURLcode rc = curl_easy_perform(curl);
  // Stays 0 until a final head has arrived. A transfer broken off in the body has a status but is
  // not complete.
  result.status = ctx.head_done ? ctx.status : 0;
  if (rc == CURLE_OK) {
    result.complete = true;
  } else if (ctx.aborted) {
    result.error = sink.abort_reason.empty() ? "transfer stopped" : sink.abort_reason;
  } else {
    result.error = curl_easy_strerror(rc);
  }
  // libcurl does not copy these lists, so they are freed only after the transfer.
  curl_slist_free_all(headers);
  curl_slist_free_all(connect_to);
  curl_easy_cleanup(curl);
  return result;
}

}  // namespace hv::service
