// The binary messages of the page's video channel, little-endian: screen
// pictures (type 1, H.264, and type 2, RGBA decoded here) behind a 24-byte
// head, camera pictures (type 3) behind a 12-byte head naming the source
// peer, refinement tiles (type 4) behind an 8-byte head. The writers are pure:
// each returns one exactly sized message. [any]
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bytes.h"
#include "desktop/records/picture/picture_records.h"

namespace hv::ui {

enum class VideoMessageType : uint8_t { kH264Picture = 1, kRgbaPicture = 2, kCamera = 3, kTiles = 4 };

inline constexpr size_t kScreenHeadLen = 24;
inline constexpr size_t kCameraHeadLen = 12;
inline constexpr size_t kTilesHeadLen = 8;

struct ScreenHead {
  VideoMessageType type = VideoMessageType::kH264Picture;
  bool key = false;
  uint16_t width = 0, height = 0;
  uint32_t frame_id = 0;
  session::PictureCrop crop;  // all zero: the picture shows the whole shared area
  bool operator==(const ScreenHead&) const = default;
};

// The head, the damage-map record (as the host made it) and the body. A
// damage map longer than its 16-bit length field is left out (length 0), so
// the picture still shows.
Bytes screen_message(const ScreenHead& head, ByteSpan damage_map, ByteSpan body);
Bytes camera_message(uint32_t source_peer, bool key, uint16_t width, uint16_t height, ByteSpan access_unit);
Bytes tiles_message(ByteSpan payload);

}  // namespace hv::ui
