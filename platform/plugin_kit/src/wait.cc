/*
 * Polls a condition with a sleep after each busy answer, and looks one last time after the final
 * sleep.
 */
#include "platform/plugin_kit/wait.h"

#include <thread>

namespace hv::kit {

bool wait_while(const std::function<bool()>& busy, std::chrono::milliseconds step, int max_steps) {
  for (int i = 0; i < max_steps; ++i) {
    if (!busy()) return true;
    std::this_thread::sleep_for(step);
  }
  return !busy();
}

}  // namespace hv::kit
