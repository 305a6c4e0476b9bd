// Relay probe entries of an Open Door quality answer, written as JSON object
// values (members in byte order of their names).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace hv::records {

struct RelayProbe {
  std::string relay;
  uint32_t handshake_ms = 0;  // meaningful only when ok
  bool ok = false;
  bool operator==(const RelayProbe&) const = default;
};

// One object per probe, in order, at most `max_count`; `handshake_ms` is
// written only for a probe that reached its relay.
std::vector<nlohmann::json> relay_probe_list_serialize(std::span<const RelayProbe> probes, size_t max_count);

}  // namespace hv::records
