// What a recording movie's media data holds, as the movie writer records it
// and the repair reads it back from the index: the sample descriptions, the
// pictures and the sound chunks in the order written, and the sound's rate.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/bytes.h"

namespace hv::recording {

struct SampleDescription {
  uint16_t width = 0;
  uint16_t height = 0;
  Bytes config;  // AVC decoder configuration record, the payload of "avcC"
  bool operator==(const SampleDescription&) const = default;
};

struct VideoSample {
  uint64_t offset = 0;  // absolute file offset of the sample's first byte
  uint64_t time = 0;    // 90 kHz ticks since the recording's start; strictly increasing
  uint32_t size = 0;
  uint8_t keyframe = 0;  // 1 for a sync sample
  uint16_t description = 0;
  bool operator==(const VideoSample&) const = default;
};

struct SoundChunk {
  uint64_t offset = 0;
  uint32_t frames = 0;  // stereo 16-bit frames; the chunk is 4 x frames bytes
  bool operator==(const SoundChunk&) const = default;
};

// Which file a movie is: its device and inode numbers when it was created.
struct MovieIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const MovieIdentity&) const = default;
};

// The first media piece the movie got, as its index names it: where it lies
// and a digest of its bytes, so the repair can tell this movie from another
// file that took its path (and its inode number).
struct PieceDigest {
  uint64_t offset = 0;
  uint32_t size = 0;
  uint64_t digest = 0;
  bool operator==(const PieceDigest&) const = default;
};

struct MovieTables {
  std::vector<SampleDescription> descriptions;
  std::vector<VideoSample> pictures;
  std::vector<SoundChunk> chunks;
  uint32_t sample_rate = 0;
  std::optional<MovieIdentity> movie;  // none in indexes written before it was kept
  std::optional<PieceDigest> first_piece;  // none before the first piece, and in indexes before version 3
  uint8_t index_version = 0;  // the version of the index these were read from or are written to
  bool operator==(const MovieTables&) const = default;
};

}  // namespace hv::recording
