/*
 * Blocks the calling thread for a relative time; a zero or negative duration returns at once.
 */
#include "platform/audio/sleep.h"

#include <thread>

namespace hv::platform {

void thread_sleep(std::chrono::steady_clock::duration d) {
  if (d > d.zero()) std::this_thread::sleep_for(d);
}

SleepFn system_sleep() { return [](std::chrono::steady_clock::duration d) { thread_sleep(d); }; }

}  // namespace hv::platform
