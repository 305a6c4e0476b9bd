// How many heaps the C library's allocator keeps for the process's threads.
#pragma once

namespace hv {

// Bounds glibc's per-thread heaps (arenas) to a few for a program that runs
// for hours. By default a thread that finds the heaps busy gets one of its
// own, up to eight per core, and each arena keeps up to a few megabytes of
// freed memory: with threads coming and going on every reconnect, a member
// of a soak had forty arenas for its 35 threads after eight minutes, holding
// 34 MB for 10 MB in use, and its memory rose with them. Real-time threads
// allocate nothing, so sharing the heaps costs them nothing. Call once at
// start, before the program's threads; elsewhere than glibc a no-op.
void heap_bound_arenas() noexcept;

}  // namespace hv
