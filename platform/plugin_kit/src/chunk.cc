/*
 * Appends raw values to a growing byte buffer and reads them back by position, with one bounds
 * check behind every read. The parameter block is built on top, one double per parameter.
 */
#include "platform/plugin_kit/chunk.h"

#include <cstring>
#include <limits>
#include <vector>

#include "platform/plugin_kit/src/param.h"

namespace hv::kit {

void Chunk::put_bytes(const void* data, size_t len) {
  const auto* p = static_cast<const uint8_t*>(data);
  bytes_.insert(bytes_.end(), p, p + len);
}

bool Chunk::fits(int64_t pos, int64_t len) const {
  const auto size = static_cast<int64_t>(bytes_.size());
  // Subtracts instead of adding, so nothing overflows: with 4 bytes, position 2 and a huge length,
  // the length is compared with 2.
  return pos >= 0 && len >= 0 && pos <= size && len <= size - pos;
}

int Chunk::get_bytes(int pos, void* out, int64_t len) const {
  if (!fits(pos, len)) return -1;
  const int64_t end = int64_t{pos} + len;
  if (end > std::numeric_limits<int>::max()) return -1;
  if (len) std::memcpy(out, bytes_.data() + pos, static_cast<size_t>(len));
  return static_cast<int>(end);
}

bool serialize_params(std::span<const Param> params, Chunk& chunk) {
  for (const Param& p : params) chunk.put_f64(p.value());
  return true;
}

int unserialize_params(std::span<Param> params, const Chunk& chunk, int pos) {
  // Read in full first, so a block cut short changes no parameter.
  std::vector<double> values(params.size());
  for (double& v : values) {
    pos = chunk.get_f64(pos, v);
    if (pos < 0) return -1;
  }
  for (size_t i = 0; i < params.size(); ++i) params[i].set(values[i]);
  return pos;
}

}  // namespace hv::kit
