#include "desktop/fec/rs_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "desktop/fec/fec.h"
#include "desktop/fec/src/fft.h"
#include "desktop/fec/src/gf16.h"
#include "desktop/fec/src/kernels.h"
#include "desktop/fec/tests/codec_fixture.h"
#include "testing/alloc/no_alloc.h"

namespace hv::fec {
namespace {

using testing::Code;
using testing::CodeBuffers;
using testing::digest;
using testing::make_shards;
using testing::spans;

std::string hex(ByteSpan b) {
  static const char* kDigits = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s += kDigits[c >> 4];
    s += kDigits[c & 15];
  }
  return s;
}

TEST(Gf16Test, TablesFormAField) {
  const gf16::Tables& t = gf16::tables();
  for (uint32_t x = 1; x < gf16::kOrder; ++x) {
    ASSERT_EQ(t.exp[t.log[x]], x);
    ASSERT_EQ(gf16::mul(t, static_cast<uint16_t>(x), t.exp[gf16::kModulus - t.log[x]]), 1) << x;
  }
  // Products distribute over addition (XOR) and commute: catches a table
  // built in a basis other than the one the logs assume.
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    const uint16_t a = rng(), b = rng(), c = rng();
    ASSERT_EQ(gf16::mul(t, a ^ b, c), gf16::mul(t, a, c) ^ gf16::mul(t, b, c));
    ASSERT_EQ(gf16::mul(t, a, b), gf16::mul(t, b, a));
    ASSERT_EQ(gf16::mul(t, gf16::mul(t, a, b), c), gf16::mul(t, a, gf16::mul(t, b, c)));
  }
}

// The shard layout: symbol j of a 64-byte block is (byte j) | (byte 32 + j) << 8;
// a tail of T bytes holds T/2 symbols as T/2 low bytes, then T/2 high bytes.
TEST(KernelsTest, PortableMultipliesEverySymbolInTheShardLayout) {
  const gf16::Tables& t = gf16::tables();
  std::mt19937 rng(3);
  for (size_t blocks : {2, 9}) {  // below and above the length where the portable kernel changes tables
    const size_t tail = 10, len = blocks * 64 + tail;
    Bytes y(len), x(len);
    for (auto& b : y) b = static_cast<uint8_t>(rng());
    const uint16_t m = 0x1234;
    portable_kernels().mul(x.data(), y.data(), mul_table(t.log[m]), len);
    auto check = [&](size_t lo, size_t hi) {
      const uint16_t v = static_cast<uint16_t>(y[lo] | y[hi] << 8);
      EXPECT_EQ(x[lo] | x[hi] << 8, gf16::mul(t, v, m)) << "len " << len << " byte " << lo;
    };
    for (size_t b = 0; b < blocks; ++b)
      for (size_t j = 0; j < 32; ++j) check(b * 64 + j, b * 64 + 32 + j);
    for (size_t j = 0; j < tail / 2; ++j) check(blocks * 64 + j, blocks * 64 + tail / 2 + j);
  }
}

// What each kernel makes of four shards (of 16 for derive16, made from the four).
struct KernelResults {
  Bytes mul, fft_x, fft_y, ifft_x, ifft_y, xor_x;
  std::vector<Bytes> fft4, ifft4, ifft4_from, ifft4_from_add, ifft4_in_place;
  Bytes derive16, derive16_add;
  bool operator==(const KernelResults&) const = default;
};

Quad quad_of(std::vector<Bytes>& s) { return {s[0].data(), s[1].data(), s[2].data(), s[3].data()}; }

