// Session tickets: the service's signed word that one device of one user may
// take part, in one role, in one end-to-end protected session. The parser
// checks the envelope and the fields; expiry is judged by the callers (group
// time or their own clock). Pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "desktop/e2e/device_identity.h"
#include "desktop/e2e/src/e2e_error.h"
#include "desktop/e2e/signed_object.h"

namespace hv::e2e {

using DeviceId = std::array<uint8_t, 16>;

struct Ticket {
  uint32_t v = 2;
  std::string sid;
  uint64_t uid = 0;
  std::string role;  // "owner", "cohost", "musician" or "listener"
  std::string dev;   // base64url of SHA-256 of the device's public key
  std::string did;   // base64url of the 16-byte device id
  uint64_t kl = 0;
  uint64_t head = 0;
  std::string inst;
  std::string e2e;  // "required"
  bool door = false;
  std::vector<std::string> lock;  // at most 4
  uint64_t iat = 0;
  uint64_t exp = 0;
  bool operator==(const Ticket&) const = default;
};

// Errors: those of signed_object_verify, then malformed "ticket json",
// "ticket fields", "ticket role", and the decoders' texts for dev and did.
Result<Ticket, E2eError> e2e_ticket_parse(const SiteKeys& keys, std::string_view text);
// dev decodes to SHA-256 of `key` (compared in constant time).
bool ticket_matches_device_key(const Ticket& ticket, const Ed25519PublicKey& key);
std::optional<DeviceId> ticket_device_id(const Ticket& ticket);

// A session id of 1 to 32 characters of A-Z, a-z, 0-9, "-" and "_".
bool session_id_valid(std::string_view sid);

}  // namespace hv::e2e
