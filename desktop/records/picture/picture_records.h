// The records carried inside each shared-screen picture (the damage map of
// 64-pixel tiles, the click-to-picture record and the crop header in front
// of a rebuilt picture), the acceptance check of a received parity head, and
// the readiness rule of tiles for lossless refinement. Stateless; the parsers
// read outside bytes and never fail hard.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "base/bytes.h"
#include "base/clock.h"
#include "desktop/video/refine/damage_map.h"
#include "desktop/video/refine/tile_ready.h"

namespace hv::session {

using video::DamageMap;

inline constexpr uint16_t kMaxDamageGrid = 1024;

// The record: version 1, flags, generation, columns, rows, then the bits.
Bytes framed_payload_build(const DamageMap& map);
// The damage map, or nothing when the record is not acceptable.
std::optional<DamageMap> damage_map_parse(ByteSpan payload);

// 17 bytes: version 1, click id, click stamp (the controller's clock, us), host delay (us).
inline constexpr size_t kClk2PicLen = 17;
Bytes clk2pic_payload_build(uint32_t click_id, uint64_t click_stamp_us, uint64_t host_delay_us);

struct ClickRecord {
  uint32_t click_id = 0;
  uint64_t click_stamp_us = 0;
  uint32_t host_delay_us = 0;
  bool operator==(const ClickRecord&) const = default;
};
// Accepts a record for the viewer's last click whose round trip on the
// viewer's clock is 1 to 9999999 us.
std::optional<ClickRecord> clk2pic_payload_check(ByteSpan payload, uint32_t last_click_id, uint64_t now_us);

struct ParityHead {
  uint32_t picture = 0;
  uint16_t index = 0;
  uint16_t data_count = 0;
  uint8_t stream = 0;
  uint32_t protected_id = 0;
  uint16_t protected_value = 0;
  uint16_t parity_count = 0;
  uint16_t shard_len = 0;
  uint16_t fragment_len = 0;
  uint16_t last_fragment_len = 0;
  ByteSpan shard;  // borrows the input
};
inline constexpr size_t kParityHeadLen = 26;
// The head and shard after a parity message's media header, or nothing.
std::optional<ParityHead> parity_head_parse(ByteSpan body);

// The readiness rule is the refinement state's own, so the two never drift.
using video::refine_tile_ready;
using video::TileRefineState;

// The crop header in front of a rebuilt screen picture: "HVC", 1, then x, y,
// w, h, full width and full height as little-endian u16.
inline constexpr std::array<uint8_t, 4> kCropMagic = {'H', 'V', 'C', 1};
struct PictureCrop {
  uint16_t x = 0, y = 0, w = 0, h = 0;
  uint16_t full_width = 0, full_height = 0;
  bool operator==(const PictureCrop&) const = default;
};
// When `picture` starts with a crop header, removes its 16 bytes and gives
// the crop if it is usable: every size non-zero and the rectangle inside the
// full size. Leaves `picture` unchanged otherwise.
std::optional<PictureCrop> crop_header_take(Bytes& picture);

}  // namespace hv::session
