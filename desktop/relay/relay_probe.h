// Relay probes: how quickly this computer reaches a relay, measured the way
// the relay link connects (directly or through the HTTP proxy, with TLS for
// "wss" addresses), without any WebSocket or relay traffic. Each probe is a
// task on the relay run time, bounded by the run time's probe deadline (4 s
// as shipped); it always completes with a result. [any]: start from any
// thread but the run time's own.
#pragma once

#include <cstdint>
#include <future>
#include <string>

#include "base/clock.h"
#include "desktop/records/relay_probe.h"
#include "desktop/relay/relay_runtime.h"

namespace hv::relay {

// Starts the probe of `address` (as kept among the known relays) with the
// proxy setting (empty: direct). An address that fails the relay address
// policy completes at once with ok false. The future is broken when the run
// time ends first.
std::future<records::RelayProbe> relay_probe(RelayRuntime& runtime, std::string relay_id, std::string address,
                                             std::string proxy);

// Whole milliseconds of `elapsed`, rounded down, at most 60000.
uint32_t probe_handshake_ms(Clock::Duration elapsed);

}  // namespace hv::relay
