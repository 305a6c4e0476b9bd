// What the session engine asks of the audio subsystem inside one session: the
// voice and sound receive tables, the back-to-back handover and the program
// mix. The real audio subsystem implements it; this base class does nothing,
// so a session without audio (tests, a machine without devices) still runs.
// Calls come with the room state locked, one at a time; implementations lock
// their own state inside. [any]
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <set>
#include <string_view>

#include "base/clock.h"
#include "desktop/session/ui_state.h"

namespace hv::session {

// What the program mix is told at every publication.
struct ProgramInputs {
  bool live = false;
  bool i_am_host = false;
  uint32_t watchers = 0;
  bool locked = false;
  uint8_t daw_sender = 3;  // 0 nobody, 1 me, 2 other, 3 unknown
  bool operator==(const ProgramInputs&) const = default;
};

class SessionAudio {
 public:
  virtual ~SessionAudio() = default;
  // Shared-sound receivers.
  virtual void sound_announce(uint32_t /*peer*/, bool /*on*/, std::string_view /*name*/, std::string_view /*label*/) {}
  virtual void sound_receivers_clear() {}
  virtual void sound_receivers_retain(const std::set<uint32_t>& /*peers*/) {}
  // Voice receivers.
  virtual void voice_receivers_retain(const std::set<uint32_t>& /*peers*/) {}
  virtual void voice_state_reset(uint32_t /*peer*/) {}
  virtual std::map<uint32_t, float> voice_levels() { return {}; }
  // Back-to-back handover.
  virtual void b2b_set_me(uint32_t /*me*/) {}
  virtual void b2b_apply(const nlohmann::json& /*message*/, Clock::TimePoint /*now*/) {}
  virtual B2bView b2b_status(Clock::TimePoint /*now*/) { return {}; }
  // Program mix.
  virtual void program_update_inputs(const ProgramInputs& /*inputs*/) {}
  virtual ProgramView program_status() { return {}; }
  virtual void program_stop() {}
};

}  // namespace hv::session
