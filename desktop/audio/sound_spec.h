// What the member chose to share as sound: the capture mode, up to two
// applications with their display names, the applications left out, and a
// level per source. Filled from the interface, read by the sound share.
#pragma once

#include <string>
#include <vector>

namespace hv::audio {

struct SoundSpec {
  std::string mode;
  std::string app;
  std::string app_name;
  std::string app2;
  std::string app2_name;
  std::vector<std::string> exclude;
  float level1 = 1.0f;
  float level2 = 1.0f;
  bool operator==(const SoundSpec&) const = default;
};

}  // namespace hv::audio
