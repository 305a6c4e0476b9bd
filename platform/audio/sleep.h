// Sleeping for the audio threads that pace themselves ("hv-voice",
// "hv-devtest"). Code outside platform/ sleeps only through these, so tests
// can substitute their own pacing.
#pragma once

#include <chrono>
#include <functional>

namespace hv::platform {

using SleepFn = std::function<void(std::chrono::steady_clock::duration)>;

// Sleeps the calling thread for about `d`.
void thread_sleep(std::chrono::steady_clock::duration d);
// A SleepFn that calls thread_sleep.
SleepFn system_sleep();

}  // namespace hv::platform
