/*
 * Turns the leaves of an MLS tree into checked room members, refusing the whole tree at the first
 * failed check. A leaf passes its credential, key, extension and ticket checks before it becomes
 * an entry; the finished table is then checked for duplicate devices and for the number of users.
 * The caller may lend a ticket cache, so that rebuilding the table doesn't verify the same ticket
 * text again.
 */
#include "desktop/e2e/member_table.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "base/encoding.h"
#include "base/utf8.h"
#include "desktop/e2e/src/crypto.h"

namespace hv::e2e {
namespace {

constexpr size_t kMaxCredential = 256;
constexpr size_t kMaxCachedTickets = 256;

// Takes decimal digits after at most one plus sign: "+42" and "042" both give 42, while "", "++42"
// and "-1" give nothing. Since several texts can name one uid, compare the parsed numbers, not the
// texts. A value above 64 bits is refused, not wrapped.
std::optional<uint64_t> parse_uid(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// One leaf's entry, or the first check it fails.
Result<RoomMember, E2eError> check_leaf(const mls::Member& m, const HvPolicy& policy, const SiteKeys& keys,
                                        TicketCache* cache) {
  if (m.credential.type != mls::kCredentialBasic) return malformed("credential");
  auto id = credential_parse(m.credential.identity);
  if (!id) return malformed("credential");
  // The length has to be settled here, because the copy into out.signature_key below has no bound
  // of its own.
  if (m.signature_key.size() != 32) return malformed("signature key");
  auto leaf = leaf_extension_read(m.extensions);
  if (!leaf) return leaf.error();
  auto ticket = cache ? cache->parse(keys, leaf->t) : e2e_ticket_parse(keys, leaf->t);
  if (!ticket) return ticket.error();
  RoomMember out;
  std::copy(m.signature_key.begin(), m.signature_key.end(), out.signature_key.begin());
  const std::optional<DeviceId> did = ticket_device_id(*ticket);
  // Ties the ticket to this session, user, device id and signature key. Without all four, a
  // genuine ticket copied from another leaf would pass.
  if (ticket->sid != policy.sid || ticket->uid != id->user_id || !did || *did != id->device_id ||
      !ticket_matches_device_key(*ticket, out.signature_key)) {
    return rules("ticket does not match the leaf");
  }
  if (leaf->app.size() > kHvLeafMaxApp) return malformed("hv_leaf app");
  // The moves come last, since the checks above still read the ticket and the leaf.
  out.ticket = std::move(*ticket);
  out.leaf_ext = std::move(*leaf);
  out.device_id = id->device_id;
  out.user_id = id->user_id;
  out.leaf = m.leaf;
  return out;
}

}  // namespace

std::string credential_text(uint64_t user_id, const DeviceId& device_id) {
  return "hv1:" + std::to_string(user_id) + ":" + base64url_encode(device_id);
}

Result<CredentialId, E2eError> credential_parse(ByteSpan identity) {
  if (identity.size() > kMaxCredential) return malformed("credential size");
  const std::string_view text = as_chars(identity);
  if (!utf8_valid(text)) return malformed("credential utf8");
  const size_t first = text.find(':');
  // Without a colon, first is npos and substr yields the whole text, so a bare "hv1" passes here
  // and fails on the next line as a missing uid.
  if (text.substr(0, first) != "hv1") return malformed("credential prefix");
  if (first == std::string_view::npos) return malformed("credential uid");
  const std::string_view rest = text.substr(first + 1);
  const size_t second = rest.find(':');
  std::optional<uint64_t> uid = parse_uid(rest.substr(0, second));
  if (!uid) return malformed("credential uid");
  // Tested after the uid, so "hv1:42" reports the missing did and "hv1:x" the bad uid.
  if (second == std::string_view::npos) return malformed("credential did");
  auto did = base64url_decode_16(rest.substr(second + 1));
  if (!did) return did.error();
  return CredentialId{*uid, *did};
}

Result<Ticket, E2eError> TicketCache::parse(const SiteKeys& keys, std::string_view text) {
  const std::string key(text);
  // The lookup goes by text alone and a hit ignores keys, so one cache must serve one set of site
  // keys. Failures are not stored and are parsed again each time.
  if (auto it = verified_.find(key); it != verified_.end()) return it->second;
  auto ticket = e2e_ticket_parse(keys, text);
  if (!ticket) return ticket;
  // A full cache is emptied at once instead of evicting single entries; the cost is only that
  // tickets still in use are verified once more.
  if (verified_.size() >= kMaxCachedTickets) verified_.clear();
  verified_.emplace(key, *ticket);
  return ticket;
}

Result<std::vector<RoomMember>, E2eError> member_table_build(const std::vector<mls::Member>& tree,
                                                             const HvPolicy& policy, const SiteKeys& keys,
                                                             TicketCache* cache) {
  if (tree.size() > kMaxLeaves) return rules("too many leaves");
  std::vector<RoomMember> table;
  table.reserve(tree.size());
  for (const mls::Member& m : tree) {
    auto entry = check_leaf(m, policy, keys, cache);
    if (!entry) return entry.error();
    table.push_back(std::move(*entry));
  }
  std::vector<std::pair<uint64_t, DeviceId>> devices;
  std::set<uint64_t> users;
  for (const RoomMember& m : table) {
    devices.emplace_back(m.user_id, m.device_id);
    users.insert(m.user_id);
  }
  std::sort(devices.begin(), devices.end());
  // Sorting puts equal user and device pairs side by side, so comparing neighbours finds every
  // duplicate.
  if (std::adjacent_find(devices.begin(), devices.end()) != devices.end()) return rules("duplicate device");
  // The cap counts distinct users, not leaves: one user on three devices takes one place.
  if (users.size() > policy.room_cap) return rules("room cap");
  if (policy.door && !std::all_of(table.begin(), table.end(), [](const RoomMember& m) { return m.ticket.door; })) {
    return rules("door ticket mismatch");
  }
  return table;
}

// The result points into the table, so it is valid only until the vector changes or goes away.
const RoomMember* member_table_find(const std::vector<RoomMember>& table, uint32_t leaf) {
  auto it = std::find_if(table.begin(), table.end(), [&](const RoomMember& m) { return m.leaf == leaf; });
  return it == table.end() ? nullptr : &*it;
}

}  // namespace hv::e2e
