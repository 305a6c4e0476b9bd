/*
 * Scripts the service's HTTP routes for one session on a ServiceDouble. Registering a device key
 * stores it under the caller's uid; later token and ticket requests look it up there and sign a
 * ticket for it. Members and devices live in a State shared by the routes and this object, so a
 * member added or removed later shows in the next statement. Its mutex guards both collections,
 * while the sid and signer are const.
 */
#include "testing/e2e/net/e2e_service.h"

#include <nlohmann/json.hpp>

#include <ctime>
#include <map>
#include <mutex>
#include <vector>

#include "base/encoding.h"
#include "testing/e2e/test_signer.h"

namespace hv::testing {

using nlohmann::json;

struct E2eServiceDouble::State {
  explicit State(std::string sid, uint8_t seed) : sid(std::move(sid)), signer(seed) {}
  struct Device {
    std::string dev;  // base64url of SHA-256 of the key
    std::string did;
  };
  const std::string sid;
  const TestSigner signer;
  std::mutex mu;
  std::vector<uint64_t> members;        // in the order added
  std::map<uint64_t, Device> devices;   // by uid

  // Gives nothing for a uid without a registered device. It locks mu itself, and std::mutex isn't
  // recursive, so callers must not hold it.
  std::optional<std::string> ticket(uint64_t uid) {
    std::lock_guard lock(mu);
    const auto it = devices.find(uid);
    if (it == devices.end()) return std::nullopt;
    const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
    // The role follows the order of members: with 7 and 9 added, 7 is the owner, and once 7 is
    // removed the next ticket for 9 says owner.
    const TicketFields fields{.sid = sid, .role = !members.empty() && members[0] == uid ? "owner" : "musician", .iat = now};
    return signer.ticket(uid, it->second.dev, it->second.did, fields);
  }
  std::string statement() {
    std::lock_guard lock(mu);
    return signer.statement({.sid = sid, .ts = static_cast<uint64_t>(std::time(nullptr)), .members = members});
  }
};

E2eServiceDouble::E2eServiceDouble(ServiceDouble& service, std::string sid, uint8_t seed)
    : service_(service), state_(std::make_shared<State>(std::move(sid), seed)) {
  service.e2e_sessions = true;
  service.claims_tokens = true;
  const std::string base = "/session/api/sessions/" + state_->sid;
  ServiceDouble* svc = &service;
  // The handlers capture this pointer and the service's address, not this object, which is why
  // they keep working after it is destroyed.
  std::shared_ptr<State> st = state_;
  service.on("POST", "/session/api/e2e/device-key", [svc, st](const HttpExchange& ex) {
    // The false turns parse exceptions off: text that isn't JSON gives a discarded value, which is
    // no object and gets a 400.
    const json body = json::parse(ex.body, nullptr, false);
    if (!body.is_object() || !body["key"].is_string() || !body["did"].is_string())
      return ScriptedReply{400, R"({"error":"bad_request"})"};
    const auto key = base64url_decode(body["key"].get<std::string>());
    // The size must be checked before the copy below, which writes as many bytes as were decoded
    // into a fixed-size key.
    if (!key || key->size() != 32) return ScriptedReply{400, R"({"error":"bad_key"})"};
    e2e::Ed25519PublicKey pub;
    std::copy(key->begin(), key->end(), pub.begin());
    {
      std::lock_guard lock(st->mu);
      // Registering again replaces the uid's earlier device, so later tickets name the new key.
      st->devices[svc->user_of(ex)] = {device_dev(pub), body["did"].get<std::string>()};
    }
    return ScriptedReply{201, R"({"status":"ok","code":"K-123","fingerprint":"ab cd"})"};
  });
  service.on("POST", base + "/token", [svc, st](const HttpExchange& ex) {
    ScriptedReply r = svc->token_reply(ex);
    // A refusal from the plain token route passes through unchanged; only a 200 gains the
    // end-to-end fields.
    if (r.status != 200) return r;
    json reply = json::parse(r.body);
    reply["e2e"] = "required";
    // A caller without a device key still gets a token and statement, just no ticket, while the
    // ticket route below answers 403.
    if (auto t = st->ticket(svc->user_of(ex))) reply["e2e_ticket"] = *t;
    reply["e2e_statement"] = st->statement();
    r.body = reply.dump();
    return r;
  });
  service.on("POST", base + "/e2e/ticket", [svc, st](const HttpExchange& ex) {
    auto t = st->ticket(svc->user_of(ex));
    if (!t) return ScriptedReply{403, R"({"error":"no_device_key"})"};
    return ScriptedReply{200, json{{"ticket", *t}}.dump()};
  });
  service.on("GET", base + "/e2e/state", [st](const HttpExchange&) {
    return ScriptedReply{200, json{{"statement", st->statement()}}.dump()};
  });
  service.reply("POST", base + "/e2e/removed", {200, "{}"});
}

void E2eServiceDouble::add_member(const std::string& device_token, uint64_t uid) {
  service_.set_user(device_token, uid);
  std::lock_guard lock(state_->mu);
  state_->members.push_back(uid);
}

void E2eServiceDouble::remove_member(uint64_t uid) {
  std::lock_guard lock(state_->mu);
  // Removes every entry of the uid, but its device stays registered.
  std::erase(state_->members, uid);
}

e2e::SiteKeys E2eServiceDouble::site_keys() const { return state_->signer.site_keys(); }

std::string E2eServiceDouble::public_key_hex() const { return hex_encode(state_->signer.public_key()); }

}  // namespace hv::testing
