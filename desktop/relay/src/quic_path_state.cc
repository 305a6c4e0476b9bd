/*
 * Creates and tears down the state that the tasks of a QUIC path share; status text, connection
 * and datagram queue have a mutex each.
 */
#include "desktop/relay/quic_path_state.h"

#include "base/env.h"

namespace hv::relay {

std::shared_ptr<QuicPathState> quic_state_new(bool enabled) {
  auto state = std::make_shared<QuicPathState>();
  state->enabled.store(enabled);
  return state;
}

std::shared_ptr<QuicPathState> quic_state_new() {
  const auto transport = env_get("HV_TRANSPORT");
  // An unset variable, or a value other than exactly "wss", leaves QUIC enabled.
  return quic_state_new(!(transport && *transport == "wss"));
}

void quic_set_status(QuicPathState& state, std::string text) {
  MutexLock lock(state.status_mu);
  state.status = std::move(text);
}

std::string quic_status_text(const QuicPathState& state) {
  MutexLock lock(state.status_mu);
  return state.status;
}

void quic_path_close(QuicPathState& state) {
  state.path_up.store(false);
  std::shared_ptr<QuicConnection> conn;
  {
    // Moved out under the lock but closed after it is released, so close() runs without conn_mu
    // held.
    MutexLock lock(state.conn_mu);
    conn = std::move(state.conn);
  }
  if (conn) conn->close(0, "bye");
  MutexLock lock(state.queue_mu);
  state.datagram_queue.clear();
}

}  // namespace hv::relay