KernelResults run_kernels(const Kernels& k, const std::vector<Bytes>& s, const MulTable& m, const QuadFactors& f) {
  const size_t len = s[0].size(), padded = padded_len(len);
  KernelResults r{Bytes(len), s[0], s[1], s[0], s[1], s[0], s, s, std::vector<Bytes>(4, Bytes(padded, 0xAB))};
  k.mul(r.mul.data(), s[1].data(), m, len);
  k.fft2(r.fft_x.data(), r.fft_y.data(), m, len);
  k.ifft2(r.ifft_x.data(), r.ifft_y.data(), m, len);
  k.xor_into(r.xor_x.data(), s[1].data(), len);
  k.fft4(quad_of(r.fft4), f, len);
  k.ifft4(quad_of(r.ifft4), f, len);
  // Inputs scaled, as they are, and absent (zeros), into padded shards.
  const QuadInput in{{s[1].data(), s[2].data(), nullptr, s[0].data()}, {&m, nullptr, nullptr, f.f02}};
  k.ifft4_from(quad_of(r.ifft4_from), in, f, len);
  // The same added into padded shards that hold other bytes.
  for (size_t i = 0; i < 4; ++i) {
    Bytes& acc = r.ifft4_from_add.emplace_back(padded);
    for (size_t j = 0; j < padded; ++j) acc[j] = static_cast<uint8_t>(s[i][j % len] * 3 + j);
  }
  k.ifft4_from_add(quad_of(r.ifft4_from_add), in, f, len);
  // A later layer: padded shards read in place, the last one absent.
  r.ifft4_in_place = r.ifft4_from;
  const QuadInput own{{r.ifft4_in_place[0].data(), r.ifft4_in_place[1].data(), r.ifft4_in_place[2].data(), nullptr},
                      {}};
  k.ifft4_from(quad_of(r.ifft4_in_place), own, f, padded);
  // Sixteen shards a stride apart that is longer than their length, and
  // then the same with two other groups of sixteen added.
  const size_t stride = len + 5;
  r.derive16.resize(16 * stride);
  for (size_t i = 0; i < r.derive16.size(); ++i) r.derive16[i] = static_cast<uint8_t>(s[i % 4][i % len] ^ (i >> 3));
  k.derive16(r.derive16.data(), stride, len, nullptr, 0);
  r.derive16_add.resize(3 * 16 * stride);
  for (size_t i = 0; i < r.derive16_add.size(); ++i)
    r.derive16_add[i] = static_cast<uint8_t>(s[i % 3][i % len] * 7 ^ (i >> 2));
  const uint8_t* const others[] = {r.derive16_add.data() + 16 * stride, r.derive16_add.data() + 32 * stride};
  k.derive16(r.derive16_add.data(), stride, len, others, 2);
  return r;
}

// The derivative against its definition: shard i plus each shard i + b for
// the powers of two b that i lacks, all as they were before. Sizes on both
// sides of the one-pass form (16 shards and up), strides with and without a
// tail; catches a sum that reads a shard after it changed.
TEST(FormalDerivativeTest, EveryShardAddsTheShardsThatSetOneMoreBit) {
  std::mt19937 rng(5);
  for (unsigned n : {2u, 8u, 16u, 32u, 128u, 1024u}) {
    for (size_t stride : {64, 130}) {
      Bytes in(n * stride);
      for (auto& c : in) c = static_cast<uint8_t>(rng());
      Bytes want = in;
      for (size_t i = 0; i < n; ++i)
        for (size_t b = 1; b < n; b <<= 1)
          if (!(i & b))
            for (size_t j = 0; j < stride; ++j) want[i * stride + j] ^= in[(i | b) * stride + j];
      for (const Kernels* k : available_kernels()) {
        Bytes got = in;
        formal_derivative(*k, got.data(), stride, n);
        EXPECT_TRUE(got == want) << k->name << " n " << n << " stride " << stride;
      }
    }
  }
}

// Lengths around every edge of the block layout (odd ones included: the last
// byte is left alone), multipliers at the ends of the log range, and the
// radix-4 steps with each factor zero in turn.
TEST(KernelsTest, EveryKernelSetMatchesThePortableOne) {
  const auto all = available_kernels();
  ASSERT_GE(all.size(), 1u);
  std::mt19937 rng(11);
  const MulTable tables[] = {mul_table(0), mul_table(1), mul_table(12345), mul_table(65534)};
  for (size_t len : {1, 2, 16, 30, 32, 62, 63, 64, 65, 66, 96, 126, 127, 1100, 1101, 1152, 8194}) {
    std::vector<Bytes> shards(4, Bytes(len));
    for (Bytes& b : shards)
      for (auto& c : b) c = static_cast<uint8_t>(rng());
    for (size_t t = 0; t < std::size(tables); ++t) {
      const MulTable& m = tables[t];
      const MulTable& other = tables[(t + 1) % std::size(tables)];
      const QuadFactors factors[] = {{&m, &other, &tables[2]}, {nullptr, &m, &other}, {&m, nullptr, &other},
                                     {&m, &other, nullptr}, {nullptr, nullptr, nullptr}};
      for (const QuadFactors& f : factors) {
        const KernelResults want = run_kernels(portable_kernels(), shards, m, f);
        for (const Kernels* k : all)
          EXPECT_TRUE(run_kernels(*k, shards, m, f) == want) << k->name << " len " << len << " table " << t;
      }
    }
  }
}

// Parity pinned as this code produces it; any change breaks parity exchanged
// with other programs. Shard bytes come from make_shard (seed 0).
TEST(RsEncodeTest, GoldenParity) {
  const struct {
    size_t n, k, len;
    const char* first16[3];  // the first 16 bytes of parity shards 0..2
    const char* last8[3];    // their last 8 bytes
    uint64_t digest;         // of all parity shards
  } kCases[] = {
      {2, 1, 64, {"1f2d23252765637d6f1d23252725e3ed"}, {"2f3d23256765636d"}, 0xe26ecec1174b19c3ull},
      {5, 3, 64,
       {"24f9a9692982da4ebab0e6d383cb366c", "6912174afff2c4bb383999c751b3e020", "f94978ae193f3b066ccbd9792c802156"},
       {"05530b22e0330420", "3540025a6f2e1a3f", "01743c4a2a5a7a4a"}, 0x15a31a9d67c1dde0ull},
      // 66 bytes: one whole block (as with 64) and a tail of one symbol.
      {5, 3, 66,
       {"24f9a9692982da4ebab0e6d383cb366c", "6912174afff2c4bb383999c751b3e020", "f94978ae193f3b066ccbd9792c802156"},
       {"0b22e03304204123", "025a6f2e1a3f69d3", "3c4a2a5a7a4aba29"}, 0x03da4f291ed16b8dull},
      {3, 2, 2, {"8e15", "aa7a"}, {"8e15", "aa7a"}, 0xbf3cc1c863fc473aull},
      // More parity than data.
      {1, 3, 64,
       {"e4dbbde6d1b8673c0bc6a09fccf35768", "cf44406e7391547a67cfcb40f8731b90", "02f70fbd20a24bf9649a62974db81ce9"},
       {"bc737b7ce6e12a2d", "de282d2f94966a68", "298f848cf1f95e56"}, 0xe7a75a3a50466db9ull},
      {37, 10, 1100,
       {"3ac454f8b11b72ab0a5b78595ff2b2dc", "384dca4a391e7f54c5ad1f9409eae8e9", "d7c6047e38cf6fc1cab4e7120fe3f369"},
       {"3a6d5a15028e6d9a", "74b3f4fcd07a5ca0", "02b4be1ea3001938"}, 0xddfafad4e9eb40d6ull},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << "n " << c.n << " k " << c.k << " len " << c.len);
    const auto data = make_shards(c.n, c.len);
    const auto parity = rs_encode(spans(data), c.k);
    ASSERT_EQ(parity.size(), c.k);
    for (size_t i = 0; i < std::min<size_t>(c.k, 3); ++i) {
      const ByteSpan p = parity[i];
      EXPECT_EQ(hex(p.first(std::min<size_t>(16, c.len))), c.first16[i]);
      EXPECT_EQ(hex(p.last(std::min<size_t>(8, c.len))), c.last8[i]);
    }
    EXPECT_EQ(digest(parity), c.digest);
  }
  // Codes whose work area runs over several strips, with and without a tail
  // (shard bytes from make_shard, seed 3).
  const struct {
    size_t n, k, len;
    uint64_t digest;
  } kLarge[] = {
      {9, 3, 62, 0xd97aa8f4825ea96cull},
      {37, 4, 1152, 0xf57edc78419e983bull},
      {200, 100, 4098, 0x8b637bee0f857db3ull},
      {512, 256, 8194, 0xed6375ed146dd25bull},
  };
  for (const auto& c : kLarge) {
    SCOPED_TRACE(::testing::Message() << "n " << c.n << " k " << c.k << " len " << c.len);
    EXPECT_EQ(digest(rs_encode(spans(make_shards(c.n, c.len, 3)), c.k)), c.digest);
  }
}

// Parity of larger codes pinned as digests: chunks of 4 and 16 parity
// positions, sizes 32 and 256 (a last single layer, and strips), with and
// without a tail.
TEST(RsEncodeTest, GoldenParityOfLargerCodes) {
  const struct {
    Code code;
    uint64_t digest;  // of all parity shards
  } kCases[] = {
      {{37, 4, 1152}, 0x74766ceb7e6d7cb3ull},  {{37, 10, 1152}, 0xa6682ee1c23ff695ull},
      {{40, 20, 640}, 0xf788d24270bc2978ull},  {{100, 60, 64}, 0xc2b373fae7a253bbull},
      {{300, 200, 258}, 0xd991cef1f7f7a0b9ull}, {{512, 256, 8192}, 0xc733d298af000783ull},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << "n " << c.code.n << " k " << c.code.k << " len " << c.code.len);
    const auto parity = rs_encode(spans(make_shards(c.code.n, c.code.len)), c.code.k);
    EXPECT_EQ(digest(parity), c.digest);
  }
}

