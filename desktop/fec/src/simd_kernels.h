// The loops of the SIMD kernel sets, written once over a vector flavour V.
// Included once in a unit, inside the instruction-set region (at least AVX2)
// of V's kernel set (isa_region_begin.h), with <immintrin.h>, <cstring>, <utility>
// and kernels.h included before the region: the templates then take that
// instruction set, and their internal linkage keeps each unit's copy to
// itself. It includes nothing itself, so that a header missing before the
// region fails to compile rather than compiling for the region's target. V
// provides:
//   Block, Table                       64 shard bytes and a multiplier, in registers
//   Table table(const MulTable&)
//   Block load(const uint8_t*)         store(uint8_t*, const Block&)
//   Block load_tail(const uint8_t*, size_t half)
//                                      a tail of `half` symbols (half < 32), in
//                                      the first lanes, zeros in the rest
//   void store_tail(uint8_t*, const Block&, size_t half)
//   Block add(const Block&, const Block&), Block mul(const Table&, const Block&)
//
// No #pragma once: a second include would be skipped, and the second kernel
// set of a unit (two kernel sources in one unity batch) would instantiate
// these templates with the first set's instruction set, calling its own
// helpers out of line with vectors passed under another ABI.
#if defined(HV_FEC_SIMD_KERNELS_INCLUDED)
#error "simd_kernels.h is included twice in one unit: each kernel set compiles in a unit of its own"
#endif
#define HV_FEC_SIMD_KERNELS_INCLUDED 1
#if !defined(HV_ISA_REGION_OPEN)
#error "simd_kernels.h belongs inside its kernel set's instruction-set region (isa_region_begin.h)"
#endif

namespace hv::fec::detail {
namespace {

// A block as two 256-bit registers, lo[0..32) and hi[0..32), for the AVX2
// flavours; a tail goes through a block on the stack.
struct Blocks256 {
  struct Block {
    __m256i lo, hi;
  };

  static Block load(const uint8_t* p) {
    return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32))};
  }
  static void store(uint8_t* p, const Block& b) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), b.lo);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 32), b.hi);
  }
  static Block load_tail(const uint8_t* p, size_t half) {
    alignas(32) uint8_t buf[64] = {};
    std::memcpy(buf, p, half);
    std::memcpy(buf + 32, p + half, half);
    return load(buf);
  }
  static void store_tail(uint8_t* p, const Block& b, size_t half) {
    alignas(32) uint8_t buf[64];
    store(buf, b);
    std::memcpy(p, buf, half);
    std::memcpy(p + half, buf + 32, half);
  }
  static Block add(const Block& a, const Block& b) {
    return {_mm256_xor_si256(a.lo, b.lo), _mm256_xor_si256(a.hi, b.hi)};
  }
};

template <class V>
struct SimdKernels {
  using Block = typename V::Block;
  using Table = typename V::Table;

  // Runs `step` on every block of the N shards, the tail included. The
  // blocks of the loop and of the tail are separate arrays: with one array
  // GCC carries the loop's registers into the tail, copying them each round
  // and storing them twice, and spills the array to the stack.
  template <size_t N, class Step>
  static void each_block(uint8_t* const (&s)[N], size_t len, const Step& step) {
    size_t off = 0;
    for (; off + 64 <= len; off += 64) {
      Block b[N];
      for (size_t i = 0; i < N; ++i) b[i] = V::load(s[i] + off);
      step(b);
      for (size_t i = 0; i < N; ++i) V::store(s[i] + off, b[i]);
    }
    if (const size_t half = (len - off) / 2) {
      Block b[N];
      for (size_t i = 0; i < N; ++i) b[i] = V::load_tail(s[i] + off, half);
      step(b);
      for (size_t i = 0; i < N; ++i) V::store_tail(s[i] + off, b[i], half);
    }
  }

