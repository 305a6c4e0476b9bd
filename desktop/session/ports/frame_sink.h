// Where the session hands received pictures; the web interface implements it.
// Called with the room state locked: implementations never block and never
// call back into the session.
#pragma once

#include <cstdint>
#include <optional>

#include "base/bytes.h"
#include "desktop/records/picture/picture_records.h"
#include "desktop/records/video_reassembler.h"

namespace hv::session {

// Which picture stream ended: the shared screen (sender 0) or a camera.
struct PictureStream {
  bool camera = false;
  uint32_t sender = 0;
  bool operator==(const PictureStream&) const = default;
};

// A rebuilt screen picture at its release: the access unit without its crop
// header (damage map attached when the picture carried a valid one) and the
// crop when the header was usable.
struct ReceivedPicture {
  records::CompletedPicture picture;
  std::optional<PictureCrop> crop;
  bool operator==(const ReceivedPicture&) const = default;
};

class FrameSink {
 public:
  virtual ~FrameSink() = default;
  // The pictures are handed over; what the sink does not keep is freed after the call.
  virtual void picture(ReceivedPicture picture) = 0;
  virtual void camera(uint32_t sender, records::CompletedPicture picture) = 0;
  virtual void tiles(ByteSpan body) = 0;
  virtual void stream_ended(PictureStream stream) = 0;
  // True once after the sink dropped screen pictures it could not keep up
  // with; the session then asks the host for a key picture.
  virtual bool take_keyframe_wish() { return false; }
};

}  // namespace hv::session
