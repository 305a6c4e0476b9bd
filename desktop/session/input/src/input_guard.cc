/*
 * Filters decoded input events and keeps the held sets in step with what the injector was told. A
 * body gets in only from a sender that is both the bound controller and the named holder, while
 * host and armed are set. Each event then meets the late, stale-picture, rate and mouse-only
 * checks before the held sets decide whether a press or release is replayed. The grant, holder,
 * generation and disarm calls change the state those checks read, and let go of held input that
 * the change would strand.
 */
#include "desktop/session/input/input_guard.h"

#include <algorithm>
#include <chrono>
#include <type_traits>
#include <utility>

#include "desktop/records/input_message.h"

namespace hv::session {
namespace {

using namespace std::chrono_literals;
using records::InputButton;
using records::InputKey;
using records::InputMove;
using records::InputRelease;
using records::InputText;
using records::InputWheel;

// Stands in for both coordinates of a button release made here, where no event supplies a
// position.
constexpr uint16_t kMiddle = 32767;
// Smallest lag behind the baseline that counts as late, in microseconds: a lag of exactly one
// second still passes.
constexpr uint64_t kLateUs = 1000001;

bool is_press(const records::InputEvent& e) {
  if (auto* b = std::get_if<InputButton>(&e)) return b->down;
  if (auto* k = std::get_if<InputKey>(&e)) return k->down;
  return false;
}

// A release of a key or button the controller holds here, or its let-go of
// everything: no limit drops these, or the press would stay down on this
// desktop. They are bounded by what is held, so they cannot flood it.
bool lets_go_of_held(const InputGuard& g, const records::InputEvent& e) {
  if (auto* b = std::get_if<InputButton>(&e)) return !b->down && g.held_buttons.contains(b->button);
  if (auto* k = std::get_if<InputKey>(&e)) return !k->down && g.held_keys.contains(k->usage);
  return std::holds_alternative<InputRelease>(e);
}

// Counts events replayed from bodies; releases made by input_release_all go straight to the
// injector and leave `injected` alone.
void replay(InputGuard& g, video::InputInjector& injector, const records::InputEvent& e) {
  injector.input_inject(e);
  ++g.injected;
}

}  // namespace

void input_release_all(InputGuard& g, video::InputInjector& injector) {
  // The set is emptied as it is read, so a second call finds nothing and sends no release twice.
  const auto keys = std::exchange(g.held_keys, {});
  for (uint16_t usage : keys) injector.input_inject(InputKey{usage, false});
  const auto buttons = std::exchange(g.held_buttons, {});
  for (uint8_t b : buttons) injector.input_inject(InputButton{b, false, kMiddle, kMiddle});
}

void input_guard_unbind(InputGuard& g, video::InputInjector& injector) {
  g.active = false;
  input_release_all(g, injector);
  g.transit_min.reset();
  g.transit_min_prev.reset();
}

void input_guard_grant(InputGuard& g, uint32_t controller, bool mouse_only, video::InputInjector& injector) {
  if (!g.host || !g.armed || controller == 0) return;
  // The previous controller can no longer send its releases, and its
  // delivery times say nothing about the new one's: start over.
  if (g.active && g.controller != controller) input_guard_unbind(g, injector);
  g.active = true;
  g.controller = controller;
  g.mouse_only = mouse_only;
}

void input_guard_disarm(InputGuard& g, video::InputInjector& injector) {
  if (!g.armed) return;
  g.armed = false;
  input_guard_unbind(g, injector);
}

void input_guard_set_holder(InputGuard& g, uint32_t holder, video::InputInjector& injector) {
  // Stored even when nothing is bound, so a later grant to this member takes input at once.
  g.holder = holder;
  if (g.active && holder != g.controller) input_guard_unbind(g, injector);
}

void input_guard_set_generation(InputGuard& g, uint16_t generation, video::InputInjector& injector) {
  if (generation == g.generation) return;
  g.generation = generation;
  // Only buttons are let go on a new picture; held keys stay down, since they do not point at a
  // place in it.
  const auto buttons = std::exchange(g.held_buttons, {});
  for (uint8_t b : buttons) injector.input_inject(InputButton{b, false, kMiddle, kMiddle});
}

void remote_input_apply(InputGuard& g, uint32_t sender, ByteSpan body, video::InputInjector& injector,
                        Clock::TimePoint now, std::optional<uint64_t> transit_us) {
  // A refused body counts once, however many events it carries, and leaves the transit and rate
  // windows untouched.
  if (!g.active || g.controller != sender || g.controller != g.holder || !g.host || !g.armed) {
    ++g.rejected;
    return;
  }
  const records::DecodedInput input = records::proto_decode_input(body);

  bool late = false;
  if (transit_us) {
    const uint64_t t = *transit_us;
    if (now - g.transit_window_at >= 5s) {
      // The last window's minimum is kept so a slow first transit cannot become the baseline: with
      // 1000 before and 1201000 now, the baseline stays 1000 and the lag of 1200000 is late.
      g.transit_min_prev = g.transit_min;
      g.transit_window_at = now;
      g.transit_min = t;
    } else {
      // After an unbind the minimum is empty even inside a window, so the next transit starts it
      // afresh.
      g.transit_min = g.transit_min ? std::min(*g.transit_min, t) : t;
    }
    const uint64_t baseline = g.transit_min_prev ? std::min(*g.transit_min, *g.transit_min_prev) : *g.transit_min;
    late = t >= baseline && t - baseline >= kLateUs;
  }
  if (now - g.rate_window_at >= 1s) {
    g.rate_window_at = now;
    g.rate_count = 0;
  }
  // A body without a generation, or a guard still at 0, turns this check off.
  const bool old_picture = input.generation && g.generation != 0 && *input.generation != g.generation;

  for (const records::InputEvent& e : input.events) {
    const bool pointer = std::holds_alternative<InputMove>(e) || std::holds_alternative<InputWheel>(e);
    if (late && (pointer || std::holds_alternative<InputText>(e) || is_press(e))) {
      ++g.late;
      continue;
    }
    if (old_picture && (pointer || (std::holds_alternative<InputButton>(e) && is_press(e)))) {
      ++g.stale_picture;
      continue;
    }
    if (!lets_go_of_held(g, e)) {
      // The 601st counted event in a window is refused. Late and stale events never reach this
      // count, but mouse-only refusals use it up.
      if (++g.rate_count > kInputRatePerSecond) {
        ++g.rejected;
        continue;
      }
      if (g.mouse_only && (std::holds_alternative<InputKey>(e) || std::holds_alternative<InputText>(e))) {
        ++g.rejected;
        continue;
      }
    }
    if (auto* b = std::get_if<InputButton>(&e)) {
      if (b->down) {
        g.held_buttons.insert(b->button);
        replay(g, injector, e);
      } else if (g.held_buttons.erase(b->button) > 0) {
        replay(g, injector, e);
      }
    } else if (auto* k = std::get_if<InputKey>(&e)) {
      if (k->down) {
        // With 16 keys held, a new key is dropped without touching `rejected`, while a repeated
        // press of a held key still goes through because the set does not grow.
        if (g.held_keys.size() < kMaxHeldKeys) {
          g.held_keys.insert(k->usage);
          replay(g, injector, e);
        } else if (g.held_keys.contains(k->usage)) {
          replay(g, injector, e);
        }
      } else if (g.held_keys.erase(k->usage) > 0) {
        replay(g, injector, e);
      }
    } else if (std::holds_alternative<InputRelease>(e)) {
      input_release_all(g, injector);
    } else {
      replay(g, injector, e);
    }
  }
}

}  // namespace hv::session
