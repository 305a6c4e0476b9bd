// The recorder's media tap (the recording subsystem implements it): receives
// every encoded screen picture as encoded, before side data is added. Called
// on the encoder thread under the tap's lock: it must not block for long or
// call back into the session.
#pragma once

#include <cstdint>

#include "base/bytes.h"

namespace hv::session {

class RecorderTap {
 public:
  virtual ~RecorderTap() = default;
  virtual void screen_picture(ByteSpan picture, bool key, uint16_t width, uint16_t height) = 0;
};

}  // namespace hv::session
