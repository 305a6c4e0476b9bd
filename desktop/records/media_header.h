// The 20-byte little-endian head of every binary media message and the media
// kinds it names. Senders write it with media_header_write; receivers read it
// with media_header_parse, which applies the acceptance rules (length, magic,
// version, kind range) and never reads past the input.
#pragma once

#include <cstdint>
#include <optional>

#include "base/byte_writer.h"
#include "base/bytes.h"

namespace hv::records {

inline constexpr uint8_t kMediaMagic = 0x4D;  // "M"
inline constexpr uint8_t kMediaVersion = 1;
inline constexpr size_t kMediaHeaderLen = 20;

enum class MediaKind : uint8_t {
  kVoice = 1,
  kScreenVideo = 2,
  kInput = 3,
  kCameraVideo = 4,
  kSharedSound = 5,
  kFeedback = 6,
  kProgramAudio = 7,
  kPointer = 9,
  kAppData = 10,
  kRefineTiles = 12,
  kParity = 13,
};

// Flag bits of the header.
inline constexpr uint8_t kFlagKeyframe = 0x01;
inline constexpr uint8_t kFlagSealed = 0x02;

struct MediaHeader {
  uint64_t sent_us = 0;
  uint32_t peer = 0;
  uint32_t seq = 0;
  MediaKind kind = MediaKind::kVoice;
  uint8_t flags = 0;

  bool keyframe() const { return flags & kFlagKeyframe; }
  bool sealed() const { return flags & kFlagSealed; }
  bool operator==(const MediaHeader&) const = default;
};

// Appends the 20 header bytes.
void media_header_write(const MediaHeader& header, ByteWriter& out);
void media_header_write(const MediaHeader& header, Bytes& out);

// Reads the head of a received message: nullopt unless it is at least 20
// bytes, starts with 0x4D and version 1, and names a kind in 1..13 (the
// unused kinds 8 and 11 are given back as their raw value for the receiver to ignore).
std::optional<MediaHeader> media_header_parse(ByteSpan message);

// The body after the header; the message must have passed media_header_parse.
inline ByteSpan media_body(ByteSpan message) { return message.subspan(kMediaHeaderLen); }

}  // namespace hv::records
