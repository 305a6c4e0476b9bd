// The remote input guard: replays input only from the member who holds
// control while this member hosts and shares, throttles it, drops late and
// stale-picture events, and lets go of every held key and button whenever
// control ends, so nothing stays stuck on the host. Lives in the room state;
// every call runs under the room-state lock.
#pragma once

#include <cstdint>
#include <optional>
#include <set>

#include "base/bytes.h"
#include "base/clock.h"
#include "platform/screen/input_injector.h"

namespace hv::session {

struct InputGuard {
  std::optional<uint64_t> transit_min;
  std::optional<uint64_t> transit_min_prev;
  bool active = false;
  uint32_t controller = 0;
  Clock::TimePoint rate_window_at{};
  Clock::TimePoint transit_window_at{};
  std::set<uint16_t> held_keys;
  std::set<uint8_t> held_buttons;
  uint64_t injected = 0;
  uint64_t rejected = 0;
  uint64_t stale_picture = 0;
  uint64_t late = 0;
  uint32_t holder = 0;
  uint32_t rate_count = 0;
  uint16_t generation = 0;
  bool armed = false;
  bool host = false;
  bool mouse_only = false;
};

inline constexpr uint32_t kInputRatePerSecond = 600;
inline constexpr size_t kMaxHeldKeys = 16;

// Replays one input body from `sender`; `transit_us` is given for batch input.
void remote_input_apply(InputGuard& g, uint32_t sender, ByteSpan body, video::InputInjector& injector,
                        Clock::TimePoint now, std::optional<uint64_t> transit_us);
void input_release_all(InputGuard& g, video::InputInjector& injector);
void input_guard_set_holder(InputGuard& g, uint32_t holder, video::InputInjector& injector);
void input_guard_set_generation(InputGuard& g, uint16_t generation, video::InputInjector& injector);
// Binds `controller` when this member hosts, the guard is armed and the
// member is not 0; input from it is taken once the relay names it as holder.
// A different controller bound before is unbound first (its held input let go).
void input_guard_grant(InputGuard& g, uint32_t controller, bool mouse_only, video::InputInjector& injector);
// Unbinds the controller and releases held input.
void input_guard_unbind(InputGuard& g, video::InputInjector& injector);
// Unarms the guard when it is armed: no more input until the next share.
void input_guard_disarm(InputGuard& g, video::InputInjector& injector);

}  // namespace hv::session
