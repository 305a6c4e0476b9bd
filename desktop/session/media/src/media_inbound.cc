#include "desktop/session/media/media_inbound.h"

#include <algorithm>

#include "base/byte_reader.h"

namespace hv::session {

using records::MediaKind;

std::optional<MediaInbound> media_inbound_read(ByteSpan message) {
  const std::optional<records::MediaHeader> head = records::media_header_parse(message);
  if (!head) return std::nullopt;
  MediaInbound in{*head, records::media_body(message), std::nullopt, std::nullopt};
  switch (head->kind) {
    case MediaKind::kVoice:
    case MediaKind::kInput:
    case MediaKind::kSharedSound:
    case MediaKind::kPointer:
      return in;
    case MediaKind::kScreenVideo:
    case MediaKind::kCameraVideo:
      in.fragment = records::video_fragment_parse(message);
      if (!in.fragment) return std::nullopt;
      return in;
    case MediaKind::kParity:
      in.parity = fec::parity_message_read(in.body);
      if (!in.parity) return std::nullopt;
      return in;
    case MediaKind::kAppData:
      if (in.body.size() > kMaxAppDataInLen || head->peer == 0) return std::nullopt;
      return in;
    case MediaKind::kRefineTiles:
      if (in.body.size() > kMaxTileMessageLen) return std::nullopt;
      return in;
    default:
      return std::nullopt;
  }
}

std::optional<PictureCrop> crop_header_take(Bytes& picture) {
  if (picture.size() < 16 || !std::equal(kCropMagic.begin(), kCropMagic.end(), picture.begin())) {
    return std::nullopt;
  }
  ByteReader in(ByteSpan(picture).subspan(4, 12));
  PictureCrop c;
  const bool read = in.read_u16_le(c.x) && in.read_u16_le(c.y) && in.read_u16_le(c.w) && in.read_u16_le(c.h) &&
                    in.read_u16_le(c.full_width) && in.read_u16_le(c.full_height);
  picture.erase(picture.begin(), picture.begin() + 16);
  if (!read || c.w == 0 || c.h == 0 || c.full_width == 0 || c.full_height == 0) return std::nullopt;
  if (uint32_t{c.x} + c.w > c.full_width || uint32_t{c.y} + c.h > c.full_height) return std::nullopt;
  return c;
}

}  // namespace hv::session