  // each_block over four shards, but the blocks are read from the len-byte
  // shards `in` and written to padded shards; kScaled: some inputs have a
  // multiplier (`one` stands in where one has none); kAllPresent: no input is
  // absent, and the loop needs no offset masks (GCC runs out of registers
  // for them and the factors' flags, and keeps them in vector registers);
  // kAdd: the results are added into the padded shards rather than stored.
  template <bool kScaled, bool kAllPresent, bool kAdd, class Step>
  static void each_block_from(uint8_t* const (&out)[4], const QuadInput& in, const MulTable& one, size_t len,
                              const Step& step) {
    alignas(64) static constexpr uint8_t kZeros[64] = {};
    // An absent input reads the same zero block at every offset: its offset
    // mask is zero. Offsets rather than pointers that advance by a step per
    // input, which GCC packs into one vector register and takes apart again
    // for every load.
    const uint8_t* src[4];
    size_t mask[4];
    Table scale[4];
    for (size_t i = 0; i < 4; ++i) {
      src[i] = in.src[i] ? in.src[i] : kZeros;
      mask[i] = in.src[i] ? ~size_t{0} : 0;
      if constexpr (kScaled) scale[i] = V::table(in.scale[i] ? *in.scale[i] : one);
    }
    size_t off = 0;
    for (; off + 64 <= len; off += 64) {
      Block b[4];
      for (size_t i = 0; i < 4; ++i) {
        b[i] = V::load(src[i] + (kAllPresent ? off : off & mask[i]));
        if constexpr (kScaled) b[i] = V::mul(scale[i], b[i]);
      }
      step(b);
      for (size_t i = 0; i < 4; ++i) put<kAdd>(out[i] + off, b[i]);
    }
    // A tail is written as a whole padded block.
    if (off < len) {
      const size_t half = (len - off) / 2;
      Block b[4];
      for (size_t i = 0; i < 4; ++i) {
        b[i] = in.src[i] ? V::load_tail(src[i] + off, half) : V::load(kZeros);
        if constexpr (kScaled) b[i] = V::mul(scale[i], b[i]);
      }
      step(b);
      for (size_t i = 0; i < 4; ++i) put<kAdd>(out[i] + off, b[i]);
    }
  }

  // A stand-in for `one` where no input is scaled.
  static const MulTable& one_unused() {
    alignas(16) static constinit MulTable unused{};
    return unused;
  }

  template <bool kAdd>
  static void put(uint8_t* p, const Block& b) {
    V::store(p, kAdd ? V::add(V::load(p), b) : b);
  }

  // A multiplier that may be zero (the butterfly is then one XOR).
  struct Factor {
    Table t;
    bool nonzero;
    explicit Factor(const MulTable* m) : t(m ? V::table(*m) : Table{}), nonzero(m != nullptr) {}
    // x ^= y * m
    void add_product(Block& x, const Block& y) const {
      if (nonzero) x = V::add(x, V::mul(t, y));
    }
  };

  struct Fft2Step {
    Factor f;
    void operator()(Block (&b)[2]) const {
      f.add_product(b[0], b[1]);
      b[1] = V::add(b[1], b[0]);
    }
  };

  struct Ifft2Step {
    Factor f;
    void operator()(Block (&b)[2]) const {
      b[1] = V::add(b[1], b[0]);
      f.add_product(b[0], b[1]);
    }
  };

  struct Fft4Step {
    Factor f01, f23, f02;
    void operator()(Block (&b)[4]) const {
      f02.add_product(b[0], b[2]);
      f02.add_product(b[1], b[3]);
      b[2] = V::add(b[2], b[0]);
      b[3] = V::add(b[3], b[1]);
      f01.add_product(b[0], b[1]);
      b[1] = V::add(b[1], b[0]);
      f23.add_product(b[2], b[3]);
      b[3] = V::add(b[3], b[2]);
    }
  };

  struct Ifft4Step {
    Factor f01, f23, f02;
    void operator()(Block (&b)[4]) const {
      b[1] = V::add(b[1], b[0]);
      f01.add_product(b[0], b[1]);
      b[3] = V::add(b[3], b[2]);
      f23.add_product(b[2], b[3]);
      b[2] = V::add(b[2], b[0]);
      f02.add_product(b[0], b[2]);
      b[3] = V::add(b[3], b[1]);
      f02.add_product(b[1], b[3]);
    }
  };

  static void xor_into(uint8_t* x, const uint8_t* y, size_t len) {
    size_t off = 0;
    for (; off + 64 <= len; off += 64) V::store(x + off, V::add(V::load(x + off), V::load(y + off)));
    if (off < len) portable_xor(x + off, y + off, len - off);
  }

  static void mul(uint8_t* x, const uint8_t* y, const MulTable& m, size_t len) {
    const Table t = V::table(m);
    size_t off = 0;
    for (; off + 64 <= len; off += 64) V::store(x + off, V::mul(t, V::load(y + off)));
    if (const size_t half = (len - off) / 2) V::store_tail(x + off, V::mul(t, V::load_tail(y + off, half)), half);
  }

