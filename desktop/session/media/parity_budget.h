// Forward-error-correction bookkeeping of a screen share: how many parity
// messages a picture gets, and the decaying figures and small-picture credit
// that the status report reads back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/bytes.h"
#include "base/mutex.h"

namespace hv::session {

// Parity shards for n data fragments at packet loss `loss` with weight w
// (1 - backoff): grows with the loss, at least 1 (2 at full weight and 3 %
// loss or more), at most 2 for pictures under 5 fragments and n - n/2 (cap
// 256) otherwise; at full weight raised until more than k lost shards of
// n + k has a chance of at most 0.5 %. 0 when n is 0.
size_t fec_parity_count(size_t n, double loss, double w);

struct FecState {
  double loss = 0;      // written by the status report
  double backoff = 0;   // written by the status report
  double parity_ratio = 0;
  double ema_data = 0;
  double ema_parity = 0;
  uint64_t fec_pictures = 0;
  uint64_t parity_messages = 0;
  uint64_t parity_bytes = 0;
  double credit = 0;  // parity budget in bytes for small pictures, -4096..16384
};

// FecState behind its own lock, shared by the encoder thread (protect) and
// the status report (set_link_figures, snapshot).
class FecBook {
 public:
  void set_link_figures(double loss, double backoff);
  FecState snapshot() const;

  // The parity messages for one picture's complete fragment messages, with
  // the figures and the credit brought up to date. `parity_seq` is the
  // encoder thread's parity sequence counter.
  std::vector<Bytes> protect(std::span<const Bytes> fragments, uint32_t& parity_seq);

 private:
  mutable Mutex mu_;
  FecState state_ GUARDED_BY(mu_);
};

}  // namespace hv::session
