#include "desktop/fec/src/fft.h"

#include <cstring>
#include <vector>

#include "base/check.h"
#include "desktop/fec/src/gf16.h"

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

// The factors of one transform: factor(i) is the multiplier at skew[i], or
// null for a zero factor.
class Factors {
 public:
  explicit Factors(const uint16_t* skew) {
    const size_t at = static_cast<size_t>(skew - gf16::tables().skew);
    HV_CHECK(at < kCachedFactors);
    first_ = cached_factors().data() + at;
    left_ = kCachedFactors - at;
  }
  const MulTable* factor(size_t i) const {
    HV_CHECK(i < left_);
    const Factor& f = first_[i];
    return f.zero ? nullptr : &f.table;
  }
  // The factors of a group of two layers of butterflies that starts at
  // position end - dist: pairs (0, 1) and (2, 3) at distance dist, then (0, 2).
  QuadFactors group(unsigned end, unsigned dist) const {
    return {.f01 = factor(end), .f23 = factor(end + 2 * dist), .f02 = factor(end + dist)};
  }

 private:
  const Factor* first_;
  size_t left_;  // factors from first_ on
};

inline void fft2(const Kernels& k, uint8_t* x, uint8_t* y, const MulTable* m, size_t len) {
  if (m) {
    k.fft2(x, y, *m, len);
  } else {
    k.xor_into(y, x, len);
  }
}

inline void ifft2(const Kernels& k, uint8_t* x, uint8_t* y, const MulTable* m, size_t len) {
  if (m) {
    k.ifft2(x, y, *m, len);
  } else {
    k.xor_into(y, x, len);
  }
}

// How many shards ahead the first layers of ifft_from ask for their inputs:
// each is a short run far from the last, and the hardware prefetcher follows
// few such runs at once.
constexpr unsigned kInputsAhead = 16;

// Asks for the len bytes of the four inputs from position `at` on.
inline void prefetch_inputs(const uint8_t* const* in, unsigned at, unsigned m_truncated, size_t len) {
  for (unsigned i = at; i < at + 4 && i < m_truncated; ++i) {
    if (!in[i]) continue;
    for (size_t off = 0; off < len; off += 64) __builtin_prefetch(in[i] + off);
  }
}

inline void step(ShardPrefetch* ahead) {
  if (ahead) ahead->step();
}

inline Quad quad(uint8_t* const* w, unsigned dist) { return {w[0], w[dist], w[2 * dist], w[3 * dist]}; }

inline unsigned round_up(unsigned v, unsigned to) { return (v + to - 1) / to * to; }

// Whether shards[0, m) of len bytes lie end to end. The steps of a group
// share their factors and read shards i, i + dist, ... for consecutive i:
// over shards end to end, each of the four is one run of shards, and one
// kernel call over the runs does the group (fewer calls, longer streams).
bool end_to_end(uint8_t* const* shards, unsigned m, size_t len) {
  for (unsigned i = 1; i < m; ++i)
    if (shards[i] != shards[0] + i * len) return false;
  return true;
}

// How many of a group's steps one kernel call takes, with `left` steps of
// the group still to run: one unless the shards lie end to end, else as
// many as are left, up to `most`.
inline unsigned run_of(bool joined, unsigned left, unsigned most) {
  if (!joined) return 1;
  return left < most ? left : most;
}

// The steps of one group of two inverse layers, pairs at distance dist and
// then 2 dist, over positions [r, r + 4 dist), of which those from
// `zero_from` on hold zeros that were never written (read as absent
// inputs). With add_to, the outputs are added into those shards.
void ifft_group(const Kernels& k, uint8_t* const* work, size_t len, const Factors& factors, unsigned r,
                unsigned dist, unsigned zero_from, bool joined, uint8_t* const* add_to) {
  const unsigned end = r + dist;
  const QuadFactors f = factors.group(end, dist);
  // zero_from is a multiple of dist: the zeros are whole runs.
  const bool zeros = r + 3 * dist >= zero_from;
  for (unsigned i = r, run; i < end; i += run) {
    run = run_of(joined, end - i, dist);
    const size_t bytes = run * len;
    if (!zeros && !add_to) {
      k.ifft4(quad(work + i, dist), f, bytes);
      continue;
    }
    QuadInput q{};
    for (unsigned j = 0; j < 4; ++j) q.src[j] = i + j * dist < zero_from ? work[i + j * dist] : nullptr;
    if (add_to) {
      k.ifft4_from_add(quad(add_to + i, dist), q, f, bytes);
    } else {
      k.ifft4_from(quad(work + i, dist), q, f, bytes);
    }
  }
}