  static void fft2(uint8_t* x, uint8_t* y, const MulTable& m, size_t len) {
    uint8_t* const s[2] = {x, y};
    each_block(s, len, Fft2Step{Factor(&m)});
  }

  static void ifft2(uint8_t* x, uint8_t* y, const MulTable& m, size_t len) {
    uint8_t* const s[2] = {x, y};
    each_block(s, len, Ifft2Step{Factor(&m)});
  }

  static void fft4(const Quad& q, const QuadFactors& f, size_t len) {
    uint8_t* const s[4] = {q.s0, q.s1, q.s2, q.s3};
    each_block(s, len, Fft4Step{Factor(f.f01), Factor(f.f23), Factor(f.f02)});
  }

  static void ifft4(const Quad& q, const QuadFactors& f, size_t len) {
    uint8_t* const s[4] = {q.s0, q.s1, q.s2, q.s3};
    each_block(s, len, Ifft4Step{Factor(f.f01), Factor(f.f23), Factor(f.f02)});
  }

  template <bool kAdd>
  static void ifft4_from_to(const Quad& q, const QuadInput& in, const QuadFactors& f, size_t len) {
    uint8_t* const s[4] = {q.s0, q.s1, q.s2, q.s3};
    const bool scaled = in.scale[0] || in.scale[1] || in.scale[2] || in.scale[3];
    const bool all_present = in.src[0] && in.src[1] && in.src[2] && in.src[3];
    if (scaled) {
      // Before the factors' tables are in registers: a call after them spills them.
      const MulTable& one = one_table();
      const Ifft4Step step{Factor(f.f01), Factor(f.f23), Factor(f.f02)};
      all_present ? each_block_from<true, true, kAdd>(s, in, one, len, step)
                  : each_block_from<true, false, kAdd>(s, in, one, len, step);
    } else {
      // `one` is read only for scaled inputs.
      const Ifft4Step step{Factor(f.f01), Factor(f.f23), Factor(f.f02)};
      all_present ? each_block_from<false, true, kAdd>(s, in, one_unused(), len, step)
                  : each_block_from<false, false, kAdd>(s, in, one_unused(), len, step);
    }
  }

  // The steps' sum for shard I: itself and each shard that sets one more
  // bit, read before that shard's own sum replaces it (I ascending).
  template <size_t I>
  static void derive_one(Block (&b)[16]) {
    if constexpr (!(I & 1)) b[I] = V::add(b[I], b[I | 1]);
    if constexpr (!(I & 2)) b[I] = V::add(b[I], b[I | 2]);
    if constexpr (!(I & 4)) b[I] = V::add(b[I], b[I | 4]);
    if constexpr (!(I & 8)) b[I] = V::add(b[I], b[I | 8]);
  }

  // The sixteen shards' blocks stay in registers: every index is a
  // constant (with a loop over them GCC keeps the blocks on the stack).
  // The other groups are added block by block while the sums are there,
  // so that the group is read and written once; a tail takes them after.
  static void derive16(uint8_t* base, size_t stride, size_t len, const uint8_t* const* add, size_t num_add) {
    const auto derive = [](Block(&b)[16]) {
      [&]<size_t... I>(std::index_sequence<I...>) { (derive_one<I>(b), ...); }(std::make_index_sequence<15>());
    };
    const size_t whole = num_add == 0 ? 0 : len / 64 * 64;
    for (size_t off = 0; off < whole; off += 64) {
      Block b[16];
      [&]<size_t... I>(std::index_sequence<I...>) {
        ((b[I] = V::load(base + I * stride + off)), ...);
        derive(b);
        for (size_t j = 0; j < num_add; ++j) ((b[I] = V::add(b[I], V::load(add[j] + I * stride + off))), ...);
        (V::store(base + I * stride + off, b[I]), ...);
      }(std::make_index_sequence<16>());
    }
    uint8_t* rest[16];
    for (size_t i = 0; i < 16; ++i) rest[i] = base + i * stride + whole;
    each_block(rest, len - whole, derive);
    if (num_add != 0 && whole < len)
      for (size_t j = 0; j < num_add; ++j)
        for (size_t i = 0; i < 16; ++i) xor_into(rest[i], add[j] + i * stride + whole, (len - whole) & ~size_t{1});
  }

  static Kernels make(const char* name) {
    return {name, xor_into, mul, fft2, ifft2, fft4, ifft4, ifft4_from_to<false>, ifft4_from_to<true>, derive16};
  }
};

}  // namespace
}  // namespace hv::fec::detail
