/*
 * Reads the boot clock from CLOCK_BOOTTIME, which on Linux also counts time the machine spends
 * suspended, and shares one stateless instance.
 */
#include "base/boot_clock.h"

#include <time.h>

#include <chrono>

namespace hv {
namespace {

class SystemBootClock final : public BootClock {
 public:
  Clock::TimePoint now() const override {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    // Both parts are added before the cast, so rounding happens once.
    return Clock::TimePoint(std::chrono::duration_cast<Clock::Duration>(std::chrono::seconds(ts.tv_sec) +
                                                                        std::chrono::nanoseconds(ts.tv_nsec)));
  }
};

}  // namespace

const BootClock& BootClock::system() {
  static const SystemBootClock clock;
  return clock;
}

}  // namespace hv
