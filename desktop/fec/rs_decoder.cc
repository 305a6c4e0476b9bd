#include <cstring>
#include <optional>

#include "base/check.h"
#include "desktop/fec/fec.h"
#include "desktop/fec/src/fft.h"
#include "desktop/fec/src/gf16.h"
#include "desktop/fec/rs_codec.h"

namespace hv::fec {
namespace {

constexpr uint32_t kP = gf16::kModulus;

// (a + b) and (a - b) mod 65535 for a, b below it.
inline uint32_t add_mod(uint32_t a, uint32_t b) {
  const uint32_t s = a + b;
  return s >= kP ? s - kP : s;
}
inline uint32_t sub_mod(uint32_t a, uint32_t b) { return a >= b ? a - b : a + kP - b; }

// Walsh-Hadamard transform of v (size a power of two) modulo 65535.
void walsh(std::vector<uint32_t>& v) {
  for (size_t dist = 1; dist < v.size(); dist <<= 1)
    for (size_t r = 0; r < v.size(); r += 2 * dist)
      for (size_t i = r; i < r + dist; ++i) {
        const uint32_t a = v[i], b = v[i + dist];
        v[i] = add_mod(a, b);
        v[i + dist] = sub_mod(a, b);
      }
}

// For every position i < size: the log of the product of (x_i + x_e) over the
// erased positions e other than i, with x_i the field element of index i.
// In the Cantor basis x_i + x_e = x_(i ^ e), so this is an XOR convolution of
// the erasure indicator with the log table, computed through two Walsh
// transforms (the inverse scaled by 1 / size = 65536 / size mod 65535).
// Leaves the logs in ws.logs.
void locator_logs(RsWorkspace& ws, const gf16::Tables& t) {
  const size_t size = ws.erased.size();
  std::vector<uint32_t>& a = ws.walsh_a;
  std::vector<uint32_t>& b = ws.walsh_b;
  a.resize(size);
  b.resize(size);
  for (size_t i = 0; i < size; ++i) {
    a[i] = ws.erased[i];
    b[i] = i == 0 ? 0 : t.log[i];
  }
  walsh(a);
  walsh(b);
  for (size_t i = 0; i < size; ++i) a[i] = static_cast<uint32_t>((uint64_t{a[i]} * b[i]) % kP);
  walsh(a);
  const uint64_t inverse_size = gf16::kOrder / size;
  ws.logs.resize(size);
  for (size_t i = 0; i < size; ++i) ws.logs[i] = static_cast<uint16_t>((a[i] * inverse_size) % kP);
}

}  // namespace

bool rs_decode_shards(const Kernels& kernels, std::span<const uint8_t* const> data,
                      std::span<const uint8_t* const> parity, std::span<uint8_t* const> restored, size_t len,
                      RsWorkspace& ws) {
  const unsigned n = static_cast<unsigned>(data.size()), k = static_cast<unsigned>(parity.size());
  HV_CHECK(rs_params_ok(n, k, len) && restored.size() == n);
  unsigned missing = 0, present_parity = 0;
  for (const uint8_t* d : data) missing += d == nullptr;
  for (const uint8_t* p : parity) present_parity += p != nullptr;
  if (missing == 0) return true;
  if (missing > present_parity) return false;

  const gf16::Tables& t = gf16::tables();
  const unsigned m = next_pow2(k);
  const unsigned used = m + n;  // parity at [0, m), data at [m, m + n), zeros after
  const unsigned size = next_pow2(used);
  auto source = [&](unsigned i) -> const uint8_t* { return i < m ? (i < k ? parity[i] : nullptr) : data[i - m]; };

  // Erased: absent parity, the positions k..m-1 that carry no parity, absent data.
  ws.erased.assign(size, 0);
  for (unsigned i = 0; i < used; ++i) ws.erased[i] = source(i) == nullptr;
  locator_logs(ws, t);

  // Known shards are multiplied by the locator on the way in; the erased data
  // shards are the derivative's values divided by the locator's on the way out.
  ws.tables.resize(used);
  ws.scales.resize(used);
  for (unsigned i = 0; i < used; ++i) {
    if (source(i)) {
      ws.tables[i] = mul_table(ws.logs[i]);
    } else if (i >= m) {
      ws.tables[i] = mul_table(static_cast<uint16_t>((kP - ws.logs[i]) % kP));
    }
    ws.scales[i] = &ws.tables[i];
  }

  // Only the erased data positions are evaluated.
  ws.needed_prefix.resize(size + 1);
  ws.needed_prefix[0] = 0;
  for (unsigned i = 0; i < size; ++i)
    ws.needed_prefix[i + 1] = ws.needed_prefix[i] + (i >= m && i < used && ws.erased[i] ? 1 : 0);

  // Padded work shards (see kernels.h), end to end.
  uint8_t* const base = ws.bytes(size_t{size} * max_padded_strip_len(len, size));
  ws.shards.resize(size);
  ws.inputs.resize(used);
  uint8_t** const work = ws.shards.data();
  // What a strip reads and writes, asked for during the strip before.
  ws.ahead.clear();
  for (unsigned i = 0; i < used; ++i)
    if (source(i)) ws.ahead.push_back(source(i));
  for (unsigned j = 0; j < n; ++j)
    if (!data[j]) ws.ahead.push_back(restored[j]);
  for_each_strip(len, size, [&](size_t off, size_t strip_len) {
    const size_t padded = padded_len(strip_len);
    for (unsigned i = 0; i < size; ++i) work[i] = base + size_t{i} * padded;
    for (unsigned i = 0; i < used; ++i) ws.inputs[i] = source(i) ? source(i) + off : nullptr;
    ifft_from(kernels, ws.inputs.data(), ws.scales.data(), work, strip_len, used, size, t.skew);
    ShardPrefetch next(ws.ahead.data(), ws.ahead.size(), off + strip_len, next_strip_len(len, off, strip_len));
    formal_derivative(kernels, base, padded, size, &next);
    fft(kernels, work, padded, used, size, t.skew, ws.needed_prefix.data(), &next);

    for (unsigned j = 0; j < n; ++j) {
      if (data[j]) continue;
      if (padded == strip_len) {
        kernels.mul(restored[j] + off, work[m + j], ws.tables[m + j], strip_len);
      } else {
        kernels.mul(work[m + j], work[m + j], ws.tables[m + j], padded);
        unpad_shard(restored[j] + off, work[m + j], strip_len);
      }
    }
  });
  return true;
}

bool rs_decode(std::span<std::optional<Bytes>> data, std::span<const std::optional<Bytes>> parity,
               size_t shard_len) {
  if (!rs_params_ok(data.size(), parity.size(), shard_len)) return false;
  std::vector<const uint8_t*> in_data(data.size()), in_parity(parity.size());
  std::vector<uint8_t*> out(data.size(), nullptr);
  for (size_t i = 0; i < data.size(); ++i) {
    if (!data[i]) continue;
    if (data[i]->size() != shard_len) return false;
    in_data[i] = data[i]->data();
  }
  for (size_t i = 0; i < parity.size(); ++i) {
    if (!parity[i]) continue;
    if (parity[i]->size() != shard_len) return false;
    in_parity[i] = parity[i]->data();
  }
  std::vector<Bytes> restored(data.size());
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i]) continue;
    restored[i].resize(shard_len);
    out[i] = restored[i].data();
  }
  if (!rs_decode_shards(best_kernels(), in_data, in_parity, out, shard_len, thread_workspace())) return false;
  for (size_t i = 0; i < data.size(); ++i)
    if (!data[i]) data[i] = std::move(restored[i]);
  return true;
}

}  // namespace hv::fec
