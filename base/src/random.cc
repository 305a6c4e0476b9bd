#include "base/random.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "base/check.h"

namespace hv {
namespace {

// OpenSSL frees its state in an exit handler of its own, registered at its
// first use: objects made before that are destroyed after it, and a thread
// they end that still uses OpenSSL would find its state gone (its own per-
// thread state is then never freed). Asked for before main, OpenSSL leaves
// its state to the end of the process instead.
[[maybe_unused]] const bool g_openssl_kept_to_exit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

}  // namespace

uint32_t Random::next_u32() {
  uint8_t b[4];
  fill(b);
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

uint64_t Random::next_u64() { return uint64_t(next_u32()) << 32 | next_u32(); }

uint64_t Random::uniform(uint64_t bound) {
  HV_CHECK(bound > 0);
  // Rejection sampling keeps the result unbiased.
  const uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
  for (;;) {
    const uint64_t v = next_u64();
    if (v < limit) return v % bound;
  }
}

void SystemRandom::fill(MutableByteSpan out) {
  if (out.empty()) return;
  HV_CHECK(RAND_bytes(out.data(), static_cast<int>(out.size())) == 1);
}

SystemRandom& SystemRandom::instance() {
  static SystemRandom random;
  return random;
}

}  // namespace hv
