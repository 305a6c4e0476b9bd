// fec_recover on hostile parameters and slots: never crashes, and a result
// always has one payload per data slot, each of its declared length.
// Input: u16 n, u16 parity slots, u16 k, S, F, C, then per slot (data first)
// one byte: bit 0 filled, bit 1 of its declared length (else the next u16 % 9000),
// the rest the fill byte seed.
#include <cstdlib>
#include <optional>
#include <vector>

#include "base/byte_reader.h"
#include "desktop/fec/fec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hv::ByteReader in(hv::ByteSpan(data, size));
  uint16_t n, num_parity;
  hv::fec::ParityParams p;
  if (!in.read_u16_le(n) || !in.read_u16_le(num_parity) || !in.read_u16_le(p.parity_count) ||
      !in.read_u16_le(p.shard_size) || !in.read_u16_le(p.fragment_size) || !in.read_u16_le(p.last_size)) {
    return 0;
  }
  n %= 600;
  num_parity %= 300;
  auto slot = [&](size_t declared) -> std::optional<hv::Bytes> {
    uint8_t code = 0;
    if (!in.read_u8(code) || !(code & 1)) return std::nullopt;
    size_t len = declared;
    if (!(code & 2)) {
      uint16_t v = 0;
      (void)in.read_u16_le(v);
      len = v % 9000;
    }
    hv::Bytes b(len);
    for (size_t j = 0; j < len; ++j) b[j] = static_cast<uint8_t>(code + j * 31);
    return b;
  };
  std::vector<std::optional<hv::Bytes>> d(n), q(num_parity);
  for (size_t i = 0; i < n; ++i) d[i] = slot(i + 1 == n ? p.last_size : p.fragment_size);
  for (auto& s : q) s = slot(p.shard_size);

  const auto out = hv::fec::fec_recover(d, q, p);
  if (!out) return 0;
  if (out->size() != n) std::abort();
  for (size_t i = 0; i < n; ++i) {
    const size_t want = d[i] ? d[i]->size() : (i + 1 == n ? p.last_size : p.fragment_size);
    if ((*out)[i].size() != want) std::abort();
  }
  return 0;
}
