/*
 * Decides how many parity messages a picture gets and keeps the figures behind that choice.
 * set_link_figures supplies loss and backoff; protect reads them, encodes the parity, then updates
 * the ratio and credit that later calls and snapshot see, under one lock throughout.
 */
#include "desktop/session/media/parity_budget.h"

#include <algorithm>
#include <cmath>

#include "desktop/records/parity_message.h"

namespace hv::session {
namespace {

constexpr double kEmaKeep = 0.97;
constexpr size_t kSmallPictureBytes = 5679;
constexpr double kCreditMin = -4096;
constexpr double kCreditMax = 16384;

// P(X > k) for X ~ Binomial(total, p), summed from log-space terms.
double binomial_tail_above(size_t total, size_t k, double p) {
  if (k >= total) return 0;
  // p must lie strictly between 0 and 1 for both logarithms to be finite; the caller passes 0.01
  // to 0.4.
  const double lp = std::log(p);
  const double lq = std::log1p(-p);
  const double lgn = std::lgamma(static_cast<double>(total) + 1);
  double sum = 0;
  for (size_t x = k + 1; x <= total; ++x) {
    const double xd = static_cast<double>(x);
    const double yd = static_cast<double>(total - x);
    sum += std::exp(lgn - std::lgamma(xd + 1) - std::lgamma(yd + 1) + xd * lp + yd * lq);
  }
  return sum;
}

}  // namespace

size_t fec_parity_count(size_t n, double loss, double w) {
  if (n == 0) return 0;
  const double g = std::min(std::max(loss, 0.005), 0.25);
  const double f = w > 1 ? 1.0 : std::max(w, 0.0);
  const size_t lower = (f >= 0.99 && g >= 0.03) ? 2 : 1;
  const size_t upper = n < 5 ? 2 : std::min<size_t>(n - n / 2, 256);
  const double r = std::clamp(std::min(g, 1.0) * 2 + 0.1, 0.1, 0.5);
  // The tiny subtraction keeps floating-point noise just above a whole number from adding a parity
  // message.
  const double raw = std::ceil(static_cast<double>(n) * (0.1 + (r - 0.1) * f) - 1e-9);
  size_t k = std::clamp(static_cast<size_t>(std::max(raw, 0.0)), lower, upper);
  if (f >= 0.99) {
    // With n = 10, loss 0.05 and w = 1, the start is 2; the tail stays above 0.005 at 2, 3 and 4,
    // so k ends at the upper limit of 5.
    const double shard_loss = std::min(2 * g, 0.4);
    while (k < upper && binomial_tail_above(n + k, k, shard_loss) > 0.005) ++k;
  }
  return k;
}

void FecBook::set_link_figures(double loss, double backoff) {
  MutexLock lock(mu_);
  state_.loss = loss;
  state_.backoff = backoff;
}

FecState FecBook::snapshot() const {
  MutexLock lock(mu_);
  return state_;
}

std::vector<Bytes> FecBook::protect(std::span<const Bytes> fragments, uint32_t& parity_seq) {
  std::vector<ByteSpan> views(fragments.begin(), fragments.end());
  size_t data_bytes = 0;
  for (const Bytes& f : fragments) data_bytes += f.size();

  MutexLock lock(mu_);
  FecState& s = state_;
  const size_t n = fragments.size();
  const double weight = 1 - s.backoff;
  const size_t k = (n > 4 || s.credit >= 0) ? fec_parity_count(n, s.loss, weight) : 0;
  std::vector<Bytes> parity = records::fec_encode_parity(views, k, parity_seq);

  size_t parity_bytes = 0;
  for (const Bytes& p : parity) parity_bytes += p.size();
  const double d = static_cast<double>(data_bytes);
  const double p = static_cast<double>(parity_bytes);
  s.fec_pictures += 1;
  s.parity_messages += parity.size();
  s.parity_bytes += parity_bytes;
  // Decaying sums, not averages; the shared decay factor cancels out in the ratio.
  s.ema_data = s.ema_data * kEmaKeep + d;
  s.ema_parity = s.ema_parity * kEmaKeep + p;
  s.parity_ratio = s.ema_parity / std::max(s.ema_data, 1.0);
  if (data_bytes <= kSmallPictureBytes) {
    const double share = std::clamp(std::clamp(s.loss, 0.0, 1.0) * 3 + 0.2, 0.2, 0.5);
    // Without loss or backoff, 1000 data bytes earn 200. If their parity took 1000, credit falls
    // from 0 to -800, and four more such pictures go unprotected before it is back at 0.
    s.credit = std::clamp(s.credit + weight * share * d - p, kCreditMin, kCreditMax);
  }
  return parity;
}

}  // namespace hv::session
