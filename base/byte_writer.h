// ByteWriter: writes exact bytes into a caller-owned fixed span (no allocation,
// for hot paths) or into a growing buffer. The first failure sticks, so a
// caller checks ok() once at the end. A length prefix too small for its body
// is an error, never a truncation.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>

#include "base/bytes.h"

namespace hv {

class ByteWriter {
 public:
  // Growing mode: appends to `out` (kept alive by the caller).
  explicit ByteWriter(Bytes& out) : grow_(&out) {}
  // Fixed mode: writes into `out` from its start; never allocates.
  explicit ByteWriter(MutableByteSpan out) : fixed_(out) {}

  bool ok() const { return ok_; }
  // Bytes written by this writer.
  size_t size() const { return written_; }

  void write_u8(uint8_t v) { write_raw(&v, 1); }
  void write_u16_le(uint16_t v) { write_le(v); }
  void write_u32_le(uint32_t v) { write_le(v); }
  void write_u64_le(uint64_t v) { write_le(v); }
  void write_i16_le(int16_t v) { write_le(static_cast<uint16_t>(v)); }
  void write_u16_be(uint16_t v) { write_be(v); }
  void write_u32_be(uint32_t v) { write_be(v); }
  void write_u64_be(uint64_t v) { write_be(v); }
  void write(ByteSpan bytes) { write_raw(bytes.data(), bytes.size()); }
  void write_zeros(size_t n) {
    for (size_t i = 0; i < n && ok_; ++i) write_u8(0);
  }

  // Writes a length prefix, then the body that `fill` writes, then patches the prefix.
  template <class F>
  void write_u8_prefixed(F&& fill) { write_prefixed<uint8_t>(fill, false); }
  template <class F>
  void write_u16_le_prefixed(F&& fill) { write_prefixed<uint16_t>(fill, false); }
  template <class F>
  void write_u16_be_prefixed(F&& fill) { write_prefixed<uint16_t>(fill, true); }
  template <class F>
  void write_u32_be_prefixed(F&& fill) { write_prefixed<uint32_t>(fill, true); }

  // Marks the writer failed (a caller-side check did not hold).
  void fail() { ok_ = false; }

 private:
  void write_raw(const uint8_t* p, size_t n) {
    if (!ok_) return;
    if (grow_) {
      // resize and copy rather than insert, which GCC 12 misreads worse:
      // inlined into a caller compiled alone, GCC 12 at -O2 and up takes
      // resize's growth for an overflow (a known false positive of its
      // -Wstringop-overflow on vector growth).
      const size_t old_size = grow_->size();
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
      grow_->resize(old_size + n);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
      if (n) std::memcpy(grow_->data() + old_size, p, n);
    } else {
      if (n > fixed_.size() - written_) {
        ok_ = false;
        return;
      }
      if (n) std::memcpy(fixed_.data() + written_, p, n);
    }
    written_ += n;
  }
  uint8_t* at(size_t offset) { return grow_ ? grow_->data() + (grow_->size() - written_) + offset : fixed_.data() + offset; }

  template <class T>
  void write_le(T v) {
    uint8_t b[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    write_raw(b, sizeof(T));
  }
  template <class T>
  void write_be(T v) {
    uint8_t b[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i) b[sizeof(T) - 1 - i] = static_cast<uint8_t>(v >> (8 * i));
    write_raw(b, sizeof(T));
  }
  template <class T, class F>
  void write_prefixed(F& fill, bool big_endian) {
    const size_t prefix_at = written_;
    if (big_endian) write_be(T(0)); else write_le(T(0));
    if (!ok_) return;
    fill(*this);
    if (!ok_) return;
    const size_t body = written_ - prefix_at - sizeof(T);
    if (body > std::numeric_limits<T>::max()) {
      ok_ = false;
      return;
    }
    uint8_t* p = at(prefix_at);
    const T len = static_cast<T>(body);
    for (size_t i = 0; i < sizeof(T); ++i) {
      const size_t shift = 8 * (big_endian ? sizeof(T) - 1 - i : i);
      p[i] = static_cast<uint8_t>(len >> shift);
    }
  }

  Bytes* grow_ = nullptr;
  MutableByteSpan fixed_;
  size_t written_ = 0;
  bool ok_ = true;
};

}  // namespace hv
