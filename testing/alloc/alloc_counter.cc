// Replaces the global allocation functions to count allocations per thread.
#include <cstdlib>
#include <new>

#include "testing/alloc/no_alloc.h"

namespace {
// Each thread has its own count, so allocations on other threads never disturb a measurement. It
// only grows, and frees do not lower it.
thread_local size_t t_allocations = 0;

void* counted_alloc(size_t size, size_t align = 0) {
  ++t_allocations;
  // malloc(0) may return null, which would be taken for exhausted memory below and throw.
  if (size == 0) size = 1;
  // aligned_alloc is given a multiple of the alignment: 100 bytes at 64 become 163 / 64 * 64 =
  // 128.
  void* p = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (size + align - 1) / align * align)
                                               : std::malloc(size);
  if (!p) throw std::bad_alloc();
  return p;
}
}  // namespace

namespace hv::testing {
size_t thread_allocation_count() { return t_allocations; }
}  // namespace hv::testing

void* operator new(size_t size) { return counted_alloc(size); }
void* operator new[](size_t size) { return counted_alloc(size); }
void* operator new(size_t size, std::align_val_t a) { return counted_alloc(size, static_cast<size_t>(a)); }
void* operator new[](size_t size, std::align_val_t a) { return counted_alloc(size, static_cast<size_t>(a)); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  // Counts for itself, because counted_alloc throws on failure and a throw out of this noexcept
  // function would terminate the program.
  ++t_allocations;
  return std::malloc(size ? size : 1);
}
// free takes memory from both malloc and aligned_alloc, so one call serves all the delete forms.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }
