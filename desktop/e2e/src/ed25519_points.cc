/*
 * Judges 32-byte Ed25519 encodings by OpenSSL big-number arithmetic modulo p.
 * ed25519_point_decodes solves the curve equation for x and refuses a y of p or more, while
 * ed25519_small_order reduces such a y and looks it up in a list of five values. Neither calls the
 * other, so a caller that needs both answers asks both. The field constants and the list are
 * computed once, on first use, and only read afterwards.
 */
#include "desktop/e2e/src/ed25519_points.h"

#include <openssl/bn.h>
#include <openssl/err.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "base/check.h"

namespace hv::e2e {
namespace {

using Encoding = std::array<uint8_t, 32>;

struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using Ctx = std::unique_ptr<BN_CTX, CtxFree>;

Bn bn() { return Bn(BN_new()); }

// p = 2^255 - 19 and d = -121665 / 121666 mod p.
struct Field {
  Bn p = bn(), d = bn();
  Field() {
    Ctx ctx(BN_CTX_new());
    Bn num = bn(), den = bn();
    HV_CHECK(ctx && p && d && num && den);
    HV_CHECK(BN_set_bit(p.get(), 255) && BN_sub_word(p.get(), 19));
    HV_CHECK(BN_set_word(num.get(), 121665) && BN_set_word(den.get(), 121666));
    HV_CHECK(BN_sub(num.get(), p.get(), num.get()));
    HV_CHECK(BN_mod_inverse(den.get(), den.get(), p.get(), ctx.get()));
    HV_CHECK(BN_mod_mul(d.get(), num.get(), den.get(), p.get(), ctx.get()));
  }
};

const Field& field() {
  static const Field f;
  return f;
}

// The little-endian y with the sign bit cleared.
Bn y_of(const uint8_t encoded[32]) {
  uint8_t le[32];
  std::copy(encoded, encoded + 32, le);
  // Clearing bit 255 still leaves values up to 2^255 - 1, so the result can be p or more and the
  // caller has to compare it.
  le[31] &= 0x7F;
  return Bn(BN_lebin2bn(le, 32, nullptr));
}

// BN_mod_sqrt checks its result, so a non-square gives nothing; the error it
// queues is dropped.
bool is_square_root(BIGNUM* out, const BIGNUM* a, BN_CTX* ctx) {
  // The mark limits the pop to errors queued by this call; older entries on the thread's queue
  // stay.
  ERR_set_mark();
  const bool ok = BN_mod_sqrt(out, a, field().p.get(), ctx) != nullptr;
  ERR_pop_to_mark();
  return ok;
}

Encoding encode(const BIGNUM* v) {
  Encoding out{};
  HV_CHECK(BN_bn2lebinpad(v, out.data(), 32) == 32);
  return out;
}

// The y values (sign bits cleared) of the eight points of small order. A
// point of order 8 doubles to (±sqrt(-1), 0), so x^2 = -y^2 and, on the
// curve, d y^4 + 2 y^2 - 1 = 0: y^2 = (-1 ± sqrt(1 + d)) / d.
std::vector<Encoding> small_order_ys() {
  const Field& f = field();
  Ctx ctx(BN_CTX_new());
  Bn one = bn(), minus_one = bn(), s = bn(), inv_d = bn(), y2 = bn(), y = bn(), x2 = bn(), x = bn(),
     tmp = bn();
  HV_CHECK(ctx && one && minus_one && s && inv_d && y2 && y && x2 && x && tmp);
  HV_CHECK(BN_one(one.get()) && BN_sub(minus_one.get(), f.p.get(), one.get()));
  // y = 1 is the neutral point, y = p - 1 the point of order 2, and the 0 added next is shared by
  // the two points of order 4.
  std::vector<Encoding> out = {encode(BN_value_one()), encode(minus_one.get())};
  BN_zero(tmp.get());
  out.push_back(encode(tmp.get()));
  HV_CHECK(BN_mod_add(tmp.get(), one.get(), f.d.get(), f.p.get(), ctx.get()));
  HV_CHECK(BN_mod_sqrt(s.get(), tmp.get(), f.p.get(), ctx.get()));
  HV_CHECK(BN_mod_inverse(inv_d.get(), f.d.get(), f.p.get(), ctx.get()));
  for (int sign : {1, -1}) {
    if (sign > 0) {
      HV_CHECK(BN_mod_add(tmp.get(), minus_one.get(), s.get(), f.p.get(), ctx.get()));
    } else {
      HV_CHECK(BN_mod_sub(tmp.get(), minus_one.get(), s.get(), f.p.get(), ctx.get()));
    }
    HV_CHECK(BN_mod_mul(y2.get(), tmp.get(), inv_d.get(), f.p.get(), ctx.get()));
    HV_CHECK(BN_mod_sub(x2.get(), f.p.get(), y2.get(), f.p.get(), ctx.get()));
    // The two candidates multiply to -1/d, which is not a square while -1 is, so exactly one of
    // them passes both tests and the other is skipped.
    if (!is_square_root(y.get(), y2.get(), ctx.get()) || !is_square_root(x.get(), x2.get(), ctx.get())) {
      continue;
    }
    out.push_back(encode(y.get()));
    HV_CHECK(BN_sub(tmp.get(), f.p.get(), y.get()));
    out.push_back(encode(tmp.get()));
  }
  HV_CHECK(out.size() == 5);
  return out;
}

}  // namespace

bool ed25519_point_decodes(const uint8_t encoded[32]) {
  const Field& f = field();
  Ctx ctx(BN_CTX_new());
  Bn y = y_of(encoded), y2 = bn(), u = bn(), v = bn(), x2 = bn(), x = bn();
  HV_CHECK(ctx && y && y2 && u && v && x2 && x);
  if (BN_cmp(y.get(), f.p.get()) >= 0) return false;
  HV_CHECK(BN_mod_sqr(y2.get(), y.get(), f.p.get(), ctx.get()));
  // x^2 = (y^2 - 1) / (d y^2 + 1), from -x^2 + y^2 = 1 + d x^2 y^2.
  HV_CHECK(BN_mod_sub(u.get(), y2.get(), BN_value_one(), f.p.get(), ctx.get()));
  HV_CHECK(BN_mod_mul(v.get(), f.d.get(), y2.get(), f.p.get(), ctx.get()));
  HV_CHECK(BN_mod_add(v.get(), v.get(), BN_value_one(), f.p.get(), ctx.get()));
  if (!BN_mod_inverse(v.get(), v.get(), f.p.get(), ctx.get())) return false;
  HV_CHECK(BN_mod_mul(x2.get(), u.get(), v.get(), f.p.get(), ctx.get()));
  if (!is_square_root(x.get(), x2.get(), ctx.get())) return false;
  const bool sign = (encoded[31] & 0x80) != 0;
  // x = 0 has no distinct negative, so y = 1 with the sign bit set (01 00 .. 00 80) is refused.
  // Other roots come in pairs, one for each sign.
  return !(BN_is_zero(x.get()) && sign);
}

bool ed25519_small_order(const uint8_t encoded[32]) {
  static const std::vector<Encoding> kYs = small_order_ys();
  Encoding y{};
  std::copy(encoded, encoded + 32, y.begin());
  y[31] &= 0x7F;
  // A y of p = 2^255 - 19 or more (bytes ed..ef ff .. ff 7f) stands for y - p.
  const bool reduced = y[31] == 0x7F && y[0] >= 0xED &&
                       std::all_of(y.begin() + 1, y.begin() + 31, [](uint8_t b) { return b == 0xFF; });
  if (reduced) {
    // Just 19 values reach here, so the low byte gives 0 to 18: ee ff .. ff 7f becomes 1, the
    // neutral point's y.
    const uint8_t low = static_cast<uint8_t>(y[0] - 0xED);
    y.fill(0);
    y[0] = low;
  }
  // The sign bit can be ignored because a point and its negative have the same order.
  return std::find(kYs.begin(), kYs.end(), y) != kYs.end();
}

}  // namespace hv::e2e
