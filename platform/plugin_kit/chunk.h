// The byte chunk a plug-in saves its state into: values appended in native
// little-endian order, read back from a position. Every read returns the
// position after it, or -1 when the value does not fit before the end; the
// arithmetic never overflows, whatever the position or length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace hv::kit {

class Param;

class Chunk {
 public:
  Chunk() = default;
  explicit Chunk(std::span<const uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}

  void put_bytes(const void* data, size_t len);
  void put_i32(int32_t v) { put_bytes(&v, sizeof(v)); }
  void put_f64(double v) { put_bytes(&v, sizeof(v)); }

  int get_bytes(int pos, void* out, int64_t len) const;
  int get_i32(int pos, int32_t& out) const { return get_bytes(pos, &out, sizeof(out)); }
  int get_f64(int pos, double& out) const { return get_bytes(pos, &out, sizeof(out)); }
  // True when `len` bytes lie at `pos`.
  bool fits(int64_t pos, int64_t len) const;

  size_t size() const { return bytes_.size(); }
  std::span<const uint8_t> bytes() const { return bytes_; }
  void clear() { bytes_.clear(); }

 private:
  std::vector<uint8_t> bytes_;
};

// The parameter block: each parameter's plain value as a 64-bit float, in order.
bool serialize_params(std::span<const Param> params, Chunk& chunk);
// Reads the block at `pos` into the parameters (each clamped and snapped);
// the position after it, or -1 (parameters untouched) when it is cut short.
int unserialize_params(std::span<Param> params, const Chunk& chunk, int pos);

}  // namespace hv::kit
