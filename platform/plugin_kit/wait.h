// A bounded wait for something another thread finishes, for teardown only:
// looks at `busy` up to `max_steps` times, `step` apart. True when it cleared.
#pragma once

#include <chrono>
#include <functional>

namespace hv::kit {

bool wait_while(const std::function<bool()>& busy, std::chrono::milliseconds step, int max_steps);

}  // namespace hv::kit
