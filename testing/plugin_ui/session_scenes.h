// Snapshots of a running session on the scripted port, for the main,
// stage and details screens' tests, images and benchmark.
#pragma once

#include <string>

#include "testing/plugin_ui/fake_plugin_port.h"

namespace hv::testing {

inline constexpr char kSceneSid[] = "AbCdEfGhIjKlMnOpQrStUv";

// Joined to a listed session "Late night mix" of Ada's, connected, this
// member (peer 1, uid 10) receiving from Ada (peer 2, uid 20) with `others`
// more members (peers 3..., uids 30...), audio flowing.
void connectedScene(FakePluginPort& port, int others = 1);

// The same session with this plug-in hosting in Send mode.
void onAirScene(FakePluginPort& port, int others = 2);

// Adds a peer of `uid` named `name`.
void addPeer(FakePluginPort& port, uint32_t peer, uint64_t uid, const std::string& name);

}  // namespace hv::testing
