#include <algorithm>
#include <cstring>
#include <memory>

#include "base/check.h"
#include "desktop/fec/fec.h"
#include "desktop/fec/fft.h"
#include "desktop/fec/gf16.h"
#include "desktop/fec/rs_codec.h"

namespace hv::fec {

bool rs_params_ok(size_t n, size_t k, size_t len) {
  return n >= 1 && n <= kMaxDataShards && k >= 1 && k <= kMaxParityShards && len >= 2 && len <= kMaxShardSize &&
         len % 2 == 0;
}

void rs_encode_shards(const Kernels& kernels, std::span<const uint8_t* const> data, std::span<uint8_t* const> parity,
                      size_t len) {
  const unsigned n = static_cast<unsigned>(data.size()), k = static_cast<unsigned>(parity.size());
  HV_CHECK(rs_params_ok(n, k, len));
  const gf16::Tables& t = gf16::tables();
  const unsigned m = next_pow2(k);

  // work[0, m): the coefficients being summed; work[m, 2m): one chunk's transform.
  // Left uninitialised: every shard is copied or cleared before use.
  const std::unique_ptr<uint8_t[]> storage(new uint8_t[size_t{2} * m * len]);
  std::vector<uint8_t*> work(2 * m);
  for (unsigned i = 0; i < 2 * m; ++i) work[i] = storage.get() + size_t{i} * len;

  // Each chunk of m data shards sits on its own coset of positions
  // m (c + 1) .. m (c + 2); the code's polynomial is the sum of their inverse
  // transforms. Positions past the last shard hold zeros.
  for (unsigned first = 0, chunk = 0; first < n; first += m, ++chunk) {
    const unsigned count = std::min(m, n - first);
    uint8_t* const* dst = chunk == 0 ? work.data() : work.data() + m;
    for (unsigned i = 0; i < count; ++i) std::memcpy(dst[i], data[first + i], len);
    for (unsigned i = count; i < m; ++i) std::memset(dst[i], 0, len);
    ifft(kernels, dst, len, count, m, t.skew + size_t{m} * (chunk + 1));
    if (chunk != 0)
      for (unsigned i = 0; i < m; ++i) kernels.xor_into(work[i], dst[i], len);
  }

  // Parity i is the polynomial's value at position i.
  fft(kernels, work.data(), len, k, m, t.skew);
  for (unsigned i = 0; i < k; ++i) std::memcpy(parity[i], work[i], len);
}

std::vector<Bytes> rs_encode(std::span<const ByteSpan> data, size_t num_parity) {
  if (!rs_params_ok(data.size(), num_parity, data.empty() ? 0 : data[0].size())) return {};
  const size_t len = data[0].size();
  std::vector<const uint8_t*> in(data.size());
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i].size() != len) return {};
    in[i] = data[i].data();
  }
  std::vector<Bytes> parity(num_parity, Bytes(len));
  std::vector<uint8_t*> out(num_parity);
  for (size_t i = 0; i < num_parity; ++i) out[i] = parity[i].data();
  rs_encode_shards(best_kernels(), in, out, len);
  return parity;
}

}  // namespace hv::fec
