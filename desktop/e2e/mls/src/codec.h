// Helpers for the presentation-language codec of the group messages: vectors
// carry a variable-length size prefix of 1, 2 or 4 bytes (two top bits give the
// width), always in its shortest form, so that decoding and re-encoding give
// the same bytes. Decoders return false on any malformed input.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "base/bytes.h"

namespace hv::mls {

// Largest vector length the prefix can carry.
inline constexpr uint64_t kMaxVarint = (uint64_t{1} << 30) - 1;

inline void write_varint(ByteWriter& w, uint64_t v) {
  if (v < 64) {
    w.write_u8(static_cast<uint8_t>(v));
  } else if (v < 16384) {
    w.write_u16_be(static_cast<uint16_t>(0x4000 | v));
  } else if (v <= kMaxVarint) {
    w.write_u32_be(static_cast<uint32_t>(0x80000000u | v));
  } else {
    w.fail();
  }
}

inline bool read_varint(ByteReader& r, uint64_t& out) {
  uint8_t first;
  if (!r.peek_u8(first)) return false;
  switch (first >> 6) {
    case 0: {
      uint8_t v;
      if (!r.read_u8(v)) return false;
      out = v;
      return true;
    }
    case 1: {
      ByteReader probe = r;
      uint16_t v;
      if (!probe.read_u16_be(v)) return false;
      v &= 0x3fff;
      if (v < 64) return false;  // not the shortest form
      r = probe;
      out = v;
      return true;
    }
    case 2: {
      ByteReader probe = r;
      uint32_t v;
      if (!probe.read_u32_be(v)) return false;
      v &= 0x3fffffff;
      if (v < 16384) return false;
      r = probe;
      out = v;
      return true;
    }
    default:
      return false;
  }
}

inline void write_opaque(ByteWriter& w, ByteSpan b) {
  write_varint(w, b.size());
  w.write(b);
}

// A vector body as a sub-reader.
inline bool read_vector(ByteReader& r, ByteReader& body) {
  ByteReader probe = r;
  uint64_t len;
  if (!read_varint(probe, len) || len > probe.remaining()) return false;
  if (!probe.read_reader(static_cast<size_t>(len), body)) return false;
  r = probe;
  return true;
}

inline bool read_opaque(ByteReader& r, Bytes& out) {
  ByteReader body;
  if (!read_vector(r, body)) return false;
  out.assign(body.view().begin(), body.view().end());
  return true;
}

// Writes what `fill` writes as one vector.
template <class F>
void write_vector(ByteWriter& w, F&& fill) {
  Bytes body;
  ByteWriter bw(body);
  fill(bw);
  if (!bw.ok()) {
    w.fail();
    return;
  }
  write_opaque(w, body);
}

inline void encode(ByteWriter& w, uint8_t v) { w.write_u8(v); }
inline void encode(ByteWriter& w, uint16_t v) { w.write_u16_be(v); }
inline void encode(ByteWriter& w, uint32_t v) { w.write_u32_be(v); }
inline void encode(ByteWriter& w, uint64_t v) { w.write_u64_be(v); }
inline bool decode(ByteReader& r, uint8_t& v) { return r.read_u8(v); }
inline bool decode(ByteReader& r, uint16_t& v) { return r.read_u16_be(v); }
inline bool decode(ByteReader& r, uint32_t& v) { return r.read_u32_be(v); }
inline bool decode(ByteReader& r, uint64_t& v) { return r.read_u64_be(v); }
inline void encode(ByteWriter& w, const Bytes& b) { write_opaque(w, b); }
inline bool decode(ByteReader& r, Bytes& b) { return read_opaque(r, b); }

template <class T>
void encode(ByteWriter& w, const std::vector<T>& list) {
  write_vector(w, [&](ByteWriter& body) {
    for (const auto& item : list) encode(body, item);
  });
}

template <class T>
bool decode(ByteReader& r, std::vector<T>& out) {
  ByteReader body;
  if (!read_vector(r, body)) return false;
  std::vector<T> list;
  while (!body.empty()) {
    T item{};
    if (!decode(body, item)) return false;
    list.push_back(std::move(item));
  }
  out = std::move(list);
  return true;
}

template <class T>
void encode(ByteWriter& w, const std::optional<T>& v) {
  w.write_u8(v ? 1 : 0);
  if (v) encode(w, *v);
}

template <class T>
bool decode(ByteReader& r, std::optional<T>& out) {
  uint8_t present;
  if (!r.read_u8(present) || present > 1) return false;
  if (!present) {
    out.reset();
    return true;
  }
  T v{};
  if (!decode(r, v)) return false;
  out = std::move(v);
  return true;
}

// Encodes one value into fresh bytes; empty on a failed write.
template <class T>
Bytes encode_to_bytes(const T& v) {
  Bytes out;
  ByteWriter w(out);
  encode(w, v);
  if (!w.ok()) out.clear();
  return out;
}

// Decodes one value that must fill `data` exactly.
template <class T>
bool decode_exact(ByteSpan data, T& out) {
  ByteReader r(data);
  return decode(r, out) && r.empty();
}

}  // namespace hv::mls
