// LinkQuality: the link quality block of the interface's state (UiState),
// which the status report fills every 500 ms. Plain values.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace hv::session {

using TextRow = std::pair<std::string, std::string>;

struct LinkQuality {
  std::string words;
  std::string level;
  uint64_t rtt_ms = 0;
  uint64_t up_kbps = 0;
  uint64_t down_kbps = 0;
  float video_fps = 0;
  uint32_t video_kbps_target = 0;
  float video_fps_sent = 0;
  uint64_t sharpened = 0;
  std::string encoder;
  uint64_t reconnects = 0;
  std::vector<TextRow> streams;
  double av_offset_ms = 0;
  uint32_t send_w = 0;
  uint32_t send_h = 0;
  std::string mode;
  std::vector<TextRow> stages;
  std::string path;
  std::string path_detail;
  bool operator==(const LinkQuality&) const = default;
};

}  // namespace hv::session
