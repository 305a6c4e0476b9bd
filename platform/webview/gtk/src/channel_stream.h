// A channel's side in WebKit: the body of the streaming response that the
// page's channel reads, fed from the channel's queue. An asynchronous read
// that finds the queue empty waits, without blocking its thread, until a push
// completes it; the page going away cancels the read and closes the channel.
#pragma once

#include <gio/gio.h>

#include <memory>

#include "base/mutex.h"
#include "platform/webview/channel_queue.h"
#include "platform/webview/gtk/src/channel_wake.h"
#include "platform/webview/gtk/src/frame_ring.h"
#include "platform/webview/video_channel.h"

namespace hv::platform::gtk {

struct ShellCore;

// The core's handle of one channel. The messages it accepts are numbered 1,
// 2, 3, ... in the order of its stream. With a `ring` (the page can take
// messages out of it), a large message goes into a slot of the ring, named
// there by the channel and its number, and its descriptor into the queue, in
// order with the small ones; with a `wake` too, the page's web process is
// woken as the message starts into its slot, and may take it out before the
// descriptor comes. [any]
class GtkChannel final : public VideoChannel {
 public:
  GtkChannel(uint64_t id, std::shared_ptr<ChannelQueue> queue, std::shared_ptr<FrameRing> ring = nullptr,
             std::shared_ptr<const ChannelWake> wake = nullptr)
      : id_(id), queue_(std::move(queue)), ring_(std::move(ring)), wake_(ring_ ? std::move(wake) : nullptr) {}
  uint64_t id() const override { return id_; }
  bool send(std::vector<uint8_t> message) override;
  ChannelQueue& queue() { return *queue_; }

 private:
  const uint64_t id_;
  const std::shared_ptr<ChannelQueue> queue_;
  const std::shared_ptr<FrameRing> ring_;
  const std::shared_ptr<const ChannelWake> wake_;
  // A message's number and its place in the stream are taken together.
  Mutex send_mu_;
  uint64_t accepted_ GUARDED_BY(send_mu_) = 0;
};

// A new input stream over `queue` (transfer full); closing or finalising it
// closes the queue and forgets channel `id` in `core`. [main]; the stream's
// reads [any].
GInputStream* channel_stream_new(std::shared_ptr<ChannelQueue> queue, std::weak_ptr<ShellCore> core, uint64_t id);

}  // namespace hv::platform::gtk
