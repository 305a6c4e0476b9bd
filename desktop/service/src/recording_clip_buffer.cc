/*
 * Lets service code reach the recording clip buffer through ClipBufferPort; a single adapter
 * forwards to the recording functions and keeps no state itself.
 */
#include "desktop/recording/clipbuf.h"
#include "desktop/service/clipbuf_port.h"

namespace hv::service {
namespace {

class RecordingClipBuffer final : public ClipBufferPort {
 public:
  void start() override { recording::clipbuf_start(); }
  void wipe() override { recording::clipbuf_wipe(); }
  std::optional<Bytes> take_clip() override { return recording::clipbuf_take_clip(); }
  bool buffering() const override { return recording::CLIPBUF_RUNNING.load(std::memory_order_relaxed); }
};

}  // namespace

ClipBufferPort& recording_clip_buffer() {
  static RecordingClipBuffer buffer;
  return buffer;
}

}  // namespace hv::service
