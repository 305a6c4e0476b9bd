// Reads the figures the status report needs out of a relay link and its
// QUIC path, and hands the report's pacing decision back to the link. [any]
#pragma once

#include <cstdint>

#include "desktop/relay/quic_path_state.h"
#include "desktop/relay/relay.h"
#include "desktop/session/rate/status_report_run.h"

namespace hv::session {

// The path's flags, round trip, losses (-1 read as unknown) and counters.
QuicFigures quic_figures_read(const relay::QuicPathState& quic);

// The link's totals, round trip, reconnects, queue probes and path figures;
// clears the link's video-flushed flag (an atomic exchange).
ReportLink report_link_read(const relay::RelayLink& link);

// Sets the pacing rate of the link's video queue (0 = unpaced).
void report_link_set_pace(const relay::RelayLink& link, uint64_t pace_bps);

}  // namespace hv::session
