#include <algorithm>
#include <cstring>

#include "base/check.h"
#include "desktop/fec/fec.h"
#include "desktop/fec/src/fft.h"
#include "desktop/fec/src/gf16.h"
#include "desktop/fec/rs_codec.h"

namespace hv::fec {

bool rs_params_ok(size_t n, size_t k, size_t len) {
  return n >= 1 && n <= kMaxDataShards && k >= 1 && k <= kMaxParityShards && len >= 2 && len <= kMaxShardSize &&
         len % 2 == 0;
}

RsWorkspace& thread_workspace() {
  thread_local RsWorkspace ws;
  return ws;
}

void rs_encode_shards(const Kernels& kernels, std::span<const uint8_t* const> data, std::span<uint8_t* const> parity,
                      size_t len, RsWorkspace& ws) {
  const unsigned n = static_cast<unsigned>(data.size()), k = static_cast<unsigned>(parity.size());
  HV_CHECK(rs_params_ok(n, k, len));
  const gf16::Tables& t = gf16::tables();
  const unsigned m = next_pow2(k);

  // Padded scratch shards per strip (see kernels.h): acc[0, m), the
  // coefficients being summed, and chunk[0, m), the transform's scratch for
  // every chunk after the first. In a strip without a tail of a small code
  // the parity shards themselves stand in for acc[0, k); from 32 shards on,
  // scratch laid end to end lets the transforms' later layers run as a few
  // long kernel calls (see fft.cc), which outweighs copying the parity out.
  const unsigned num_chunks = (n + m - 1) / m;
  uint8_t* const scratch = ws.bytes(size_t{2} * m * max_padded_strip_len(len, 2 * m));
  ws.shards.resize(2 * m);
  ws.inputs.resize(m);
  uint8_t** const acc = ws.shards.data();
  uint8_t** const chunk = acc + m;

  for_each_strip(len, 2 * m, [&](size_t off, size_t strip_len) {
    const size_t padded = padded_len(strip_len);
    const bool direct = padded == strip_len && m <= 16;
    for (unsigned i = 0; i < m; ++i) acc[i] = direct && i < k ? parity[i] + off : scratch + size_t{i} * padded;
    if (num_chunks > 1)
      for (unsigned i = 0; i < m; ++i) chunk[i] = scratch + size_t{m + i} * padded;
    // Each chunk of m data shards sits on its own coset of positions
    // m (c + 1) .. m (c + 2); the code's polynomial is the sum of their
    // inverse transforms. Positions past the last shard hold zeros.
    for (unsigned c = 0; c < num_chunks; ++c) {
      const unsigned first = c * m, count = std::min(m, n - first);
      for (unsigned i = 0; i < count; ++i) ws.inputs[i] = data[first + i] + off;
      const uint16_t* skew = t.skew + size_t{m} * (c + 1);
      if (c == 0) {
        ifft_from(kernels, ws.inputs.data(), nullptr, acc, strip_len, count, m, skew);
      } else {
        ifft_from(kernels, ws.inputs.data(), nullptr, chunk, strip_len, count, m, skew, acc);
      }
    }
    // Parity i is the polynomial's value at position i.
    fft(kernels, acc, padded, k, m, t.skew);
    if (!direct)
      for (unsigned i = 0; i < k; ++i) unpad_shard(parity[i] + off, acc[i], strip_len);
  });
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
  rs_encode_shards(best_kernels(), in, out, len, thread_workspace());
  return parity;
}

}  // namespace hv::fec
