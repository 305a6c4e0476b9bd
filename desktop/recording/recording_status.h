// The state of the local recording as the interface shows it.
#pragma once

#include <cstdint>
#include <string>

namespace hv::recording {

struct RecordingStatus {
  bool on = false;
  uint64_t secs = 0;   // recorded seconds
  uint64_t bytes = 0;  // written
  std::string dir;
  std::string error;  // the recorder's last error text
  uint64_t dropped = 0;
  bool paused = false;
  bool operator==(const RecordingStatus&) const = default;
};

}  // namespace hv::recording
