// ReportKeys: the key disclosure attached to an Open Door room report, written
// as a JSON object value (members in byte order of their names). Write-only.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace hv::records {

struct ReportFrameKey {
  uint32_t kid = 0;
  uint64_t ctr = 0;
  std::string meta;
  std::string f;
};

struct ReportManifest {
  uint32_t leaf = 0;
  std::string m;
};

struct ReportSlotKey {
  uint32_t kid = 0;
  uint32_t slot = 0;
  std::string key;  // 16 bytes, base64url without padding
};

struct ReportKeys {
  uint32_t v = 1;
  std::string sid;
  std::string gen;     // 16 bytes, base64url without padding
  std::string ticket;
  std::string key;     // 32 bytes, base64url without padding
  std::vector<ReportFrameKey> frames;
  std::vector<ReportManifest> manifests;
  std::vector<ReportSlotKey> slots;
};

nlohmann::json report_keys_serialize(const ReportKeys& keys);

}  // namespace hv::records