// The layers of an inverse transform from pairs at distance `dist` on, over
// work shards of which those from `zero_from` on hold zeros that were never
// written: a step reads them as absent inputs, and a group of steps with
// nothing but zeros is skipped. With add_to, the last layers add their
// outputs into those shards (see ifft_from).
void ifft_layers(const Kernels& k, uint8_t* const* work, size_t len, unsigned m_truncated, unsigned m,
                 const Factors& factors, unsigned dist, unsigned zero_from, uint8_t* const* add_to) {
  const bool joined = end_to_end(work, m, len) && (!add_to || end_to_end(add_to, m, len));
  // Two layers at a time: pairs at distance dist, then at 2 dist.
  unsigned dist4 = dist * 4;
  for (; dist4 <= m; dist = dist4, dist4 <<= 2) {
    uint8_t* const* const add = add_to && dist4 == m ? add_to : nullptr;
    for (unsigned r = 0; r < m_truncated; r += dist4) ifft_group(k, work, len, factors, r, dist, zero_from, joined, add);
    zero_from = round_up(zero_from, dist4);
  }
  if (dist < m) {  // one layer left: dist == m / 2
    for (unsigned i = zero_from; i < m; ++i) std::memset(work[i], 0, len);
    const MulTable* f = factors.factor(dist);
    for (unsigned i = 0; i < dist; ++i) ifft2(k, work[i], work[i + dist], f, len);
    if (add_to)
      for (unsigned i = 0; i < m; ++i) k.xor_into(add_to[i], work[i], len);
  }
}

// The steps of one group of two forward layers, pairs at distance 2 dist
// and then dist, over positions [r, r + 4 dist); a call over a run takes a
// step of `ahead` per shard of the run, at most `most_run` of them.
void fft_group(const Kernels& k, uint8_t* const* work, size_t len, const Factors& factors, unsigned r, unsigned dist,
               bool joined, ShardPrefetch* ahead, unsigned most_run) {
  const unsigned end = r + dist;
  const QuadFactors f = factors.group(end, dist);
  for (unsigned i = r, run; i < end; i += run) {
    run = run_of(joined, end - i, most_run);
    for (unsigned n = 0; n < run; ++n) step(ahead);
    k.fft4(quad(work + i, dist), f, run * len);
  }
}

}  // namespace

void ifft(const Kernels& k, uint8_t* const* work, size_t len, unsigned m_truncated, unsigned m, const uint16_t* skew) {
  ifft_layers(k, work, len, m_truncated, m, Factors(skew), 1, m_truncated, nullptr);
}

void ifft_from(const Kernels& k, const uint8_t* const* in, const MulTable* const* scale, uint8_t* const* work,
               size_t len, unsigned m_truncated, unsigned m, const uint16_t* skew, uint8_t* const* add_to) {
  auto input = [&](unsigned i) { return i < m_truncated ? in[i] : nullptr; };
  const size_t padded = padded_len(len);
  if (m < 4) {
    for (unsigned i = 0; i < m; ++i) {
      if (!input(i)) {
        std::memset(work[i], 0, padded);
        continue;
      }
      pad_shard(work[i], in[i], len);
      if (scale) k.mul(work[i], work[i], *scale[i], padded);
    }
    ifft(k, work, padded, m_truncated, m, skew);
    if (add_to)
      for (unsigned i = 0; i < m; ++i) k.xor_into(add_to[i], work[i], padded);
    return;
  }
  const Factors factors(skew);
  // A size of 4 has no later layers: the first adds its outputs.
  const bool add = add_to && m == 4;
  // Past a size of 16 (where the second group of layers adds), each 16
  // shards take the second group as soon as the first is done, while they
  // are still in the level-1 cache: a pass over the strip less.
  const bool second_too = m > 16;
  const bool joined = second_too && end_to_end(work, m, padded);
  const unsigned zero_from = round_up(m_truncated, 4);
  for (unsigned r = 0; r < m_truncated; r += 4) {
    prefetch_inputs(in, r + kInputsAhead, m_truncated, len);
    QuadInput q{};
    for (unsigned i = 0; i < 4; ++i) {
      q.src[i] = input(r + i);
      q.scale[i] = q.src[i] && scale ? scale[r + i] : nullptr;
    }
    if (add) {
      k.ifft4_from_add(quad(add_to + r, 1), q, factors.group(r + 1, 1), len);
    } else {
      k.ifft4_from(quad(work + r, 1), q, factors.group(r + 1, 1), len);
    }
    if (second_too && (r % 16 == 12 || r + 4 >= m_truncated))
      ifft_group(k, work, padded, factors, r - r % 16, 4, zero_from, joined, nullptr);
  }
  if (add) return;
  if (second_too) {
    ifft_layers(k, work, padded, m_truncated, m, factors, 16, round_up(m_truncated, 16), add_to);
  } else {
    ifft_layers(k, work, padded, m_truncated, m, factors, 4, zero_from, add_to);
  }
}

