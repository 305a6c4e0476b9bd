// Percentiles of the click-to-picture samples a viewer measured.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace hv::session {

// One sample: click-to-picture time and the part of it spent on the host, ms.
using ClickSample = std::pair<double, double>;

struct ClickPercentiles {
  std::optional<double> p50_ms, p90_ms, host_p50_ms;  // each rounded to 0.1 ms; none with no samples
  uint32_t count = 0;
  bool operator==(const ClickPercentiles&) const = default;
};

// Over the newest `n` samples of `samples` (oldest first): the median (index
// round(0.5 (k - 1)) of the sorted totals), the 90th percentile (index
// round(0.9 (k - 1))) and the median of the host parts.
ClickPercentiles click_percentiles(const std::vector<ClickSample>& samples, size_t n);

}  // namespace hv::session
