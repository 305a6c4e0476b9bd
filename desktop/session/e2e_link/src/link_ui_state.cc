// The end-to-end part of the session's interface state.
#include "desktop/session/e2e_link/e2e_link.h"

namespace hv::e2e {

std::string_view e2e_refusal_text(E2eLinkState state) {
  switch (state) {
    case E2eLinkState::kNoServiceKeys:
      return "This session is end-to-end encrypted, and this version of the app can't join encrypted sessions yet. "
             "Update the app to join.";
    case E2eLinkState::kBadTicket:
      return "The encryption pass for this session didn't check out, so nothing is sent or played. Try again in a "
             "minute; if it keeps happening, the connection may be tampered with.";
    case E2eLinkState::kRelayUnsupported:
      return "This session is end-to-end encrypted, but its relay server doesn't support encryption yet. Nothing is "
             "sent unencrypted; Halvern has been told.";
    default:
      return {};
  }
}

E2eView e2e_link_ui_state(E2eLink& link) {
  E2eView v;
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
      v.state = "refused";
      v.refusal = std::string(e2e_refusal_text(link.state));
      break;
    case E2eLinkState::kEncrypted: {
      if (!link.room) {
        v.state = "joining";
        break;
      }
      const RoomView info = room_view(*link.room, link.clock.now());
      v.state = std::string(info.state);
      v.code = info.security_code.value_or("");
      v.prev_code = info.previous_code.value_or("");
      v.epoch = info.in_group ? info.epoch : 0;
      for (const RoomViewMember& m : info.members) {
        v.members.push_back({static_cast<int64_t>(m.user_id), m.leaves, m.app});
      }
      v.waiting = info.waiting;
      v.forged = info.muted;
      v.unverified = info.unverified;
      v.recording = info.recording;
      break;
    }
  }
  return v;
}

}  // namespace hv::e2e
