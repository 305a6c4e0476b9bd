// A channel that a page opened for binary messages from the core (the
// decoded-video path): the page hands the command bridge the channel's
// number, the shell resolves it. Messages go out in the order sent; a
// channel whose page has gone drops them. [any]
#pragma once

#include <cstdint>
#include <vector>

namespace hv::platform {

class VideoChannel {
 public:
  virtual ~VideoChannel() = default;
  virtual uint64_t id() const = 0;
  virtual void send(std::vector<uint8_t> message) = 0;
};

}  // namespace hv::platform