// With one parity shard the code is the XOR of the data; with one data shard
// and one parity shard it is a copy.
TEST(RsEncodeTest, SingleParityIsTheXorOfTheData) {
  for (size_t n : {1, 2, 7, 512}) {
    const auto data = make_shards(n, 130, 5);
    Bytes want(130, 0);
    for (const Bytes& d : data)
      for (size_t j = 0; j < want.size(); ++j) want[j] ^= d[j];
    const auto parity = rs_encode(spans(data), 1);
    ASSERT_EQ(parity.size(), 1u);
    EXPECT_EQ(parity[0], want) << n;
  }
}

TEST(RsEncodeTest, RefusesParametersOutsideTheCode) {
  const auto three = make_shards(3, 64);
  const auto many = make_shards(kMaxDataShards + 1, 2);
  const auto odd = make_shards(2, 63);
  const auto big = make_shards(2, kMaxShardSize + 2);
  std::vector<Bytes> uneven = make_shards(3, 64);
  uneven[1].resize(62);
  const std::vector<Bytes> empty_shards = make_shards(2, 0), none;
  const struct {
    const char* name;
    const std::vector<Bytes>& data;
    size_t k;
  } kCases[] = {
      {"no data", none, 1},  {"no parity", three, 0},        {"257 parity", three, kMaxParityShards + 1},
      {"513 data", many, 1}, {"odd size", odd, 1},         {"8,196 bytes", big, 1},
      {"unequal", uneven, 2}, {"empty shards", empty_shards, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(rs_encode(spans(c.data), c.k).empty());
  }
  EXPECT_EQ(rs_encode(spans(make_shards(kMaxDataShards, 2)), kMaxParityShards).size(), kMaxParityShards);
}

// Erases the shards whose bit is set in `mask` (data first, then parity),
// decodes and checks the outcome: success exactly when at least n shards are left.
void check_pattern(const Kernels& kernels, const Code& c, const std::vector<Bytes>& data,
                   const std::vector<Bytes>& parity, const std::vector<bool>& erased) {
  std::vector<const uint8_t*> d(c.n), p(c.k);
  std::vector<Bytes> restored(c.n, Bytes(c.len, 0xEE));
  std::vector<uint8_t*> out(c.n);
  size_t present = 0, missing = 0;
  for (size_t i = 0; i < c.n; ++i) {
    d[i] = erased[i] ? nullptr : data[i].data();
    out[i] = restored[i].data();
    missing += erased[i];
  }
  for (size_t i = 0; i < c.k; ++i) {
    p[i] = erased[c.n + i] ? nullptr : parity[i].data();
    present += !erased[c.n + i];
  }
  present += c.n - missing;
  const bool ok = rs_decode_shards(kernels, d, p, out, c.len, thread_workspace());
  ASSERT_EQ(ok, present >= c.n);
  if (!ok) return;
  for (size_t i = 0; i < c.n; ++i)
    if (erased[i]) {
      ASSERT_EQ(restored[i], data[i]) << "data shard " << i;
    }
}

TEST(RsDecodeTest, RecoversEveryErasurePatternOfSmallCodes) {
  const Code kCodes[] = {{1, 1, 64}, {1, 2, 2},  {1, 4, 64},  {2, 1, 66}, {2, 2, 64}, {3, 2, 128},
                         {4, 4, 70}, {5, 3, 64}, {3, 5, 130}, {7, 4, 64}, {6, 6, 2},  {9, 3, 64}};
  for (const Code& c : kCodes) {
    SCOPED_TRACE(::testing::Message() << "n " << c.n << " k " << c.k << " len " << c.len);
    const auto data = make_shards(c.n, c.len, 2);
    const auto parity = rs_encode(spans(data), c.k);
    ASSERT_EQ(parity.size(), c.k);
    const size_t total = c.n + c.k;
    for (uint32_t mask = 0; mask < (1u << total); ++mask) {
      std::vector<bool> erased(total);
      for (size_t i = 0; i < total; ++i) erased[i] = mask >> i & 1;
      check_pattern(best_kernels(), c, data, parity, erased);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST(RsDecodeTest, RecoversRandomPatternsOfLargeCodes) {
  const struct {
    Code code;
    int patterns;
  } kCases[] = {{{37, 10, 1100}, 20}, {{100, 60, 64}, 10}, {{300, 200, 258}, 4}, {{512, 256, 8194}, 2},
                {{512, 1, 64}, 3},    {{40, 256, 64}, 3}};
  std::mt19937 rng(99);
  for (const auto& [c, patterns] : kCases) {
    SCOPED_TRACE(::testing::Message() << "n " << c.n << " k " << c.k << " len " << c.len);
    const auto data = make_shards(c.n, c.len, 4);
    const auto parity = rs_encode(spans(data), c.k);
    ASSERT_EQ(parity.size(), c.k);
    for (int t = 0; t < patterns; ++t) {
      // Exactly k of the n + k shards lost (the most the code repairs), and
      // one more on odd rounds, which must fail whenever data is missing.
      std::vector<size_t> order(c.n + c.k);
      for (size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::shuffle(order.begin(), order.end(), rng);
      std::vector<bool> erased(order.size());
      const size_t lost = std::min(order.size(), c.k + (t % 2));
      for (size_t i = 0; i < lost; ++i) erased[order[i]] = true;
      check_pattern(best_kernels(), c, data, parity, erased);
    }
  }
}

TEST(RsCodecTest, EveryKernelSetGivesTheSameParityAndRecovery) {
  // The last two run over several strips, the last strip with a tail.
  const Code kCodes[] = {{37, 10, 1100}, {300, 100, 130}, {3, 5, 8194}, {200, 100, 4098}, {40, 200, 2050}};
  for (const Code& c : kCodes) {
    const auto data = make_shards(c.n, c.len, 6);
    std::vector<const uint8_t*> in(c.n);
    for (size_t i = 0; i < c.n; ++i) in[i] = data[i].data();
    std::vector<Bytes> want(c.k, Bytes(c.len));
    {
      std::vector<uint8_t*> out(c.k);
      for (size_t i = 0; i < c.k; ++i) out[i] = want[i].data();
      rs_encode_shards(portable_kernels(), in, out, c.len, thread_workspace());
    }
    for (const Kernels* k : available_kernels()) {
      SCOPED_TRACE(::testing::Message() << k->name << " n " << c.n << " k " << c.k);
      std::vector<Bytes> got(c.k, Bytes(c.len));
      std::vector<uint8_t*> out(c.k);
      for (size_t i = 0; i < c.k; ++i) out[i] = got[i].data();
      rs_encode_shards(*k, in, out, c.len, thread_workspace());
      EXPECT_EQ(got, want);
      std::vector<bool> erased(c.n + c.k, false);
      for (size_t i = 0; i < std::min(c.n, c.k); ++i) erased[i] = true;  // the first data shards
      check_pattern(*k, c, data, want, erased);
    }
  }
}

TEST(RsCodecTest, KeptWorkAreaAllocatesNothingOnceWarm) {
  CodeBuffers large({512, 256, 8194}), small({37, 10, 1100});
  RsWorkspace ws;
  large.encode(ws);
  ASSERT_TRUE(large.decode(ws));
  {
    hv::testing::NoAllocScope scope;
    large.encode(ws);
    EXPECT_TRUE(large.decode(ws));
    small.encode(ws);
    EXPECT_TRUE(small.decode(ws));
    EXPECT_EQ(scope.count(), 0u);
  }
  EXPECT_EQ(small.restored[0], small.data[0]);
  EXPECT_EQ(large.restored[255], large.data[255]);
}

TEST(RsDecodeTest, RefusesBadSlotsAndLeavesDataAlone) {
  const auto data = make_shards(4, 64);
  const auto parity = rs_encode(spans(data), 2);
  auto slots = [&] {
    std::vector<std::optional<Bytes>> d(data.begin(), data.end());
    d[1].reset();
    return d;
  };
  std::vector<std::optional<Bytes>> p(parity.begin(), parity.end());

  auto d = slots();
  EXPECT_FALSE(rs_decode(d, p, 66)) << "shard size other than the slots'";
  EXPECT_FALSE(d[1]);
  d = slots();
  d[0]->pop_back();
  d[0]->pop_back();
  EXPECT_FALSE(rs_decode(d, p, 64)) << "one short data slot";
  d = slots();
  d[0].reset();
  d[2].reset();
  d[3].reset();
  EXPECT_FALSE(rs_decode(d, p, 64)) << "three lost, two parity";
  EXPECT_FALSE(d[1]);
  d = slots();
  ASSERT_TRUE(rs_decode(d, p, 64));
  EXPECT_EQ(*d[1], data[1]);
}

}  // namespace
}  // namespace hv::fec
