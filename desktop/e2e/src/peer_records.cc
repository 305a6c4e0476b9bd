/*
 * Reads the relay-style list of peer records into a peer-to-uid map and the host fields. The list
 * is walked twice: the map takes only its first 64 records, while the host search covers them all
 * and stops at the first one marked as host. Malformed records are skipped, not treated as an
 * error.
 */
#include "desktop/e2e/peer_records.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <optional>

#include "base/utf8.h"

namespace hv::e2e {
namespace {

constexpr size_t kMaxMappedPeers = 64;
constexpr size_t kMaxHostNameChars = 64;

// The low 32 bits of a non-negative integer.
std::optional<uint32_t> peer_id(const nlohmann::json& record) {
  auto it = record.find("peer");
  if (it == record.end()) return std::nullopt;
  // The cast keeps the low half: 4294967298 becomes peer 2.
  if (it->is_number_unsigned()) return static_cast<uint32_t>(it->get<uint64_t>());
  if (it->is_number_integer() && it->get<int64_t>() >= 0) return static_cast<uint32_t>(it->get<int64_t>());
  return std::nullopt;
}

// An integer that fits a signed 64-bit number.
std::optional<int64_t> user_id(const nlohmann::json& record) {
  auto it = record.find("uid");
  if (it == record.end()) return std::nullopt;
  // Must precede the signed test, which nlohmann also answers with true for unsigned values; a
  // number above the signed range would then wrap to a negative uid.
  if (it->is_number_unsigned()) {
    const uint64_t v = it->get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(v);
  }
  if (it->is_number_integer()) return it->get<int64_t>();
  return std::nullopt;
}

}  // namespace

void e2e_peer_record_parse(DawHostFields& host, PeerUidMap& peers, const nlohmann::json& list) {
  // Anything but an array leaves the old map and host fields in place; an empty array clears the
  // map.
  if (!list.is_array()) return;
  peers.clear();
  for (size_t i = 0; i < list.size() && i < kMaxMappedPeers; ++i) {
    const nlohmann::json& record = list[i];
    if (!record.is_object()) continue;
    const auto peer = peer_id(record);
    const auto uid = user_id(record);
    // When two records name the same peer, the later one wins.
    if (peer && uid) peers[*peer] = *uid;
  }
  for (const nlohmann::json& record : list) {
    if (!record.is_object()) continue;
    auto is_host = record.find("host");
    if (is_host == record.end() || !is_host->is_boolean() || !is_host->get<bool>()) continue;
    host.host_uid = user_id(record).value_or(0);
    auto name = record.find("name");
    host.host_name = name != record.end() && name->is_string()
                         ? std::string(utf8_truncate_chars(name->get_ref<const std::string&>(), kMaxHostNameChars))
                         : std::string();
    // A host peer that is already set is kept; the list only fills in a missing one.
    if (host.host_peer == 0) host.host_peer = peer_id(record).value_or(0);
    return;
  }
  host.host_uid = 0;
}

}  // namespace hv::e2e
