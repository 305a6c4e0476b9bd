// A channel's side in WebKit: the body of the streaming response that the
// page's channel reads, fed from the channel's queue. An asynchronous read
// that finds the queue empty waits, without blocking its thread, until a push
// completes it; the page going away cancels the read and closes the channel.
#pragma once

#include <gio/gio.h>

#include <memory>

#include "platform/webview/channel_queue.h"
#include "platform/webview/video_channel.h"

namespace hv::platform::gtk {

struct ShellCore;

// The core's handle of one channel. [any]
class GtkChannel final : public VideoChannel {
 public:
  GtkChannel(uint64_t id, std::shared_ptr<ChannelQueue> queue) : id_(id), queue_(std::move(queue)) {}
  uint64_t id() const override { return id_; }
  bool send(std::vector<uint8_t> message) override { return queue_->push(std::move(message)); }
  ChannelQueue& queue() { return *queue_; }

 private:
  const uint64_t id_;
  const std::shared_ptr<ChannelQueue> queue_;
};

// A new input stream over `queue` (transfer full); closing or finalising it
// closes the queue and forgets channel `id` in `core`. [main]; the stream's
// reads [any].
GInputStream* channel_stream_new(std::shared_ptr<ChannelQueue> queue, std::weak_ptr<ShellCore> core, uint64_t id);

}  // namespace hv::platform::gtk
