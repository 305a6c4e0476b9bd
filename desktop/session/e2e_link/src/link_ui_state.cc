// The end-to-end part of the session's interface state.
#include "desktop/session/e2e_link/e2e_link.h"

namespace hv::e2e {

// Turns the link's state into what the interface shows. The snapshot function copies the link's
// fields under its mutex and, for an encrypted link, adds the room's own view. The two refusal
// functions map the same four refused states, one to a sentence for the user and one to a fixed
// word for the interface to act on; other states give empty text in both. A new refused state
// therefore has to be added to all three switches.
std::string_view e2e_refusal_text(E2eLinkState state) {
  switch (state) {
    case E2eLinkState::kNoServiceKeys:
      // A build made without the service's keys cannot check any ticket; no update or set-up changes that.
      return "This session is end-to-end encrypted, and this build of the app can't join encrypted sessions: it was "
             "made without the keys that check them. Nothing is sent or played.";
    case E2eLinkState::kBadTicket:
      return "The encryption pass for this session didn't check out, so nothing is sent or played. Try again in a "
             "minute; if it keeps happening, the connection may be tampered with.";
    case E2eLinkState::kRelayUnsupported:
      return "This session is end-to-end encrypted, but its relay server doesn't support encryption yet. Nothing is "
             "sent unencrypted; Halvern has been told.";
    case E2eLinkState::kNoDeviceKey:
      return "This session is end-to-end encrypted, and this computer has no encryption key of its own: the system's "
             "keyring didn't keep it. Nothing is sent or played. Unlock the keyring, then join again.";
    default:
      return {};
  }
}

// These words are compared literally by the tests, so changing one changes what the interface
// receives.
std::string_view e2e_refusal_kind(E2eLinkState state) {
  switch (state) {
    case E2eLinkState::kNoServiceKeys:
      return "no_service_keys";
    case E2eLinkState::kBadTicket:
      return "bad_ticket";
    case E2eLinkState::kRelayUnsupported:
      return "relay_unsupported";
    case E2eLinkState::kNoDeviceKey:
      return "no_device_key";
    default:
      return {};
  }
}

E2eView e2e_link_ui_state(E2eLink& link) {
  E2eView v;
  // Held to the end, so the state, the warning and the room's view belong to the same moment.
  MutexLock lock(link.mu);
  v.warning = link.warning;
  v.plugin_note = link.plugin_note;
  v.daw_ok = link.daw_ok;
  v.daw_dropped = link.daw_dropped;
  v.audio_only = true;
  switch (link.state) {
    case E2eLinkState::kUndecided:
      v.state = "joining";
      break;
    case E2eLinkState::kPlain:
      v.state = "off";
      break;
    case E2eLinkState::kNoServiceKeys:
    case E2eLinkState::kBadTicket:
    case E2eLinkState::kRelayUnsupported:
    case E2eLinkState::kNoDeviceKey:
      v.state = "refused";
      // The refusal texts are views of literals, copied into strings the view owns.
      v.refusal = std::string(e2e_refusal_text(link.state));
      v.refusal_kind = std::string(e2e_refusal_kind(link.state));
      break;
    case E2eLinkState::kEncrypted: {
      // Encrypted is decided before there is a room to show, so this reads as joining and not as
      // an error.
      if (!link.room) {
        v.state = "joining";
        break;
      }
      const RoomView info = room_view(*link.room, link.clock.now());
      v.state = std::string(info.state);
      v.code = info.security_code.value_or("");
      v.prev_code = info.previous_code.value_or("");
      // Outside the group the epoch is shown as 0, whatever number the room still holds.
      v.epoch = info.in_group ? info.epoch : 0;
      for (const RoomViewMember& m : info.members) {
        v.members.push_back({static_cast<int64_t>(m.user_id), m.leaves, m.app});
      }
      v.waiting = info.waiting;
      // The names differ across this line: what the room view calls muted is shown as forged.
      v.forged = info.muted;
      v.unverified = info.unverified;
      v.recording = info.recording;
      break;
    }
  }
  return v;
}

}  // namespace hv::e2e
