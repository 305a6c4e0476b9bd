// Random: the only source of randomness outside base/ and platform/. Secrets
// are drawn from SystemRandom (the operating system's generator); tests pass a
// seeded or scripted double.
#pragma once

#include <cstdint>

#include "base/bytes.h"

namespace hv {

class Random {
 public:
  virtual ~Random() = default;
  // Fills `out` with random bytes. [any]
  virtual void fill(MutableByteSpan out) = 0;

  uint32_t next_u32();
  uint64_t next_u64();
  // Uniform in [0, bound); bound > 0.
  uint64_t uniform(uint64_t bound);
};

// Cryptographically secure bytes from the operating system.
class SystemRandom final : public Random {
 public:
  void fill(MutableByteSpan out) override;
  static SystemRandom& instance();
};

}  // namespace hv
