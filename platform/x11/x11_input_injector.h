// Remote-control input on an X11 desktop through the XTEST extension: the
// pointer placed inside the share area (the root window is the virtual
// desktop), buttons, wheel clicks, keys by their evdev key codes, and typed
// text on spare key codes that are given the text's key symbols. One X
// connection per injector, used under its lock; the requests of one event
// are flushed together. [any]
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "platform/screen/input_injector.h"
#include "platform/screen/share_area.h"

namespace hv::platform {

class X11InputInjector final : public video::InputInjector {
 public:
  // Connects to `display` (none: $DISPLAY); fails with a text when there is
  // no X server or it lacks XTEST.
  static Result<std::unique_ptr<X11InputInjector>, std::string> open(std::shared_ptr<video::ShareAreaSlot> area,
                                                                    const char* display = nullptr);
  // Lets go of what it still holds down and gives the spare key codes their
  // empty mapping back.
  ~X11InputInjector() override;

  // Pointer events need a share area (dropped without one); keys, text and
  // wheel turns are injected all the same. Release does nothing: the session
  // lets go of what its controller holds itself.
  void input_inject(const records::InputEvent& event) override;
  // True while the Escape key (X key code 9) is down on this display.
  bool escape_held() override;

  struct State;

 private:
  explicit X11InputInjector(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The program's injectors: one X11 injector per session on $DISPLAY, or,
// when that can't be opened, one that injects nothing (logged once per session).
video::InputInjectorFactory x11_input_injectors();

}  // namespace hv::platform
