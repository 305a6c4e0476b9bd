// Process-wide audio values shared by the shell, the voice audio engine and
// its device callbacks. All are atomics, read and written without locks.
#pragma once

#include <atomic>
#include <cstdint>

#include "desktop/recording/clipbuf_flag.h"

namespace hv::audio {

// Sample rate of the last voice output stream that was built.
extern std::atomic<uint32_t> OUTPUT_RATE;
// Playback callbacks that came later than three buffers plus 10 ms.
extern std::atomic<uint64_t> RENDER_GAPS;
// Whether the open-door memory clip buffer runs (owned by the buffer).
using recording::CLIPBUF_RUNNING;

// Milliseconds since the process-wide monotonic start instant, plus one, so
// that a heartbeat stamp of 0 means "never". [any]
uint64_t heartbeat_now_ms() noexcept;

// The times of the latest device callbacks and the device-lost flag of one
// voice audio engine; read by the shell's audio watcher.
struct AudioHeartbeat {
  std::atomic<uint64_t> last_render_ms{0};
  std::atomic<uint64_t> last_capture_ms{0};
  std::atomic<bool> device_lost{false};
};

}  // namespace hv::audio
