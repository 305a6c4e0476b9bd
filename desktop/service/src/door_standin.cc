/*
 * Holds the process-wide open-door flag, false at first, and a door_close_thread that does
 * nothing.
 */
#include "desktop/service/door_standin.h"

namespace hv::service {

std::atomic<bool>& door_open() {
  static std::atomic<bool> open{false};
  return open;
}

void door_close_thread(std::string, std::shared_ptr<const ApiClient>) {}

}  // namespace hv::service
