#include "desktop/session/rate/src/parity_count.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace hv::session {

double binomial_tail_above(uint32_t n, uint32_t r, double q) {
  if (r >= n) return 0.0;
  if (q <= 0.0) return 0.0;
  if (q >= 1.0) return 1.0;
  const double log_q = std::log(q), log_1q = std::log1p(-q);
  // log C(n, k) by the recurrence C(n, k+1) = C(n, k) (n - k) / (k + 1).
  double log_c = 0.0;
  for (uint32_t k = 0; k <= r; ++k) log_c += std::log(double(n - k)) - std::log(double(k + 1));
  // Terms k = r + 1 .. n; log-sum-exp against the largest term.
  double max_term = -std::numeric_limits<double>::infinity();
  double sum = 0.0;
  for (uint32_t k = r + 1;; ++k) {
    const double term = log_c + k * log_q + (n - k) * log_1q;
    if (term > max_term) {
      sum = sum * std::exp(max_term - term) + 1.0;
      max_term = term;
    } else {
      sum += std::exp(term - max_term);
    }
    if (k == n) break;
    log_c += std::log(double(n - k)) - std::log(double(k + 1));
  }
  return std::min(1.0, std::exp(max_term + std::log(sum)));
}

uint32_t parity_count(uint32_t n, double p, double w) {
  if (n == 0) return 0;
  p = std::clamp(std::isnan(p) ? 0.0 : p, 0.005, 0.25);
  w = std::clamp(std::isnan(w) ? 0.0 : w, 0.0, 1.0);
  const uint32_t low = (w >= 0.99 && p >= 0.03) ? 2 : 1;
  const uint32_t high = n < 5 ? 2 : std::min<uint32_t>(n - n / 2, 256);
  const double share = (std::clamp(2 * p + 0.1, 0.1, 0.5) - 0.1) * w + 0.1;
  const double wanted = std::ceil(double(n) * share - 1e-9);
  uint32_t r = static_cast<uint32_t>(std::max(wanted, 0.0));
  r = std::min(std::max(r, low), high);
  if (w >= 0.99 && r < high) {
    const double q = std::min(2 * p, 0.4);
    while (r < high && binomial_tail_above(n + r, r, q) > 0.005) ++r;
  }
  return r;
}

}  // namespace hv::session
