// RelayStats: the shared counters of one relay link. Counters are atomics
// read without a lock; the two round-trip lists each have their own lock,
// taken only for an append or a take. [any]
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "base/mutex.h"
#include "desktop/relay/relay_types.h"

namespace hv::relay {

class RelayStats {
 public:
  static constexpr size_t kMaxRttSamples = 64;
  static constexpr size_t kRecentRtt = 16;
  static constexpr uint32_t kRecentRttCap = 60000;

  std::array<std::atomic<uint64_t>, kNumTrafficClasses> up_bytes{};
  std::array<std::atomic<uint64_t>, kNumTrafficClasses> down_bytes{};
  std::atomic<uint64_t> up_total{0};
  std::atomic<uint64_t> down_total{0};
  std::atomic<uint64_t> video_flushes{0};
  std::atomic<uint64_t> voice_drops{0};
  std::atomic<uint64_t> last_rtt_ms{0};
  std::atomic<uint64_t> reconnects{0};
  std::atomic<bool> connected{false};

  void add_up(TrafficClass cls, uint64_t len) {
    up_bytes[size_t(cls)].fetch_add(len, std::memory_order_relaxed);
  }
  void add_down(TrafficClass cls, uint64_t len) {
    down_bytes[size_t(cls)].fetch_add(len, std::memory_order_relaxed);
    down_total.fetch_add(len, std::memory_order_relaxed);
  }

  // Records one round trip: `last_rtt_ms`, `rtt_samples` (while fewer than 64
  // are held, saturated to 32 bits) and `recent_rtt` (capped at 60,000 ms,
  // newest 16 kept).
  void add_rtt(uint64_t ms);
  // Takes the samples since the last take, leaving the list empty.
  std::vector<uint32_t> take_rtt_samples();
  // The last 16 round trips, oldest first.
  std::vector<uint32_t> recent_rtt() const;

 private:
  Mutex samples_mu_;
  std::vector<uint32_t> rtt_samples_ GUARDED_BY(samples_mu_);
  mutable Mutex recent_mu_;
  std::vector<uint32_t> recent_rtt_ GUARDED_BY(recent_mu_);
};

}  // namespace hv::relay
