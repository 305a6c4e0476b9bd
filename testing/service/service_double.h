// A loopback HTTPS server that plays the outside service for tests: TLS with
// a certificate for the service's host from the test CA, the sign-in,
// session, member, invite, social, inbox, token, end-to-end, translation,
// diagnostics, compatibility and media routes with plausible answers, scripted faults, and a record of every
// request (the Open Door routes of one scripted meeting are added by door_routes.h). Clients reach it through
// the environment of service_test_net.
//
// Routes are matched by method and path (query included) prefix, most
// recently added first; `on` overrides a default. Each connection is served
// on a thread of its own; the destructor stops and joins them all.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testing/relay/test_ca.h"

namespace hv::testing {

struct HttpExchange {
  std::string method;
  std::string target;                          // path and query
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  bool has_header(const std::string& name) const { return headers.count(name) > 0; }
};

// A member's account as the service names it.
struct ServiceAccount {
  std::string name;
  std::string handle;
  uint64_t uid = 0;
};

struct ScriptedReply {
  uint16_t status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};  // before the reply head
  bool drop_mid_body = false;          // send half the body, then close
  std::optional<size_t> drop_after;    // send this many body bytes, then close
  std::chrono::milliseconds body_stall{0};  // pause between the head and the body
  std::chrono::milliseconds piece_delay{0};  // pause after each 256 KiB of the body
};

using Route = std::function<ScriptedReply(const HttpExchange&)>;

class ServiceDouble {
 public:
  // `host` is the name the certificate is issued for (with its subdomains).
  ServiceDouble(const TestCa& ca, std::string host, const TestCa::CertOptions& cert = {});
  ~ServiceDouble();
  ServiceDouble(const ServiceDouble&) = delete;
  ServiceDouble& operator=(const ServiceDouble&) = delete;

  uint16_t port() const { return port_; }

  void on(std::string method, std::string path_prefix, Route route);
  // A fixed reply for a route.
  void reply(std::string method, std::string path_prefix, ScriptedReply reply);

  std::vector<HttpExchange> requests() const;
  size_t request_count(const std::string& path_prefix) const;
  void clear_requests();

  // The chat's file store: uploads keep their chunks at their offsets (a
  // wrong offset is answered 409 "wrong_offset" with the bytes held) and post
  // the file's message once it is whole; downloads are served with Range.
  void chat_file_seed(const std::string& fid, std::string bytes);
  std::optional<std::string> chat_file_bytes(const std::string& fid) const;
  // The default answer to GET /session/api/files/{fid}, for routes that add faults to it.
  ScriptedReply chat_file_reply(const HttpExchange& request) const;
  std::atomic<uint64_t> chat_chunk_size{8388608};

  // A row the default session list (GET /session/api/sessions) carries after
  // its own session: `row` gives the row's JSON object text, or nothing while
  // the session is not listed. Called for each list request.
  void list_also(std::function<std::optional<std::string>()> row);

  // The default answer to POST /session/api/sessions/{sid}/token, for routes that add to it.
  ScriptedReply token_reply(const HttpExchange& request) const;
  // The user a device token signs in (its "uid" in token claims); 1 for tokens not set.
  void set_user(const std::string& device_token, uint64_t uid);
  uint64_t user_of(const HttpExchange& request) const;
  // The account a request's device token signs in: Ada (uid 1) for tokens not set.
  ServiceAccount account_of(const HttpExchange& request) const;

  // Knobs of the default routes.
  std::atomic<int> pending_polls{2};          // pair/poll answers 428 this many times, then 200
  std::string relay_ws;  // default: wss://relay1.<host>/session/ws
  std::string relay_quic;  // the QUIC media address token replies name ("host:443"); empty: none
  std::string device_token = "device-token-1";
  // Each sign-in a new account: the Nth pair/start hands out the device code
  // "dc-N", whose approval gives the token "device-token-N" of the Nth of
  // `accounts` (the last for those after). Off: one code, `device_token`, Ada.
  // The session list names the asker, chat messages and files their sender.
  std::atomic<bool> account_per_sign_in{false};
  std::vector<ServiceAccount> accounts{{"Ada", "ada", 1}, {"Bo", "bo", 7}};  // set before serving
  // Token replies carry a token with claims (base64url JSON with "sid", "v" 1,
  // "exp", "uid" 1 and "e2e", a dot, a signature part) instead of "relay-token-1".
  std::atomic<bool> claims_tokens{false};
  // Sessions are end to end: a token asked without "e2e" 2 is answered 426.
  std::atomic<bool> e2e_sessions{false};

 private:
  struct Impl;
  void install_defaults();
  ScriptedReply chat_upload_begin(const HttpExchange& request);
  ScriptedReply chat_chunk(const HttpExchange& request);
  std::unique_ptr<Impl> impl_;
  std::string host_;
  uint16_t port_ = 0;
};

}  // namespace hv::testing
