#include "desktop/commands/session_change.h"

namespace hv::commands {

std::unique_lock<std::mutex> session_change_lock() {
  static std::mutex mu;
  return std::unique_lock<std::mutex>(mu);
}

}  // namespace hv::commands
