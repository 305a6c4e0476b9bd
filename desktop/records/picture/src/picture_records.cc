/*
 * Builds and checks the little-endian records that travel with a shared-screen picture. The two
 * builders write what damage_map_parse and clk2pic_payload_check read, so a layout change has to
 * be made on both sides. The parsers read their fixed fields first and then test the ranges,
 * giving nullopt at the first rule that fails. crop_header_take differs in that it edits the
 * caller's buffer. No state is kept between calls.
 */
#include "desktop/records/picture/picture_records.h"

#include <algorithm>
#include <chrono>

#include "base/byte_reader.h"
#include "base/byte_writer.h"

namespace hv::session {

using namespace std::chrono_literals;

Bytes framed_payload_build(const DamageMap& map) {
  Bytes out;
  ByteWriter w(out);
  w.write_u8(1);
  w.write_u8(map.full ? 1 : 0);
  w.write_u16_le(map.generation);
  w.write_u16_le(map.columns);
  w.write_u16_le(map.rows);
  // The bits go out as they stand; damage_map_parse takes the record back only if their length
  // matches columns times rows.
  w.write(map.bits);
  return out;
}

std::optional<DamageMap> damage_map_parse(ByteSpan payload) {
  ByteReader in(payload);
  uint8_t version = 0, flags = 0;
  uint16_t generation = 0, columns = 0, rows = 0;
  if (!in.read_u8(version) || !in.read_u8(flags) || !in.read_u16_le(generation) || !in.read_u16_le(columns) ||
      !in.read_u16_le(rows)) {
    return std::nullopt;
  }
  if (version != 1 || columns < 1 || columns > kMaxDamageGrid || rows < 1 || rows > kMaxDamageGrid) {
    return std::nullopt;
  }
  // One bit per tile, rounded up to whole bytes: 30 x 17 = 510 tiles need 64 bytes. The exact
  // comparison refuses trailing bytes as well as missing ones.
  const size_t bits_len = (static_cast<size_t>(columns) * rows + 7) / 8;
  if (in.remaining() != bits_len) return std::nullopt;
  ByteSpan bits = in.view();
  return DamageMap{Bytes(bits.begin(), bits.end()), generation, columns, rows, (flags & 1) != 0};
}

Bytes clk2pic_payload_build(uint32_t click_id, uint64_t click_stamp_us, uint64_t host_delay_us) {
  Bytes out;
  ByteWriter w(out);
  w.write_u8(1);
  w.write_u32_le(click_id);
  w.write_u64_le(click_stamp_us);
  // Clamped because the field has 32 bits; a bare cast would turn 1 << 40 into 0.
  w.write_u32_le(static_cast<uint32_t>(std::min<uint64_t>(host_delay_us, UINT32_MAX)));
  return out;
}

std::optional<ClickRecord> clk2pic_payload_check(ByteSpan payload, uint32_t last_click_id, uint64_t now_us) {
  ByteReader in(payload);
  uint8_t version = 0;
  ClickRecord r;
  if (!in.read_u8(version) || !in.read_u32_le(r.click_id) || !in.read_u64_le(r.click_stamp_us) ||
      !in.read_u32_le(r.host_delay_us) || version != 1) {
    return std::nullopt;
  }
  // A stamp at or after now_us is refused before the subtraction, which is unsigned and would
  // wrap.
  if (r.click_id != last_click_id || now_us <= r.click_stamp_us) return std::nullopt;
  const uint64_t round_trip = now_us - r.click_stamp_us;
  if (round_trip > 9999999) return std::nullopt;
  return r;
}

std::optional<ParityHead> parity_head_parse(ByteSpan body) {
  ByteReader in(body);
  ParityHead h;
  uint8_t unread = 0, one_a = 0, one_b = 0;
  if (!in.read_u32_le(h.picture) || !in.read_u16_le(h.index) || !in.read_u16_le(h.data_count) ||
      !in.read_u8(h.stream) || !in.read_u8(unread) || !in.read_u32_le(h.protected_id) ||
      !in.read_u16_le(h.protected_value) || !in.read_u8(one_a) || !in.read_u8(one_b) ||
      !in.read_u16_le(h.parity_count) || !in.read_u16_le(h.shard_len) || !in.read_u16_le(h.fragment_len) ||
      !in.read_u16_le(h.last_fragment_len)) {
    return std::nullopt;
  }
  if (one_a != 1 || one_b != 1) return std::nullopt;
  if (h.parity_count < 1 || h.parity_count > 256 || h.index >= h.parity_count) return std::nullopt;
  if (h.data_count < 1 || h.data_count > 512) return std::nullopt;
  if (h.shard_len < 2 || h.shard_len > 8194 || h.shard_len % 2 != 0 || in.remaining() != h.shard_len) {
    return std::nullopt;
  }
  if (h.fragment_len > h.shard_len || h.last_fragment_len < 1 || h.last_fragment_len > h.shard_len) {
    return std::nullopt;
  }
  // Only a lone fragment may have fragment_len 0, since last_fragment_len alone then gives the
  // picture size.
  if (h.data_count != 1 && h.fragment_len == 0) return std::nullopt;
  // Four fragments of 100 with a last one of 50 make 350 bytes. data_count is at least 1 here, so
  // the factor cannot go negative.
  const uint64_t total = uint64_t{h.fragment_len} * (h.data_count - 1) + h.last_fragment_len;
  if (total > 4194304) return std::nullopt;
  h.shard = in.view();
  return h;
}

std::optional<PictureCrop> crop_header_take(Bytes& picture) {
  if (picture.size() < 16 || !std::equal(kCropMagic.begin(), kCropMagic.end(), picture.begin())) {
    return std::nullopt;
  }
  ByteReader in(ByteSpan(picture).subspan(4, 12));
  PictureCrop c;
  const bool read = in.read_u16_le(c.x) && in.read_u16_le(c.y) && in.read_u16_le(c.w) && in.read_u16_le(c.h) &&
                    in.read_u16_le(c.full_width) && in.read_u16_le(c.full_height);
  // The header is removed before its values are judged, so an unusable crop returns nullopt and
  // still leaves the picture 16 bytes shorter.
  picture.erase(picture.begin(), picture.begin() + 16);
  if (!read || c.w == 0 || c.h == 0 || c.full_width == 0 || c.full_height == 0) return std::nullopt;
  if (uint32_t{c.x} + c.w > c.full_width || uint32_t{c.y} + c.h > c.full_height) return std::nullopt;
  return c;
}

}  // namespace hv::session
