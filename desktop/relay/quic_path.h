// The operations other parts call on a link's QUIC media path: queueing the
// session's feedback datagrams, refreshing the round trip and loss figures
// for the status report. The path itself is set up and pumped by the link's
// tasks. [any]
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "desktop/relay/quic_path_state.h"

namespace hv::relay {

// The most feedback datagrams the session may have waiting.
inline constexpr size_t kFeedbackQueueCap = 128;
// The most messages (resent fragments included) waiting for the datagram writer.
inline constexpr size_t kResendQueueCap = 512;

// Queues one feedback message ahead of the link's queues and wakes the
// writer; dropped while the path is down or 128 messages wait.
void quic_send_datagram(QuicPathState& state, Bytes message);

// Reads the connection's round trip and packet totals into `rtt_ms` and,
// once more than 24 packets were sent since the last figure, `own_loss_pm`.
// Without a connection nothing changes.
void quic_update_path_stats(QuicPathState& state);

}  // namespace hv::relay
