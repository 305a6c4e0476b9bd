/*
 * Fills the program's ports from the X11 display: the injectors are set unconditionally, while
 * capture and pointer each stay as the caller left them when their own connect() fails.
 */
#include "desktop/shell/x11/x11_ports.h"

#include <memory>
#include <optional>

#include "platform/x11/x11_frame_source.h"
#include "platform/x11/x11_input_injector.h"
#include "platform/x11/x11_pointer.h"
#include "platform/x11/x11_window_list.h"

namespace hv::shell {

void add_x11_ports(AppPorts& ports) {
  ports.injectors = platform::x11_input_injectors();
  if (auto windows = platform::X11WindowList::connect()) {
    static std::unique_ptr<platform::X11WindowList> list = std::move(*windows);
    ports.capture = std::make_shared<const video::CaptureEnvironment>(platform::x11_capture_environment(*list));
  }
  if (auto pointer = platform::X11Pointer::connect()) {
    // Held by shared_ptr so that the lambda can be copied, which a captured unique_ptr would
    // prevent.
    ports.pointer = [p = std::shared_ptr<platform::X11Pointer>(std::move(*pointer))]() -> std::optional<platform::PhysicalPosition> {
      auto at = p->position();
      if (!at) return std::nullopt;
      return platform::PhysicalPosition{at->first, at->second};
    };
  }
}

}  // namespace hv::shell
