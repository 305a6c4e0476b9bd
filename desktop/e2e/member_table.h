// The member table: one checked entry per leaf of a room's ratchet tree. Each
// leaf's basic credential names a user and a device ("hv1:" uid ":" did), its
// hv_leaf record carries the service ticket that admits that device, and the
// ticket must agree with the leaf in session, user, device id and signature
// key. The tree as a whole is checked for size, duplicate devices, the room
// capacity and the Open Door flag.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "desktop/e2e/src/e2e_error.h"
#include "desktop/e2e/group_records.h"
#include "desktop/e2e/mls/mls.h"
#include "desktop/e2e/signed_object.h"
#include "desktop/e2e/ticket.h"

namespace hv::e2e {

inline constexpr size_t kMaxLeaves = 64;

struct RoomMember {
  Ticket ticket;
  HvLeaf leaf_ext;
  DeviceId device_id{};
  uint64_t user_id = 0;
  Ed25519PublicKey signature_key{};
  uint32_t leaf = 0;
  bool operator==(const RoomMember&) const = default;
};

struct CredentialId {
  uint64_t user_id = 0;
  DeviceId device_id{};
  bool operator==(const CredentialId&) const = default;
};

// "hv1:" + user id in decimal + ":" + device id in base64url without padding.
std::string credential_text(uint64_t user_id, const DeviceId& device_id);
// Malformed "credential size", "credential utf8", "credential prefix",
// "credential uid", "credential did", or the device id decoder's text.
Result<CredentialId, E2eError> credential_parse(ByteSpan identity);

// Tickets verified once for one list of service keys, by their exact text, so
// that the unchanged leaves of each new tree are not verified again.
class TicketCache {
 public:
  Result<Ticket, E2eError> parse(const SiteKeys& keys, std::string_view text);

 private:
  std::unordered_map<std::string, Ticket> verified_;
};

// Checks every leaf (in leaf order) and the whole tree. Errors: rules "too
// many leaves", malformed "credential", "signature key", the leaf record's
// errors, the ticket's errors, rules "ticket does not match the leaf",
// malformed "hv_leaf app", rules "duplicate device", "room cap", "door ticket
// mismatch". `cache` may be null.
Result<std::vector<RoomMember>, E2eError> member_table_build(const std::vector<mls::Member>& tree,
                                                             const HvPolicy& policy, const SiteKeys& keys,
                                                             TicketCache* cache = nullptr);

// The member at `leaf`, or null.
const RoomMember* member_table_find(const std::vector<RoomMember>& table, uint32_t leaf);

}  // namespace hv::e2e
