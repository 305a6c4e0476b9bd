// Replays remote-control input on the host's desktop; the screen and platform
// subsystem implements it. Called with the room state locked: it must not
// call back into the session.
#pragma once

#include "desktop/records/input_message.h"

namespace hv::session {

class InputInjector {
 public:
  virtual ~InputInjector() = default;
  // Replays one event; never fails towards the caller.
  virtual void inject(const records::InputEvent& event) = 0;
  // True while the local Escape key is physically down.
  virtual bool escape_down() = 0;
};

// Injects nothing; Escape is never down.
class NullInputInjector final : public InputInjector {
 public:
  void inject(const records::InputEvent&) override {}
  bool escape_down() override { return false; }
};

}  // namespace hv::session
