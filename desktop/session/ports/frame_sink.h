// Where the session hands received pictures; the web interface implements it.
// Called with the room state locked: implementations never block and never
// call back into the session.
#pragma once

#include <cstdint>

#include "base/bytes.h"

namespace hv::session {

// Which picture stream ended: the shared screen (sender 0) or a camera.
struct PictureStream {
  bool camera = false;
  uint32_t sender = 0;
  bool operator==(const PictureStream&) const = default;
};

class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual void picture(ByteSpan picture, bool key) = 0;
  virtual void camera(uint32_t sender, ByteSpan picture) = 0;
  virtual void tiles(ByteSpan body) = 0;
  virtual void stream_ended(PictureStream stream) = 0;
};

}  // namespace hv::session
