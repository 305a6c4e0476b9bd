// The host takes remote control back by holding the local Escape key for one
// second. Polled by the session's 50 ms tick under the RoomState lock; when
// it reports true the tick sends the control revoke to the relay.
#pragma once

#include <cstdint>
#include <optional>

#include "base/clock.h"

namespace hv::session {

inline constexpr uint8_t kHidEscape = 41;
inline constexpr Clock::Duration kEscapeHold = std::chrono::seconds(1);

// The remote-control state the check reads and ends; the session backs it
// with its input guard and injector, all under the RoomState lock.
class RemoteControlGuard {
 public:
  virtual ~RemoteControlGuard() = default;
  virtual bool has_grant() const = 0;
  // Remote input currently holds this HID usage down.
  virtual bool remote_holds_key(uint8_t usage) const = 0;
  // The physical local Escape key is down (read through the injector).
  virtual bool local_escape_down() const = 0;
  // Clears the grant, releases every key and button held by remote input and
  // clears both transit minima.
  virtual void revoke() = 0;
};

class EscapeHold {
 public:
  explicit EscapeHold(const Clock& clock) : clock_(clock) {}

  // True when control has just been taken back. The caller holds the
  // RoomState lock.
  bool check(bool i_am_host, RemoteControlGuard& guard);

 private:
  const Clock& clock_;
  std::optional<Clock::TimePoint> down_since_;
};

}  // namespace hv::session
