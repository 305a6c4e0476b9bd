// The Open Door memory buffer as the door code sees it: started by the room
// watch, wiped when an Open Door session is over, and asked for the clip of
// an abuse report. The program's port drives the recorder's "hv-clip"
// buffer (recording_clip_buffer()); tests give a fake. [any]
#pragma once

#include <optional>

#include "base/bytes.h"

namespace hv::service {

class ClipBufferPort {
 public:
  virtual ~ClipBufferPort() = default;
  // Starts the buffer unless it runs.
  virtual void start() = 0;
  // Stops the buffer and forgets what it kept; nothing when it does not run.
  virtual void wipe() = 0;
  // The MP4 bytes of the last seconds, or none when the buffer does not run.
  virtual std::optional<Bytes> take_clip() = 0;
  // Whether the buffer runs now (the buffering flag).
  virtual bool buffering() const = 0;
};

// The recorder's process-wide memory buffer.
ClipBufferPort& recording_clip_buffer();

}  // namespace hv::service
