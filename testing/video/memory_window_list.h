// A window system held in memory: monitors, windows top first, process
// image names. Tests fill the public fields. [any thread, one at a time]
#pragma once

#include <algorithm>
#include <map>

#include "desktop/video/share_targets.h"

namespace hv::testing {

class MemoryWindowList final : public video::WindowList {
 public:
  std::vector<video::MonitorFacts> monitor_list;
  std::vector<video::WindowFacts> window_list;  // top first
  uint32_t own = 1;
  std::map<uint32_t, std::string> image_names;
  int name_queries = 0;

  std::vector<video::MonitorFacts> monitors() override { return monitor_list; }
  std::vector<video::WindowFacts> windows(size_t max) override {
    return {window_list.begin(), window_list.begin() + std::min(max, window_list.size())};
  }
  std::optional<video::WindowFacts> window(int64_t id) override {
    for (const auto& w : window_list)
      if (w.id == id) return w;
    return std::nullopt;
  }
  uint32_t own_pid() override { return own; }
  std::string process_image_name(uint32_t pid) override {
    ++name_queries;
    auto it = image_names.find(pid);
    return it == image_names.end() ? std::string() : it->second;
  }

  // A visible application window.
  static video::WindowFacts app_window(int64_t id, uint32_t pid, video::ScreenRect frame, std::string title = "App") {
    video::WindowFacts w;
    w.id = id;
    w.visible = true;
    w.title = std::move(title);
    w.frame = frame;
    w.pid = pid;
    return w;
  }
};

}  // namespace hv::testing
