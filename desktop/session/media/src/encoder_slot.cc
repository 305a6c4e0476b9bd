/*
 * Hands the newest captured frame to the encoder through a slot that holds one. push replaces a
 * frame not yet taken, so a slow encoder skips old pictures instead of queueing them. mu_ guards
 * the slot and the wake counter, which push and wake raise and wait_and_take compares with the
 * value it last saw.
 */
#include "desktop/session/media/encoder_slot.h"

#include <mutex>

#include "base/log.h"

namespace hv::session {

bool screen_frame_complete(size_t pixels_len, uint64_t width, uint64_t height, uint64_t stride) {
  if (width > stride / 4) return false;  // rows would overlap
  if (height == 0) return true;
  if (stride != 0 && height > UINT64_MAX / stride) return false;
  return pixels_len >= height * stride;
}

bool EncoderSlot::push(Bytes pixels, uint64_t width, uint64_t height, uint64_t stride, uint64_t capture_us) {
  if (!screen_frame_complete(pixels.size(), width, height, stride)) {
    log_warn("session", "dropped a captured frame of {} bytes for {}x{} at stride {}", pixels.size(), width, height,
             stride);
    return false;
  }
  {
    MutexLock lock(mu_);
    if (pending_) frames_replaced_.fetch_add(1, std::memory_order_relaxed);
    // Width and height share one 64-bit value, so a reader cannot pair the width of one frame with
    // the height of another.
    capture_size_.store((width << 32) + height, std::memory_order_relaxed);
    pending_ = ScreenFrame{std::move(pixels), width, height, stride, capture_us};
    ++wake_counter_;
  }
  cv_.notify_one();
  return true;
}

std::optional<ScreenFrame> EncoderSlot::take() {
  MutexLock lock(mu_);
  std::optional<ScreenFrame> frame = std::move(pending_);
  // A moved-from optional still holds a value; without the reset the next call would return an
  // emptied frame.
  pending_.reset();
  return frame;
}

std::optional<ScreenFrame> EncoderSlot::wait_and_take(std::chrono::milliseconds timeout) {
  MutexLock lock(mu_);
  // The counter seen by the previous wait, not the one now: a wake that came
  // while the encoder was busy ends this wait at once instead of being lost.
  if (!pending_) cv_.wait_for(lock, timeout, [&]() REQUIRES(mu_) { return wake_counter_ != waited_counter_; });
  waited_counter_ = wake_counter_;
  std::optional<ScreenFrame> frame = std::move(pending_);
  pending_.reset();
  return frame;
}

void EncoderSlot::drop_pending() {
  MutexLock lock(mu_);
  pending_.reset();
}

void EncoderSlot::wake() {
  {
    MutexLock lock(mu_);
    ++wake_counter_;
  }
  cv_.notify_all();
}

}  // namespace hv::session
