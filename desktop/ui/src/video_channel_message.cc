#include "desktop/ui/src/video_channel_message.h"

#include <array>
#include <limits>

#include "base/byte_writer.h"

namespace hv::ui {
namespace {

// One allocation and one copy of each part: the head is written on the
// stack and the parts appended into reserved room (no zero fill first).
template <size_t N>
Bytes join(const std::array<uint8_t, N>& head, ByteSpan a, ByteSpan b = {}) {
  Bytes out;
  out.reserve(N + a.size() + b.size());
  out.assign(head.begin(), head.end());
  out.insert(out.end(), a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

}  // namespace

Bytes screen_message(const ScreenHead& h, ByteSpan damage_map, ByteSpan body) {
  if (damage_map.size() > std::numeric_limits<uint16_t>::max()) damage_map = {};
  std::array<uint8_t, kScreenHeadLen> head{};
  ByteWriter w{MutableByteSpan(head)};
  w.write_u8(static_cast<uint8_t>(h.type));
  w.write_u8(h.key ? 1 : 0);
  w.write_u16_le(h.width);
  w.write_u16_le(h.height);
  w.write_u16_le(static_cast<uint16_t>(damage_map.size()));
  w.write_u32_le(h.frame_id);
  for (uint16_t v : {h.crop.x, h.crop.y, h.crop.w, h.crop.h, h.crop.full_width, h.crop.full_height}) w.write_u16_le(v);
  return join(head, damage_map, body);
}

Bytes camera_message(uint32_t source_peer, bool key, uint16_t width, uint16_t height, ByteSpan access_unit) {
  std::array<uint8_t, kCameraHeadLen> head{};
  ByteWriter w{MutableByteSpan(head)};
  w.write_u8(static_cast<uint8_t>(VideoMessageType::kCamera));
  w.write_u8(key ? 1 : 0);
  w.write_u16_le(width);
  w.write_u16_le(height);
  w.write_u16_le(0);
  w.write_u32_le(source_peer);
  return join(head, access_unit);
}

Bytes tiles_message(ByteSpan payload) {
  std::array<uint8_t, kTilesHeadLen> head{};
  head[0] = static_cast<uint8_t>(VideoMessageType::kTiles);
  return join(head, payload);
}

}  // namespace hv::ui
