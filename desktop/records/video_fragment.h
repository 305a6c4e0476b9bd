// Video fragments: the 16-byte extension header after the media header of
// kinds 2 (screen), 4 (camera) and 13 (parity), and the cutting of one
// encoded picture into fragment messages. Stateless; the caller owns the
// sequence counter between pictures.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/byte_writer.h"
#include "base/bytes.h"
#include "desktop/records/media_header.h"

namespace hv::records {

inline constexpr size_t kVideoHeaderLen = 16;
inline constexpr size_t kFragmentPrefixLen = kMediaHeaderLen + kVideoHeaderLen;  // 36
inline constexpr uint16_t kMaxFragments = 512;
inline constexpr size_t kMinChunk = 256;
inline constexpr size_t kMaxChunk = 8192;
// Chunk that keeps a fragment message inside one QUIC datagram.
inline constexpr size_t kQuicChunk = 1100;

struct VideoFragmentHeader {
  uint32_t frame_id = 0;
  uint16_t index = 0;
  uint16_t count = 1;
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t generation = 0;
  uint8_t format = 1;
  bool operator==(const VideoFragmentHeader&) const = default;
};

// The sharer's next picture generation after a change of the captured size:
// one more, skipping 0 on wrap-around (0 means "no generation" to viewers).
constexpr uint16_t share_generation_next(uint16_t generation) {
  return generation == 0xFFFF ? 1 : static_cast<uint16_t>(generation + 1);
}

// Appends the 16 extension bytes (reserved byte 0).
void video_header_write(const VideoFragmentHeader& header, ByteWriter& out);
// Reads the 16 extension bytes; nullopt when fewer are present. No range checks.
std::optional<VideoFragmentHeader> video_header_parse(ByteSpan bytes);

// One received fragment message, borrowing the message's bytes.
struct FragmentView {
  MediaHeader media;
  VideoFragmentHeader video;
  ByteSpan payload;
};

// The receiver's checks for a kind-2 or kind-4 message: a valid media header,
// at least 37 bytes, index < count and count <= 512. Anything else is nullopt,
// to be dropped silently.
std::optional<FragmentView> video_fragment_parse(ByteSpan message);

// Cuts `picture` into complete fragment messages in fragment order. The chunk
// size is clamped to 256..8192; an empty picture gives one message without
// payload. `seq` is read and advanced by one per fragment.
std::vector<Bytes> proto_fragment_encode(MediaKind kind, ByteSpan picture, uint32_t frame_id,
                                         uint8_t flags, uint16_t width, uint16_t height,
                                         uint16_t generation, uint32_t& seq, uint64_t sent_us,
                                         size_t chunk);

}  // namespace hv::records
