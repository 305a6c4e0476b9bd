// A channel that a page opened for binary messages from the core (the
// decoded-video path): the page hands the command bridge the channel's
// number, the shell resolves it. Messages go out in the order sent, each
// whole. [any]
#pragma once

#include <cstdint>
#include <vector>

namespace hv::platform {

class VideoChannel {
 public:
  virtual ~VideoChannel() = default;
  virtual uint64_t id() const = 0;
  // False when the page has gone or the channel's queue is full: the message
  // is dropped and the channel stays usable for the next one.
  virtual bool send(std::vector<uint8_t> message) = 0;
};

}  // namespace hv::platform
