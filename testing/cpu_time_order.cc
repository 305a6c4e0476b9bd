/*
 * Times every form on the calling thread's CPU clock and then judges the order. least_cpu_ns sizes
 * a sample for each form, takes one per round and keeps the smallest time per run;
 * check_speed_order expects those times at the same indexes as the forms.
 */
#include "testing/cpu_time_order.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace hv::testing {
namespace {

double thread_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// The CPU time of `repeats` runs of `form`.
double sample_ns(const TimedForm& form, int repeats) {
  const double start = thread_cpu_ns();
  for (int i = 0; i < repeats; ++i) form.run();
  return thread_cpu_ns() - start;
}

}  // namespace

std::vector<double> least_cpu_ns(std::span<const TimedForm> forms, int rounds, std::chrono::nanoseconds sample) {
  const size_t n = forms.size();
  // One run each first: it warms the caches and work areas and sets how
  // many runs make a sample.
  std::vector<int> repeats(n);
  for (size_t i = 0; i < n; ++i) {
    // The floor of 1 ns keeps the division below from dividing by zero. With a sample of 1 ms, a
    // form that took 250 ns gets 4000 runs; one slower than the sample still gets one.
    const double once = std::max(sample_ns(forms[i], 1), 1.0);
    repeats[i] = static_cast<int>(std::clamp(static_cast<double>(sample.count()) / once, 1.0, 1e6));
  }
  std::vector<double> least(n, std::numeric_limits<double>::infinity());
  for (int r = 0; r < rounds; ++r) {
    for (size_t j = 0; j < n; ++j) {
      // With three forms, round 1 runs them in the order 1, 2, 0.
      const size_t i = (j + static_cast<size_t>(r)) % n;
      least[i] = std::min(least[i], sample_ns(forms[i], repeats[i]) / repeats[i]);
    }
  }
  return least;
}

OrderCheck check_speed_order(std::span<const TimedForm> forms, std::span<const double> ns, double margin) {
  OrderCheck out;
  char line[160];
  for (size_t i = 0; i < forms.size(); ++i) {
    std::snprintf(line, sizeof line, "  %-16s %12.1f us\n", forms[i].name.c_str(), ns[i] / 1e3);
    out.table += line;
    for (size_t j = 0; j < i; ++j) {
      // Compared with every earlier form, not just its neighbour: at margin 1.1, 105 after 100
      // passes and 115 is a fault.
      if (ns[i] <= margin * ns[j]) continue;
      std::snprintf(line, sizeof line, "%s takes %.2f times the CPU time of the simpler %s (at most %.2f)",
                    forms[i].name.c_str(), ns[i] / ns[j], forms[j].name.c_str(), margin);
      out.faults.push_back(line);
    }
  }
  return out;
}

}  // namespace hv::testing
