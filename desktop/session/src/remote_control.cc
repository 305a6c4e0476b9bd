// Remote control: revoking a grant, sending input as the holder of control,
// and the host's Escape hold that takes control back.
#include "desktop/session/remote_control.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/media_clock.h"
#include "desktop/records/media_header.h"
#include "desktop/session/src/session_impl.h"

namespace hv::session {
namespace {

using records::InputMove;

// Fixed part of the sizing; text records (up to 66 bytes) grow the buffer.
constexpr size_t kTypicalRecordLen = 7;

Bytes input_message(records::MediaKind kind, uint32_t seq, size_t reserve_len) {
  Bytes message;
  message.reserve(records::kMediaHeaderLen + reserve_len);
  records::media_header_write({.sent_us = media_clock_us(), .peer = 0, .seq = seq, .kind = kind, .flags = 0}, message);
  return message;
}

// The input guard and injector as the Escape hold sees them; lives only while
// the room-state lock is held.
class HeldGuard final : public RemoteControlGuard {
 public:
  HeldGuard(InputGuard& guard, video::InputInjector& injector) : guard_(guard), injector_(injector) {}
  bool has_grant() const override { return guard_.active; }
  bool remote_holds_key(uint8_t usage) const override { return guard_.held_keys.contains(usage); }
  bool local_escape_down() const override { return injector_.escape_held(); }
  void revoke() override { input_guard_unbind(guard_, injector_); }

 private:
  InputGuard& guard_;
  video::InputInjector& injector_;
};

}  // namespace

void session_revoke_control(Session& s, std::string_view reason) {
  {
    RoomLock lock(s);
    input_guard_unbind(s.room.input_guard, *s.room.injector);
  }
  // No publication: the relay's "control" message that follows changes the state.
  send_control(s, {{"reason", std::string(reason)}, {"t", "control_revoke"}});
}

void session_send_input(Session& s, std::span<const records::InputEvent> events) {
  if (events.empty()) return;
  uint16_t shown_generation = 0;
  {
    RoomLock lock(s);
    if (!s.room.ui.i_have_control) return;
    shown_generation = s.room.shown_generation;
  }

  // Moves travel only as the latest position; the batch keeps the rest in
  // order, at most 32 of them.
  const size_t num_batch = std::min<size_t>(
      records::kMaxInputEvents,
      std::count_if(events.begin(), events.end(), [](const auto& e) { return !std::holds_alternative<InputMove>(e); }));
  if (num_batch > 0) {
    Bytes message = input_message(records::MediaKind::kInput, 0, kTypicalRecordLen * num_batch + 3);
    size_t taken = 0;
    for (const records::InputEvent& e : events) {
      if (taken == num_batch) break;
      if (std::holds_alternative<InputMove>(e)) continue;
      records::proto_encode_input(std::span(&e, 1), message);
      ++taken;
    }
    if (shown_generation != 0) records::proto_encode_generation(shown_generation, message);
    if (session_sends_unsealed(s)) relay::relay_send(s.link, relay::SendClass::kInput, std::move(message));
  }

  if (std::holds_alternative<InputMove>(events.back())) {
    const uint32_t seq = s.remote_control.pointer_seq.fetch_add(1, std::memory_order_relaxed);
    Bytes message = input_message(records::MediaKind::kPointer, seq, 5);
    records::proto_encode_input(std::span(&events.back(), 1), message);
    if (session_sends_unsealed(s)) relay::relay_send(s.link, relay::SendClass::kPointer, std::move(message));
  }
}

bool session_escape_hold_check(Session& s) {
  RoomLock lock(s);
  HeldGuard guard(s.room.input_guard, *s.room.injector);
  return s.remote_control.escape_hold.check(s.room.ui.i_am_host, guard);
}

}  // namespace hv::session
