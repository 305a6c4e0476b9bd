// The diagnostics report the upload sends (compact JSON, keys in byte
// order, at most 65,536 bytes) and the plain-text table of "diag_recent".
// Both are built from copies, outside the log's lock. [any]
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "desktop/diag/net_info.h"
#include "desktop/records/diag_records.h"

namespace hv::shell {

inline constexpr size_t kDiagReportMaxLen = 65536;

struct DiagReportInput {
  std::optional<std::string> sid;
  std::string version;
  std::string platform;
  std::string role;
  NetInfo net;
};

struct DiagReport {
  std::string text;
  size_t num_samples = 0;  // the newest ones
  size_t num_events = 0;
};

std::string diag_build_report(const DiagReportInput& input, std::span<const records::DiagSample> samples,
                              std::span<const records::DiagEvent> events);

// The report cut to kDiagReportMaxLen bytes: the newest samples that fit
// beside all events, or, when the events alone are too long, no samples and
// the newest events that fit; a session id that is not a plain token of at most
// 64 characters becomes null. When the text still looks like it holds an
// address, it is built once more with every event detail and every sender's
// encoder and mode text empty.
DiagReport diag_build_report_limited(const DiagReportInput& input, std::span<const records::DiagSample> samples,
                                     std::span<const records::DiagEvent> events);

// The "diag_recent" table: the network line, the header, one line per sample
// and one per event, each ended by a line feed.
std::string diag_recent_text(std::span<const records::DiagSample> samples, std::span<const records::DiagEvent> events,
                             const NetInfo& net);

}  // namespace hv::shell
