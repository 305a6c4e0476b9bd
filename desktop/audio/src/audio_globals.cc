/*
 * Defines zeroed shared atomics and a heartbeat time one millisecond ahead of mono_ms.
 */
#include "desktop/audio/audio_globals.h"

#include "base/media_clock.h"

namespace hv::audio {

std::atomic<uint32_t> OUTPUT_RATE{0};
std::atomic<uint64_t> RENDER_GAPS{0};

uint64_t heartbeat_now_ms() noexcept { return mono_ms() + 1; }

}  // namespace hv::audio
