// Frame reports of a watching plug-in: {"t":"tx"|"rx","f":[[kid,ctr,tag],...]}
// with kid an SframeKid below 2^32, ctr the frame counter and tag 32 hex
// digits. Only the first 256 elements of "f" are looked at; malformed entries
// are skipped one by one.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "base/json_reader.h"

namespace hv::e2e {

inline constexpr size_t kFrameReportMaxEntries = 256;

struct FrameReportEntry {
  uint32_t kid = 0;
  uint64_t ctr = 0;
  std::array<uint8_t, 16> tag{};
  bool operator==(const FrameReportEntry&) const = default;
};

struct FrameReport {
  enum class Type : uint8_t { kOther, kSent, kReceived };
  Type type = Type::kOther;
  std::vector<FrameReportEntry> entries;
  bool operator==(const FrameReport&) const = default;
};

FrameReport frame_report_read(const JsonValue& message);

}  // namespace hv::e2e
