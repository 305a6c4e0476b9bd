/*
 * Summarises the newest clicks by sorting copies of their total and host times separately, so the
 * two medians may come from different clicks.
 */
#include "desktop/session/rate/src/click_percentiles.h"

#include <algorithm>
#include <cmath>

namespace hv::session {
namespace {

double tenth(double v) { return std::round(v * 10.0) / 10.0; }

// Takes the nearest rank without interpolating: ten values at 0.9 give round(8.1) = 8, the ninth
// smallest. The list must not be empty, since size() - 1 would wrap.
double at_fraction(const std::vector<double>& sorted, double f) {
  return sorted[static_cast<size_t>(std::round(f * double(sorted.size() - 1)))];
}

}  // namespace

ClickPercentiles click_percentiles(const std::vector<ClickSample>& samples, size_t n) {
  const size_t k = std::min(n, samples.size());
  ClickPercentiles out;
  if (k == 0) return out;
  std::vector<double> totals, host;
  totals.reserve(k);
  host.reserve(k);
  for (size_t i = samples.size() - k; i < samples.size(); ++i) {
    totals.push_back(samples[i].first);
    host.push_back(samples[i].second);
  }
  std::sort(totals.begin(), totals.end());
  std::sort(host.begin(), host.end());
  out.p50_ms = tenth(at_fraction(totals, 0.5));
  out.p90_ms = tenth(at_fraction(totals, 0.9));
  out.host_p50_ms = tenth(at_fraction(host, 0.5));
  out.count = static_cast<uint32_t>(k);
  return out;
}

}  // namespace hv::session
