// One application whose sound can be shared: its id (handed back in the
// sound-share choice), its display name and its process id.
#pragma once

#include <cstdint>
#include <string>

namespace hv::audio {

struct SoundApp {
  std::string id;
  std::string name;
  uint32_t pid = 0;
  bool operator==(const SoundApp&) const = default;
};

}  // namespace hv::audio
