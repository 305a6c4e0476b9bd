#include <cstring>
#include <memory>
#include <optional>

#include "base/check.h"
#include "desktop/fec/fec.h"
#include "desktop/fec/fft.h"
#include "desktop/fec/gf16.h"
#include "desktop/fec/rs_codec.h"

namespace hv::fec {
namespace {

constexpr uint32_t kP = gf16::kModulus;

// Walsh-Hadamard transform of v (size a power of two) modulo 65535.
void walsh(std::vector<uint32_t>& v) {
  for (size_t dist = 1; dist < v.size(); dist <<= 1)
    for (size_t r = 0; r < v.size(); r += 2 * dist)
      for (size_t i = r; i < r + dist; ++i) {
        const uint32_t a = v[i], b = v[i + dist];
        v[i] = (a + b) % kP;
        v[i + dist] = (a + kP - b) % kP;
      }
}

// For every position i < size: the log of the product of (x_i + x_e) over the
// erased positions e other than i, with x_i the field element of index i.
// In the Cantor basis x_i + x_e = x_(i ^ e), so this is an XOR convolution of
// the erasure indicator with the log table, computed through two Walsh
// transforms (the inverse scaled by 1 / size = 65536 / size mod 65535).
std::vector<uint16_t> locator_logs(const std::vector<bool>& erased, const gf16::Tables& t) {
  const size_t size = erased.size();
  std::vector<uint32_t> a(size), b(size);
  for (size_t i = 0; i < size; ++i) {
    a[i] = erased[i] ? 1 : 0;
    b[i] = i == 0 ? 0 : t.log[i];
  }
  walsh(a);
  walsh(b);
  for (size_t i = 0; i < size; ++i) a[i] = static_cast<uint32_t>((uint64_t{a[i]} * b[i]) % kP);
  walsh(a);
  const uint64_t inverse_size = gf16::kOrder / size;
  std::vector<uint16_t> logs(size);
  for (size_t i = 0; i < size; ++i) logs[i] = static_cast<uint16_t>((a[i] * inverse_size) % kP);
  return logs;
}

}  // namespace

bool rs_decode_shards(const Kernels& kernels, std::span<const uint8_t* const> data,
                      std::span<const uint8_t* const> parity, std::span<uint8_t* const> restored, size_t len) {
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

  // Erased: absent parity, the positions k..m-1 that carry no parity, absent data.
  std::vector<bool> erased(size, false);
  for (unsigned i = 0; i < m; ++i) erased[i] = i >= k || parity[i] == nullptr;
  for (unsigned j = 0; j < n; ++j) erased[m + j] = data[j] == nullptr;
  const std::vector<uint16_t> logs = locator_logs(erased, t);

  // Left uninitialised: every shard is written or cleared below.
  const std::unique_ptr<uint8_t[]> storage(new uint8_t[size_t{size} * len]);
  std::vector<uint8_t*> work(size);
  for (unsigned i = 0; i < size; ++i) work[i] = storage.get() + size_t{i} * len;

  // Known shards times the locator; erased and padding positions are zero.
  for (unsigned i = 0; i < size; ++i) {
    const uint8_t* src = i >= used ? nullptr : i < m ? (i < k ? parity[i] : nullptr) : data[i - m];
    if (src) {
      kernels.mul(work[i], src, mul_table(logs[i]), len);
    } else {
      std::memset(work[i], 0, len);
    }
  }

  ifft(kernels, work.data(), len, used, size, t.skew);
  formal_derivative(kernels, work.data(), len, size);

  // Only the erased data positions are evaluated.
  std::vector<uint32_t> needed_prefix(size + 1, 0);
  for (unsigned i = 0; i < size; ++i)
    needed_prefix[i + 1] = needed_prefix[i] + (i >= m && i < used && erased[i] ? 1 : 0);
  fft(kernels, work.data(), len, used, size, t.skew, needed_prefix.data());

  // The derivative's value divided by the locator's gives the erased shard.
  for (unsigned j = 0; j < n; ++j) {
    if (data[j]) continue;
    const uint16_t inverse = static_cast<uint16_t>((kP - logs[m + j]) % kP);
    kernels.mul(restored[j], work[m + j], mul_table(inverse), len);
  }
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
  if (!rs_decode_shards(best_kernels(), in_data, in_parity, out, shard_len)) return false;
  for (size_t i = 0; i < data.size(); ++i)
    if (!data[i]) data[i] = std::move(restored[i]);
  return true;
}

}  // namespace hv::fec