void fft(const Kernels& k, uint8_t* const* work, size_t len, unsigned m_truncated, unsigned m, const uint16_t* skew,
         const uint32_t* needed_prefix, ShardPrefetch* ahead) {
  const Factors factors(skew);
  auto wanted = [&](unsigned r, unsigned width) {
    if (!needed_prefix) return true;
    const unsigned end = r + width < m ? r + width : m;
    return needed_prefix[end] != needed_prefix[r];
  };
  const bool joined = end_to_end(work, m, len);
  // A call over a run takes a step of `ahead` per shard of the run, at once:
  // short runs keep those requests from coming in bursts that fill the
  // queue of misses.
  constexpr unsigned kMostRun = 8;
  unsigned dist4 = m, dist = m >> 2;
  for (; dist != 0; dist4 = dist, dist >>= 2) {
    if (dist == 4) {
      // The last two groups of layers, 16 shards at a time: the second runs
      // while the first left them in the level-1 cache.
      for (unsigned r = 0; r < m_truncated; r += 16) {
        if (!wanted(r, 16)) continue;
        fft_group(k, work, len, factors, r, 4, joined, ahead, ahead ? kMostRun : 4);
        for (unsigned r1 = r; r1 < r + 16 && r1 < m_truncated; r1 += 4)
          if (wanted(r1, 4)) fft_group(k, work, len, factors, r1, 1, joined, ahead, 1);
      }
      dist4 = 4;
      break;
    }
    for (unsigned r = 0; r < m_truncated; r += dist4)
      if (wanted(r, dist4)) fft_group(k, work, len, factors, r, dist, joined, ahead, ahead ? kMostRun : dist);
  }
  if (dist4 == 2) {  // one layer left: neighbouring pairs
    for (unsigned r = 0; r < m_truncated; r += 2) {
      if (!wanted(r, 2)) continue;
      step(ahead);
      fft2(k, work[r], work[r + 1], factors.factor(r + 1), len);
    }
  }
}

void formal_derivative(const Kernels& k, uint8_t* base, size_t stride, unsigned n, ShardPrefetch* ahead) {
  if (n < 16) {
    // Shards [i - w, i) and [i, i + w) are each one run of w * stride bytes.
    for (unsigned i = 1; i < n; ++i) {
      const unsigned width = i & (~i + 1);
      step(ahead);
      k.xor_into(base + (i - width) * stride, base + size_t{i} * stride, width * stride);
    }
    return;
  }
  // The same sums as those steps, shard i taking each shard i + b it lacks
  // (b a power of two), in one pass over the groups of 16 shards in
  // ascending order: a group's sums within it, then the whole groups above
  // it whose index sets one more bit, before those change. The group stays
  // in the level-1 cache while the others stream past.
  const size_t group = size_t{16} * stride;
  const unsigned groups = n / 16;
  // As many steps as the XORs the pass stands for, spread over the groups.
  const unsigned steps = (n - 1) / groups;
  for (unsigned g = 0; g < groups; ++g) {
    uint8_t* const at = base + g * group;
    for (unsigned i = 0; i < steps; ++i) step(ahead);
    const uint8_t* above[32];  // one a bit of the group's index
    size_t num_above = 0;
    for (unsigned bit = 1; bit < groups; bit <<= 1)
      if (!(g & bit)) above[num_above++] = base + (g | bit) * group;
    k.derive16(at, stride, stride, above, num_above);
  }
}

}  // namespace hv::fec
