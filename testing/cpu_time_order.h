// Checks that forms of the same work ordered from simple to fast (kernel sets
// for more instruction sets) keep that order in speed, on a loaded machine:
// the thread's CPU time, which time spent waiting for a core does not add to,
// the least of many short samples, which load only makes longer, and the
// forms interleaved round by round, so that a slow spell of the machine falls
// on all of them alike.
#pragma once

#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace hv::testing {

// Whether this build checks every load and store (AddressSanitizer): where
// the checked code around the forms takes most of the time, the order of
// their speeds says nothing.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitized = true;
#elif defined(__has_feature)
inline constexpr bool kAddressSanitized = __has_feature(address_sanitizer);
#else
inline constexpr bool kAddressSanitized = false;
#endif

struct TimedForm {
  std::string name;
  std::function<void()> run;  // one piece of the work
};

// The least CPU time of one run of each form, in nanoseconds: `rounds`
// rounds, each running every form in turn (from another one each round) for
// about `sample` of CPU time.
std::vector<double> least_cpu_ns(std::span<const TimedForm> forms, int rounds, std::chrono::nanoseconds sample);

// A line for every form that takes more than `margin` times the time of a
// form before it (empty when the order holds), and a table of all the times.
struct OrderCheck {
  std::vector<std::string> faults;
  std::string table;
};
OrderCheck check_speed_order(std::span<const TimedForm> forms, std::span<const double> ns, double margin);

}  // namespace hv::testing
