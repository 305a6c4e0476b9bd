// The relay's list of peers as the DAW receive link keeps it: which relay
// peer id belongs to which user, and who hosts. A pure function over a
// parsed JSON value; the caller serialises access to the fields. [any]
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <unordered_map>

namespace hv::e2e {

struct DawHostFields {
  std::string host_name;  // at most 64 characters
  int64_t host_uid = 0;   // 0 when unknown
  uint32_t host_peer = 0; // 0 when unknown
  bool operator==(const DawHostFields&) const = default;
};

using PeerUidMap = std::unordered_map<uint32_t, int64_t>;

// Rebuilds `peers` from the objects among the first 64 entries of `list` that carry an integer
// "peer" (32 bits) and "uid" (signed 64 bits). The first object with "host"
// true names the host: its uid (0 when missing or out of range), its name
// (cut to 64 characters) and, while `host.host_peer` is still 0, its peer id.
// Without a host record the host's uid becomes 0 and the rest stays. A
// `list` that is not an array changes nothing.
void e2e_peer_record_parse(DawHostFields& host, PeerUidMap& peers, const nlohmann::json& list);

}  // namespace hv::e2e
