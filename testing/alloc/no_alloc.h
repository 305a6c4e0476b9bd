// NoAllocScope: counts heap allocations made on the calling thread while it
// lives. Needs the binary to link hv_testing_alloc (which replaces operator new).
#pragma once

#include <cstddef>

namespace hv::testing {

size_t thread_allocation_count();

class NoAllocScope {
 public:
  NoAllocScope() : start_(thread_allocation_count()) {}
  size_t count() const { return thread_allocation_count() - start_; }

 private:
  size_t start_;
};

}  // namespace hv::testing
