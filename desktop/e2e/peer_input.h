// The thread's end-to-end peer-input depth: above zero while the room handles
// a control or application message from the relay. The shell's crash hook
// reads it to tell a crash on peer input (logged, contained by the room) from
// any other. [any] thread; each thread has its own counter.
#pragma once

namespace hv::e2e {

int e2e_peer_input_depth();

// Raises the calling thread's depth for its lifetime.
class PeerInputScope {
 public:
  PeerInputScope();
  ~PeerInputScope();
  PeerInputScope(const PeerInputScope&) = delete;
  PeerInputScope& operator=(const PeerInputScope&) = delete;
};

}  // namespace hv::e2e
