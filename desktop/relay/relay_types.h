// The classes of relay traffic: the send class a producer names, and the
// traffic class a link counts its bytes in.
#pragma once

#include <cstdint>

#include "base/bytes.h"

namespace hv::relay {

enum class TrafficClass : uint8_t { kControl = 0, kVoice = 1, kVideo = 2, kAudio = 3 };
inline constexpr size_t kNumTrafficClasses = 4;

enum class SendClass : uint8_t {
  kControl = 0,  // JSON control messages; sent as WebSocket text
  kInput = 1,    // remote-control input
  kVoice = 2,
  kVideo = 3,  // screen video, paced
  kCamera = 4,
  kAudio = 5,    // shared sound and other audio frames
  kPointer = 6,  // only the latest pointer position is kept
  kData = 7,     // end-to-end control and application data
  kRefine = 8,   // refinement tiles
};

TrafficClass traffic_class_of(SendClass cls);

// The class of a received binary message or datagram, by its media kind
// (third byte): 1 voice, 2 and 4 video, 5 audio; everything else control.
TrafficClass traffic_class_of_media(ByteSpan message);

}  // namespace hv::relay
