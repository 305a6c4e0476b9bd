// The Open Door routes of the service double for one scripted meeting: the
// member's Open Door profile; opening, keeping and closing my door; one knock
// that arrives at the first knocks poll or heartbeat of an open door and waits
// 5 minutes; accepting it closes the door and answers the scripted session,
// which the session list then carries and whose session tokens carry its Open
// Door facts; the room's events and leaving it; and the session's receipt.
// Every other Open Door operation stays unrouted and is answered 404
// "not_found", as the service answers a route it does not have.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.h"
#include "testing/service/service_double.h"

namespace hv::testing {

struct DoorScript {
  nlohmann::json profile;  // the answer of GET /match/profile
  nlohmann::json knock;    // {id (12 characters), member, common_languages}; "expires_at" is set when it arrives
  nlohmann::json session;  // the session row the accepted knock answers: "sid" (22 characters), "title", the facts
  nlohmann::json receipt;  // the "receipt" of that session's receipt answer
};

// A script from its JSON text: {"profile", "knock", "session", "receipt"},
// each an object. The session row gets the defaults of a room with a
// stranger ("open_door", "stranger", "ready" false, "files" "audio_midi",
// "live", "status" "now", "role" "owner", 2 members) where it says nothing.
Result<DoorScript, std::string> door_script_parse(std::string_view text);

class DoorRoutes {
 public:
  // Installs the routes on `service`; they stay with it (and keep this
  // object's state alive) for its life.
  DoorRoutes(ServiceDouble& service, DoorScript script);

  // Whether a request target is one of the Open Door operations routed here
  // (for the request log of a run).
  bool concerns(std::string_view target) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace hv::testing
