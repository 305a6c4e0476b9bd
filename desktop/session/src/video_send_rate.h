// VideoSendRate: the shared screen's send-rate state, behind its own lock.
// The status report steps the controller; the screen encoder thread reads
// its rate, frame rate, size divisor and pause before each picture. Lock
// order: after the status report's slot, before the room-state lock
// (session_impl.h).
#pragma once

#include "base/clock.h"
#include "base/mutex.h"
#include "desktop/session/rate/rate_controller.h"

namespace hv::session {

struct VideoSendRate {
  Mutex mu;
  RateController rc GUARDED_BY(mu){Quality::kAuto, Clock::TimePoint{}};
  // A control holder exists while the member shares the screen.
  bool controlled GUARDED_BY(mu) = false;
};

}  // namespace hv::session
