// Replays remote-control input on the host's desktop: pointer events inside
// the shared area, keys, typed text and wheel turns. The session owns one for
// its life and calls it from its receive path and its tick, with the room
// state locked: an injector never calls back into the session. [any]
#pragma once

#include "platform/screen/input_event.h"

namespace hv::video {

class InputInjector {
 public:
  virtual ~InputInjector() = default;
  // Replays one event; never fails towards the caller.
  virtual void input_inject(const records::InputEvent& event) = 0;
  // True while the local Escape key is physically down.
  virtual bool escape_held() = 0;
};

// Injects nothing; Escape is never down.
class NullInputInjector final : public InputInjector {
 public:
  void input_inject(const records::InputEvent&) override {}
  bool escape_held() override { return false; }
};

}  // namespace hv::video
