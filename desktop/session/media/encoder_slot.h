// The hand-over point between the screen capture thread and the encoder
// thread: it holds only the newest captured frame, so a slow encoder never
// queues frames, and a wake counter that ends the encoder's wait early.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

#include "base/bytes.h"
#include "base/mutex.h"

namespace hv::session {

// One captured frame: 4 bytes per pixel (blue, green, red, alpha); row y
// starts at y x stride.
struct ScreenFrame {
  Bytes pixels;
  uint64_t width = 0;
  uint64_t height = 0;
  uint64_t stride = 0;
  uint64_t capture_us = 0;
};

// True when `pixels_len` holds every row that width, height and stride name.
bool screen_frame_complete(size_t pixels_len, uint64_t width, uint64_t height, uint64_t stride);

class EncoderSlot {
 public:
  // From the capture thread. Replaces a pending frame (counted in
  // frames_replaced), notes the capture size and wakes the encoder. A frame
  // whose buffer is shorter than its rows need is dropped and false returned.
  bool push(Bytes pixels, uint64_t width, uint64_t height, uint64_t stride, uint64_t capture_us);

  // The pending frame, if any; the slot becomes empty.
  std::optional<ScreenFrame> take();
  // take(), or when nothing is pending, waits until the wake counter moves
  // past the value the previous wait ended with (so a wake while nobody
  // waited is not lost) or `timeout` passes, and then takes whatever is pending.
  std::optional<ScreenFrame> wait_and_take(std::chrono::milliseconds timeout);

  // Drops a pending frame (a share ended).
  void drop_pending();
  // Advances the wake counter and wakes every waiter (the session stops).
  void wake();

  uint64_t frames_replaced() const { return frames_replaced_.load(std::memory_order_relaxed); }
  // width x 2^32 + height of the last frame handed over.
  uint64_t capture_size() const { return capture_size_.load(std::memory_order_relaxed); }

 private:
  Mutex mu_;
  CondVar cv_;
  std::optional<ScreenFrame> pending_ GUARDED_BY(mu_);
  uint32_t wake_counter_ GUARDED_BY(mu_) = 0;
  uint32_t waited_counter_ GUARDED_BY(mu_) = 0;  // wake_counter_ when the last wait ended
  std::atomic<uint64_t> frames_replaced_{0};
  std::atomic<uint64_t> capture_size_{0};
};

}  // namespace hv::session
