// Real-time factors (processing time / chunk length) of streaming chunks of
// 160, 320 and 560 ms, and the default chunk length chosen from them. [any]
#pragma once

#include <string>

#include "base/mutex.h"

namespace hv::vt {

class RtfTracker {
 public:
  // Folds one measurement in; lengths other than 160, 320 and 560 are ignored.
  void rtf_update(int chunk_ms, double ms_per_chunk);
  int default_chunk_ms() const;
  // "160:%.3f 320:%.3f 560:%.3f"
  std::string rtf_text() const;

 private:
  mutable Mutex mu_;
  double r160_ GUARDED_BY(mu_) = -1;
  double r320_ GUARDED_BY(mu_) = -1;
  double r560_ GUARDED_BY(mu_) = -1;
};

}  // namespace hv::vt
