// The main of a benchmark whose calls make and free large buffers: the heap
// is first told to keep its pages, as a long-running program's heap does
// once warm, so that glibc neither hands the freed top of the heap back
// after each call (the trim bound) nor maps and unmaps each buffer of a few
// megabytes on its own (the mapping bound); what is measured is then the
// calls' own work, not the kernel's page faults.
#pragma once

#include <benchmark/benchmark.h>
#include <malloc.h>

namespace hv::bench {

inline int run_with_heap_kept(int argc, char** argv, int trim_bound, int mapping_bound = 0) {
  mallopt(M_TRIM_THRESHOLD, trim_bound);
  if (mapping_bound > 0) mallopt(M_MMAP_THRESHOLD, mapping_bound);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace hv::bench
