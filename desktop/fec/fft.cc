#include "desktop/fec/fft.h"

#include <vector>

#include "desktop/fec/gf16.h"

namespace hv::fec {
namespace {

// A butterfly factor; a zero factor turns the butterfly into one XOR.
struct Factor {
  bool zero;
  MulTable table;
};

Factor make_factor(uint16_t log) {
  Factor f{log == gf16::kModulus, {}};
  if (!f.zero) f.table = mul_table(log);
  return f;
}

// Every transform of this code stays below position 1024 (at most 256 parity
// and 512 data positions), so the factors there are built once.
constexpr size_t kCachedFactors = 1025;

const std::vector<Factor>& cached_factors() {
  static const std::vector<Factor> cache = [] {
    const gf16::Tables& t = gf16::tables();
    std::vector<Factor> v(kCachedFactors);
    for (size_t i = 0; i < kCachedFactors; ++i) v[i] = make_factor(t.skew[i]);
    return v;
  }();
  return cache;
}

// The factor at skew[i]; `skew` points into the shared table.
Factor factor(const uint16_t* skew, size_t i) {
  const uint16_t* base = gf16::tables().skew;
  const size_t index = static_cast<size_t>(skew - base) + i;
  if (index < kCachedFactors) return cached_factors()[index];
  return make_factor(skew[i]);
}

// The three factors of a group of two layers of butterflies that starts at
// position end - dist: pairs (0, 1) and (2, 3) at distance dist, then (0, 2).
struct GroupFactors {
  Factor f01, f02, f23;
};

GroupFactors group_factors(const uint16_t* skew, unsigned end, unsigned dist) {
  return {factor(skew, end), factor(skew, end + dist), factor(skew, end + 2 * dist)};
}

inline void fft2(const Kernels& k, uint8_t* x, uint8_t* y, const Factor& f, size_t len) {
  if (f.zero) {
    k.xor_into(y, x, len);
  } else {
    k.fft2(x, y, f.table, len);
  }
}

inline void ifft2(const Kernels& k, uint8_t* x, uint8_t* y, const Factor& f, size_t len) {
  if (f.zero) {
    k.xor_into(y, x, len);
  } else {
    k.ifft2(x, y, f.table, len);
  }
}

}  // namespace

void ifft(const Kernels& k, uint8_t* const* work, size_t len, unsigned m_truncated, unsigned m, const uint16_t* skew) {
  // Two layers at a time: pairs at distance dist, then at 2 dist.
  unsigned dist = 1, dist4 = 4;
  for (; dist4 <= m; dist = dist4, dist4 <<= 2) {
    for (unsigned r = 0; r < m_truncated; r += dist4) {
      const unsigned end = r + dist;
      const GroupFactors f = group_factors(skew, end, dist);
      for (unsigned i = r; i < end; ++i) {
        uint8_t* const* w = work + i;
        ifft2(k, w[0], w[dist], f.f01, len);
        ifft2(k, w[2 * dist], w[3 * dist], f.f23, len);
        ifft2(k, w[0], w[2 * dist], f.f02, len);
        ifft2(k, w[dist], w[3 * dist], f.f02, len);
      }
    }
  }
  if (dist < m) {  // one layer left: dist == m / 2
    const Factor f = factor(skew, dist);
    for (unsigned i = 0; i < dist; ++i) ifft2(k, work[i], work[i + dist], f, len);
  }
}

void fft(const Kernels& k, uint8_t* const* work, size_t len, unsigned m_truncated, unsigned m, const uint16_t* skew,
         const uint32_t* needed_prefix) {
  auto wanted = [&](unsigned r, unsigned width) {
    if (!needed_prefix) return true;
    const unsigned end = r + width < m ? r + width : m;
    return needed_prefix[end] != needed_prefix[r];
  };
  unsigned dist4 = m, dist = m >> 2;
  for (; dist != 0; dist4 = dist, dist >>= 2) {
    for (unsigned r = 0; r < m_truncated; r += dist4) {
      if (!wanted(r, dist4)) continue;
      const unsigned end = r + dist;
      const GroupFactors f = group_factors(skew, end, dist);
      for (unsigned i = r; i < end; ++i) {
        uint8_t* const* w = work + i;
        fft2(k, w[0], w[2 * dist], f.f02, len);
        fft2(k, w[dist], w[3 * dist], f.f02, len);
        fft2(k, w[0], w[dist], f.f01, len);
        fft2(k, w[2 * dist], w[3 * dist], f.f23, len);
      }
    }
  }
  if (dist4 == 2) {  // one layer left: neighbouring pairs
    for (unsigned r = 0; r < m_truncated; r += 2) {
      if (!wanted(r, 2)) continue;
      fft2(k, work[r], work[r + 1], factor(skew, r + 1), len);
    }
  }
}

void formal_derivative(const Kernels& k, uint8_t* const* work, size_t len, unsigned n) {
  for (unsigned i = 1; i < n; ++i) {
    const unsigned width = i & (~i + 1);
    for (unsigned j = 0; j < width; ++j) k.xor_into(work[i - width + j], work[i + j], len);
  }
}

}  // namespace hv::fec
