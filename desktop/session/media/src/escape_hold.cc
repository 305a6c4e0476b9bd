#include "desktop/session/media/escape_hold.h"

namespace hv::session {

bool EscapeHold::check(bool i_am_host, RemoteControlGuard& guard) {
  if (!i_am_host) return false;
  // A remote controller's own Escape shows in the local key state too, so it
  // must not count as the host holding the key.
  const bool held_locally = guard.has_grant() && guard.local_escape_down() && !guard.remote_holds_key(kHidEscape);
  if (!held_locally) {
    down_since_.reset();
    return false;
  }
  const Clock::TimePoint now = clock_.now();
  if (!down_since_) down_since_ = now;
  if (now - *down_since_ < kEscapeHold) return false;
  down_since_.reset();
  guard.revoke();
  return true;
}

}  // namespace hv::session
