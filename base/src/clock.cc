/*
 * Converts wall time to Unix milliseconds and keeps the media clock, whose readings all count from
 * one shared reference instant.
 */
#include "base/clock.h"
#include "base/media_clock.h"

namespace hv {

SystemClock& SystemClock::instance() {
  static SystemClock clock;
  return clock;
}

uint64_t unix_ms(Clock::WallTime t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  // Times before 1970 give 0, as the cast would wrap them to huge values.
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

namespace {
std::chrono::steady_clock::time_point media_reference() {
  static const auto reference = std::chrono::steady_clock::now();
  return reference;
}
}  // namespace

uint64_t media_clock_us() noexcept {
  // Taken before `now`; in the other order the first call would read an instant earlier than its
  // own reference.
  const auto reference = media_reference();
  const auto now = std::chrono::steady_clock::now();
  if (now <= reference) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now - reference).count());
}

uint64_t mono_ms() noexcept { return media_clock_us() / 1000; }

double media_clock_ms(std::chrono::steady_clock::time_point t) noexcept {
  return std::chrono::duration<double, std::milli>(t - media_reference()).count();
}

}  // namespace hv
