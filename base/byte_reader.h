// ByteReader: a non-owning cursor over outside bytes. Every read checks bounds
// and either consumes and returns true, or returns false and leaves the reader
// unchanged. Parsers read hostile input only through this class.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/bytes.h"

namespace hv {

class ByteReader {
 public:
  ByteReader() = default;
  explicit ByteReader(ByteSpan data) : data_(data) {}
  ByteReader(const uint8_t* data, size_t len) : data_(data, len) {}

  size_t remaining() const { return data_.size() - pos_; }
  bool empty() const { return remaining() == 0; }
  size_t position() const { return pos_; }
  // The bytes not read yet.
  ByteSpan view() const { return data_.subspan(pos_); }

  bool skip(size_t n) {
    if (n > remaining()) return false;
    pos_ += n;
    return true;
  }

  bool peek_u8(uint8_t& out) const {
    if (empty()) return false;
    out = data_[pos_];
    return true;
  }
  bool read_u8(uint8_t& out) {
    if (!peek_u8(out)) return false;
    ++pos_;
    return true;
  }

  bool read_u16_le(uint16_t& out) { return read_le(out); }
  bool read_u32_le(uint32_t& out) { return read_le(out); }
  bool read_u64_le(uint64_t& out) { return read_le(out); }
  bool read_i16_le(int16_t& out) {
    uint16_t u;
    if (!read_le(u)) return false;
    out = static_cast<int16_t>(u);
    return true;
  }
  bool read_u16_be(uint16_t& out) { return read_be(out); }
  bool read_u32_be(uint32_t& out) { return read_be(out); }
  bool read_u64_be(uint64_t& out) { return read_be(out); }

  // Borrows the next `n` bytes.
  bool read_span(size_t n, ByteSpan& out) {
    if (n > remaining()) return false;
    out = data_.subspan(pos_, n);
    pos_ += n;
    return true;
  }
  // A sub-reader over the next `n` bytes.
  bool read_reader(size_t n, ByteReader& out) {
    ByteSpan s;
    if (!read_span(n, s)) return false;
    out = ByteReader(s);
    return true;
  }
  // Copies exactly out.size() bytes.
  bool read_into(MutableByteSpan out) {
    if (out.size() > remaining()) return false;
    if (!out.empty()) std::memcpy(out.data(), data_.data() + pos_, out.size());
    pos_ += out.size();
    return true;
  }

  // Length-prefixed bodies: the prefix and the body are taken together or not at all.
  bool read_u8_prefixed(ByteReader& out) { return read_prefixed<uint8_t>(out, false); }
  bool read_u16_le_prefixed(ByteReader& out) { return read_prefixed<uint16_t>(out, false); }
  bool read_u16_be_prefixed(ByteReader& out) { return read_prefixed<uint16_t>(out, true); }
  bool read_u32_be_prefixed(ByteReader& out) { return read_prefixed<uint32_t>(out, true); }

 private:
  template <class T>
  bool read_le(T& out) {
    if (sizeof(T) > remaining()) return false;
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(T(data_[pos_ + i]) << (8 * i));
    out = v;
    pos_ += sizeof(T);
    return true;
  }
  template <class T>
  bool read_be(T& out) {
    if (sizeof(T) > remaining()) return false;
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>((v << 8) | data_[pos_ + i]);
    out = v;
    pos_ += sizeof(T);
    return true;
  }
  template <class T>
  bool read_prefixed(ByteReader& out, bool big_endian) {
    const size_t start = pos_;
    T len;
    if (!(big_endian ? read_be(len) : read_le(len))) return false;
    if (!read_reader(len, out)) {
      pos_ = start;
      return false;
    }
    return true;
  }

  ByteSpan data_;
  size_t pos_ = 0;
};

}  // namespace hv
