/*
 * Sorts a received media message by kind and checks what that kind needs: the header first, then a
 * readable fragment, a readable parity body or a size limit. A message that fails its check, or
 * whose kind is not listed, gives nothing.
 */
#include "desktop/session/media/media_inbound.h"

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
      in.parity = records::parity_message_read(in.body);
      if (!in.parity) return std::nullopt;
      return in;
    case MediaKind::kAppData:
      // A body of exactly the limit passes; peer 0 is refused for this kind only.
      if (in.body.size() > kMaxAppDataInLen || head->peer == 0) return std::nullopt;
      return in;
    case MediaKind::kRefineTiles:
      if (in.body.size() > kMaxTileMessageLen) return std::nullopt;
      return in;
    default:
      return std::nullopt;
  }
}
}  // namespace hv::session
