// The plug-in's writer and reader of the relay audio frame header
// (base/sound_frame.h). Any thread; no state, no locks. The reader never
// reads past `len` and leaves `out` untouched when it refuses a frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/sound_frame.h"

namespace hv::plugin {

// A plain frame's header fields; magic, version and the reserved byte are implied.
struct FrameHeader {
  CodecId codec = CodecId::kPcm24;
  uint8_t flags = 0;  // kSoundFrameFirstOfStream on a stream's first frame
  uint32_t streamId = 0;
  uint32_t seq = 0;
  uint64_t samplePos = 0;
  uint16_t samplesPerChannel = 0;
  uint8_t channels = 0;

  bool operator==(const FrameHeader&) const = default;
};

// `out` becomes exactly the 24 header bytes (version 1) followed by the payload.
void writeFrameHeader(const FrameHeader& header, const uint8_t* payload, size_t len,
                      std::vector<uint8_t>& out);

// False, `out` untouched, for fewer than 24 bytes, a wrong magic byte, a version
// other than 1 (a sealed frame is opened first) or no codec. Otherwise copies
// the fields into `out` and answers whether 1..3840 samples per channel and
// 1 or 2 channels make it playable.
bool readFrameHeader(const uint8_t* bytes, size_t len, FrameHeader& out);

}  // namespace hv::plugin
