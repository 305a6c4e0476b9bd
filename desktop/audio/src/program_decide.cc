/*
 * Decides from the room, the local capture and the relay whether the program mix is sent and which
 * DAW source goes into it. The decision is a chain of tests in which the first match wins, and it
 * keeps no state, so the same arguments give the same outcome. The remaining functions turn states
 * into fixed texts.
 */
#include "desktop/audio/program_mix.h"

namespace hv::audio {

std::string_view daw_sender_text(DawSender s) {
  switch (s) {
    case DawSender::kNobody: return "nobody";
    case DawSender::kMe: return "me";
    case DawSender::kOther: return "other";
    case DawSender::kUnknown: break;
  }
  // The last enumerator shares this return with values outside the enum, so the function always
  // yields a text.
  return "unknown";
}

std::string_view daw_capture_text(DawCaptureState s) {
  switch (s) {
    case DawCaptureState::kIdle: return "idle";
    case DawCaptureState::kStarting: return "starting";
    case DawCaptureState::kCapturing: return "capturing";
    case DawCaptureState::kCovered: return "covered";
    case DawCaptureState::kUnavailable: break;
  }
  return "unavailable";
}

std::string_view daw_source_text(DawSource s) {
  switch (s) {
    case DawSource::kNone: return "none";
    case DawSource::kLocal: return "local";
    case DawSource::kRelay: break;
  }
  return "relay";
}

// The order matters: room conditions come first, then who sends the DAW audio, then local capture,
// and the relay copy is the last resort.
ProgramOutcome program_decide(const ProgramRoom& room, DawCaptureState local, bool deaf, bool relay_arriving) {
  using enum DawSource;
  auto off = [](std::string_view note, bool daw_wanted = false, bool relay_wanted = false) {
    return ProgramOutcome{kNone, false, daw_wanted, relay_wanted, note};
  };
  if (!room.connected) return off("not connected");
  if (!room.host) return off("not the host");
  if (room.unwatchable) return off("this room can't be watched");
  if (room.watchers == 0) return off("nobody is watching");
  if (room.daw_sender == DawSender::kNobody)
    return {kNone, true, false, false, "voices and sounds (no DAW audio in the session)"};
  if (room.daw_sender == DawSender::kOther)
    return off("the DAW audio comes from another account - viewers get the room mix");
  // Only kMe and kUnknown get this far; a relay copy is asked for only with kMe.
  const bool me = room.daw_sender == DawSender::kMe;
  // This says that a capture is in place, not that sound arrives; deaf tells the two apart.
  const bool heard = local == DawCaptureState::kCapturing || local == DawCaptureState::kCovered;
  if (local == DawCaptureState::kCapturing && !deaf) return {kLocal, true, true, false, "DAW, voices and sounds"};
  if (local == DawCaptureState::kCovered && !deaf)
    return {kLocal, true, true, false, "DAW (in your shared sound), voices and sounds"};
  if (!me && heard) return off("the DAW's sound can't be captured (ASIO?) - viewers get the room mix", true);
  if (!me && local == DawCaptureState::kUnavailable) return off("no DAW app found - viewers get the room mix", true);
  if (local == DawCaptureState::kIdle || local == DawCaptureState::kStarting) return off("starting", true);
  // Mine, and the local capture is unavailable or hears nothing.
  if (!relay_arriving) return off("waiting for the relay copy of your DAW - viewers get the room mix", true, true);
  // The local capture stays wanted while the relay copy plays, so the mix can return to it once
  // deaf clears.
  return {kRelay, true, true, true,
          heard ? "DAW (relay copy - the local capture hears nothing, ASIO?), voices and sounds"
                : "DAW (relay copy - it can't be captured here), voices and sounds"};
}

}  // namespace hv::audio
