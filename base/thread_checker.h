// ThreadChecker: binds to the first thread that calls it and checks later
// calls come from the same one (debug builds abort on a mismatch).
#pragma once

#include <atomic>
#include <thread>

#include "base/check.h"

namespace hv {

class ThreadChecker {
 public:
  bool called_on_valid_thread() const {
    const auto self = std::this_thread::get_id();
    std::thread::id expected{};
    if (owner_.compare_exchange_strong(expected, self)) return true;
    return expected == self;
  }
  void check() const {
#ifndef NDEBUG
    HV_CHECK(called_on_valid_thread());
#endif
  }
  // Lets the next caller become the owner (an object handed to a new thread).
  void detach() { owner_.store(std::thread::id{}); }

 private:
  mutable std::atomic<std::thread::id> owner_{};
};

}  // namespace hv
