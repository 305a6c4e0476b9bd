// The process-wide monotonic media clock: zero at its first use, shared by
// every sender and receiver in the process. It stamps `sent_us` of media
// messages and the receive-side timings.
#pragma once

#include <chrono>
#include <cstdint>

namespace hv {

// Microseconds since the clock's reference instant. [any]
uint64_t media_clock_us() noexcept;
// The same clock in milliseconds. [any]
uint64_t mono_ms() noexcept;
// The steady-clock instant `t` on the media clock, in milliseconds; negative
// before the reference instant. [any]
double media_clock_ms(std::chrono::steady_clock::time_point t) noexcept;

}  // namespace hv
