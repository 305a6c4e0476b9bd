// What the CLAP and VST3 layers build each HalvernSession on. Each bundle
// links one definition of these: the shipped bundles src/shipped_env.cc (the
// defaults, no test operations), the test flavours src/test_seam.cc, which
// fills in the service host, loopback ports, trusted CA and token back end
// that its one extra export was given.
#pragma once

#include "plugin/core/instance/halvern_session.h"

namespace hv::plugin {

InstanceInfo layerInstanceInfo();

// The test flavours' operations: true only in a test flavour.
bool hasTestOps();
// One text request to `session` (see test_seam.cc); -1 in a shipped bundle.
int32_t testCall(HalvernSession& session, const char* request, char* reply, uint32_t cap) noexcept;

// Runs `fn` and returns its result; any exception gives `fallback`, so none
// crosses into the host.
template <typename T, typename Fn>
T guarded(T fallback, Fn&& fn) noexcept {
  try {
    return fn();
  } catch (...) {
    return fallback;
  }
}

template <typename Fn>
void guarded(Fn&& fn) noexcept {
  try {
    fn();
  } catch (...) {
  }
}

}  // namespace hv::plugin
