// The reading of one received media message before the session hands it to
// a receiver: the header's acceptance rules, the checks of each kind, and the
// readers of a rebuilt screen picture's crop header. Pure and stateless, so
// the fuzzer and the benchmark reach them without a session; the views
// borrow the message's bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "base/bytes.h"
#include "desktop/records/media_header.h"
#include "desktop/records/video_fragment.h"
#include "desktop/relay/fec/parity_message.h"

namespace hv::session {

inline constexpr size_t kMaxAppDataInLen = 4096;
inline constexpr size_t kMaxTileMessageLen = 65536;

// A received message that one of the session's receivers takes.
struct MediaInbound {
  records::MediaHeader head;
  ByteSpan body;
  std::optional<records::FragmentView> fragment;  // kinds 2 and 4
  std::optional<fec::ParityMessage> parity;       // kind 13
};

// Nothing for a message to drop: a header that fails its rules; a screen or
// camera fragment under 37 bytes, with index >= count or count > 512; an
// invalid parity message; application data over 4,096 bytes or without a
// sender; refinement tiles over 65,536 bytes; and the kinds nobody takes
// (6, 7, 8, 11).
std::optional<MediaInbound> media_inbound_read(ByteSpan message);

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
