// The mouse pointer of an X11 session: QueryPointer on the root window of
// the display's screen, in desktop pixels. [any]: XCB connections are
// thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/result.h"

namespace hv::platform {

class X11Pointer {
 public:
  // Connects to `display` (none: $DISPLAY); fails with a text when there is no X server.
  static Result<std::unique_ptr<X11Pointer>, std::string> connect(const char* display = nullptr);
  ~X11Pointer();

  // Where the pointer is; none when it is on another screen or the server is gone.
  std::optional<std::pair<int32_t, int32_t>> position();

  struct State;

 private:
  explicit X11Pointer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace hv::platform
