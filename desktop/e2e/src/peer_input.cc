/*
 * Counts nested peer-input scopes per thread; each scope adds one while it lives.
 */
#include "desktop/e2e/peer_input.h"

namespace hv::e2e {
namespace {

thread_local int depth = 0;

}  // namespace

int e2e_peer_input_depth() { return depth; }
PeerInputScope::PeerInputScope() { ++depth; }
PeerInputScope::~PeerInputScope() { --depth; }

}  // namespace hv::e2e
