/*
 * Parses signed tickets and ties them to a device. e2e_ticket_parse verifies the signature, reads
 * the JSON and checks the fields; dev and did stay in the ticket as text and are decoded again by
 * the two functions at the end.
 */
#include "desktop/e2e/ticket.h"

#include "base/e2e_labels.h"
#include "base/json_reader.h"
#include "desktop/e2e/src/crypto.h"
#include "desktop/e2e/src/json_fields.h"

namespace hv::e2e {
namespace {

using json_fields::get;
using json_fields::get_optional;

// Largest allowed distance between iat and exp, in the same unit as those fields.
constexpr uint64_t kMaxTicketLife = 3600;

std::optional<Ticket> read_ticket(std::string_view json) {
  auto doc = json_read(json);
  if (!doc || !doc->is_object()) return std::nullopt;
  const JsonValue& o = *doc;
  Ticket t;
  // Only lock may be absent; a failure in the other fields gives no ticket.
  const bool ok = get(o.find("v"), t.v) && get(o.find("sid"), t.sid) && get(o.find("uid"), t.uid) &&
                  get(o.find("role"), t.role) && get(o.find("dev"), t.dev) && get(o.find("did"), t.did) &&
                  get(o.find("kl"), t.kl) && get(o.find("head"), t.head) && get(o.find("inst"), t.inst) &&
                  get(o.find("e2e"), t.e2e) && get(o.find("door"), t.door) &&
                  get_optional(o, "lock", t.lock) && get(o.find("iat"), t.iat) && get(o.find("exp"), t.exp);
  if (!ok) return std::nullopt;
  return t;
}

bool role_valid(std::string_view role) {
  return role == "owner" || role == "cohost" || role == "musician" || role == "listener";
}

}  // namespace

// Accepts 1 to 32 characters. The ranges are spelled out in ASCII, so the result doesn't depend on
// the locale; statements use the same check.
bool session_id_valid(std::string_view sid) {
  if (sid.empty() || sid.size() > 32) return false;
  for (char c : sid) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_';
    if (!ok) return false;
  }
  return true;
}

Result<Ticket, E2eError> e2e_ticket_parse(const SiteKeys& keys, std::string_view text) {
  auto body = signed_object_verify(keys, e2e_labels::kTicketSigningLabel, text, kTicketMaxBody);
  if (!body) return body.error();
  std::optional<Ticket> t = read_ticket(as_chars(*body));
  if (!t) return malformed("ticket json");
  if (t->v != 2 || !session_id_valid(t->sid) || t->e2e != "required") return malformed("ticket fields");
  // The order matters: once exp is known to be above iat, the difference can't wrap. With iat
  // 1000, exp 4600 passes and 4601 fails. The current time isn't consulted, so an expired ticket
  // still parses.
  if (t->exp <= t->iat || t->exp - t->iat > kMaxTicketLife) return malformed("ticket fields");
  if (!role_valid(t->role) || t->lock.size() > 4) return malformed("ticket role");
  // Decoded only to check the form and length; the values are discarded.
  if (auto dev = base64url_decode_32(t->dev); !dev) return dev.error();
  if (auto did = base64url_decode_16(t->did); !did) return did.error();
  return std::move(*t);
}

// The ticket's dev is the SHA-256 of the device's public key, so a key matches when its hash
// equals the decoded field. A field that can't be decoded or a failed hash counts as no match.
bool ticket_matches_device_key(const Ticket& ticket, const Ed25519PublicKey& key) {
  auto dev = base64url_decode_32(ticket.dev);
  if (!dev) return false;
  uint8_t digest[32];
  if (!crypto::sha256({key}, digest)) return false;
  return crypto::ct_equal(*dev, ByteSpan(digest, 32));
}

// After a successful parse did is known to decode; the empty result covers tickets filled in some
// other way.
std::optional<DeviceId> ticket_device_id(const Ticket& ticket) {
  auto did = base64url_decode_16(ticket.did);
  if (!did) return std::nullopt;
  return *did;
}

}  // namespace hv::e2e
