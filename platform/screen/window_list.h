// The window system that share targets, the veil and capture walk: its
// monitors and its top-level windows, as facts read afresh on every call.
// X11 in the program (platform/x11), a list in memory in tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen/screen_rect.h"

namespace hv::video {

struct MonitorFacts {
  int64_t id = 0;
  std::string device_name;
  std::optional<ScreenRect> rect;  // none when it can't be read
  bool primary = false;
};

// One top-level window as a walk sees it.
struct WindowFacts {
  int64_t id = 0;
  bool visible = false;        // mapped and viewable
  bool tool = false;           // not for the task bar: skip-taskbar, or a type other than normal or dialog
  bool cloaked = false;        // on another virtual desktop
  bool minimised = false;      // hidden or iconic
  bool click_through = false;  // takes no input: an empty input shape
  std::string title;           // UTF-8
  std::optional<ScreenRect> frame;  // with its decorations; none when it can't be read
  uint32_t pid = 0;                 // owning process; 0 when unknown
};

// The window system the walks run over: X11 in the program, a list in memory in tests.
class WindowList {
 public:
  virtual ~WindowList() = default;
  // In the order the system enumerates them.
  virtual std::vector<MonitorFacts> monitors() = 0;
  // Top of the z-order first, at most `max`.
  virtual std::vector<WindowFacts> windows(size_t max) = 0;
  // None when the window does not exist (any more).
  virtual std::optional<WindowFacts> window(int64_t id) = 0;
  virtual uint32_t own_pid() = 0;
  // The file name of a process's image; empty when it can't be read.
  virtual std::string process_image_name(uint32_t pid) = 0;
};

}  // namespace hv::video
