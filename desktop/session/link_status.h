// What a session tells other parts of the program about its link: the
// condensed quality summary the open-door loop reports to the service, and
// the diagnostics samples the status report makes every 2 s for the
// diagnostics upload. [any] Both only copy figures under short locks.
#pragma once

#include <optional>
#include <vector>

#include "desktop/records/diag_records.h"
#include "desktop/session/rate/link_quality.h"

namespace hv::session {

class Session;

// None while the relay link is not connected; else round trip, jitter and
// loss, the voice loss measured since the previous call.
std::optional<QualitySummary> session_quality_summary(Session& s);

// The newest diagnostics samples, oldest first, at most 30.
std::vector<records::DiagSample> session_diag_samples(Session& s);

}  // namespace hv::session
