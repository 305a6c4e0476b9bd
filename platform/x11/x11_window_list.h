// The window system of an X11 session, on XCB: RandR monitors (id = the
// monitor's name atom), the top-level windows top first (the window
// manager's stacking list, else the root's children), their states from the
// EWMH properties, owners from the X-Resource extension. Errors come back
// per request, so a window that vanishes mid-walk only fails its own
// queries. [any]: XCB connections are thread-safe.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "platform/screen/window_list.h"

namespace hv::platform {

class X11WindowList final : public video::WindowList {
 public:
  // Connects to `display` (none: $DISPLAY); fails with a text when there is no X server.
  static Result<std::unique_ptr<X11WindowList>, std::string> connect(const char* display = nullptr);
  ~X11WindowList() override;

  std::vector<video::MonitorFacts> monitors() override;
  std::vector<video::WindowFacts> windows(size_t max) override;
  std::optional<video::WindowFacts> window(int64_t id) override;
  uint32_t own_pid() override;
  std::string process_image_name(uint32_t pid) override;

  struct State;

 private:
  explicit X11WindowList(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The file name of /proc/PID/exe without a trailing " (deleted)"; empty
// when it can't be read.
std::string process_image_name_from_proc(uint32_t pid);

}  // namespace hv::platform
