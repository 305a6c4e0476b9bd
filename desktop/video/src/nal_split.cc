#include "desktop/video/nal_split.h"

namespace hv::video {

std::vector<NalUnit> nal_split(ByteSpan au) {
  std::vector<NalUnit> units;
  for (size_t p = 0; p + 2 < au.size(); ++p) {
    if (au[p + 2] > 1) {
      p += 2;  // no start code can end at p, p + 1 or p + 2
      continue;
    }
    if (au[p] != 0 || au[p + 1] != 0 || au[p + 2] != 1) continue;
    const size_t start = (p > 0 && au[p - 1] == 0) ? p - 1 : p;
    if (!units.empty()) units.back().end = start;
    units.push_back({start, p + 3, au.size()});
    p += 2;
  }
  // A start code at the very end, or one the next start code cuts short, has no header byte.
  std::erase_if(units, [](const NalUnit& n) { return n.header >= n.end; });
  return units;
}

}  // namespace hv::video
