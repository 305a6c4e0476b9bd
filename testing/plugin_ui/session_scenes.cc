/*
 * Fills the fake port's fields with a ready-made session, so that screens can be drawn without a
 * running engine. onAirScene builds on connectedScene and then moves the host role from Ada to
 * this member, so both scenes share one peer list.
 */
#include "testing/plugin_ui/session_scenes.h"

namespace hv::testing {

void addPeer(FakePluginPort& port, uint32_t peer, uint64_t uid, const std::string& name) {
  port.status.client.peers.push_back({peer, uid, name, "recv", false});
}

void connectedScene(FakePluginPort& port, int others) {
  constexpr const char* kNames[] = {"Ben Okafor", "Cleo", "Dev Patel", "Elif", "Femi", "Gus"};
  port.sid = kSceneSid;
  port.account.state = plugin::SignInState::signedIn;
  port.account.userName = "Sam Reyes";
  port.account.userHandle = "sam";
  port.account.sessions = {{kSceneSid, "Late night mix", "musician", "Ada", "ada", 3, true}};
  plugin::ClientState& c = port.status.client;
  // Drops the peers of an earlier scene; otherwise addPeer would append to them on a second call.
  c = {};
  c.state = plugin::kConnected;
  c.roundTripMs = 42;
  c.myPeer = 1;
  c.myUid = 10;
  c.hostUid = 20;
  c.hostPeer = 2;
  c.hostName = "Ada";
  addPeer(port, 1, 10, "Sam Reyes");
  port.status.client.peers.push_back({2, 20, "Ada", "send", true});
  // With others = 2 this adds peer 3, uid 30, Ben Okafor and peer 4, uid 31, Cleo; names repeat
  // from the seventh on.
  for (int i = 0; i < others; ++i) addPeer(port, 3 + i, 30 + i, kNames[i % 6]);
  port.params[plugin::hui::PluginPort::kMode].value = 1;
  port.status.streaming = true;
  port.status.codecLabel = "FLAC 24-bit";
  port.status.kbps = 1180;
  port.status.bufferMs = 432;
  port.status.targetMs = 450;
  port.status.lossPct = 0.02;
  port.status.peakLeft = 0.5f;
  port.status.peakRight = 0.35f;
}

void onAirScene(FakePluginPort& port, int others) {
  connectedScene(port, others);
  plugin::ClientState& c = port.status.client;
  c.hostUid = 10;
  c.hostPeer = 1;
  c.hostName = "Sam Reyes";
  // Relies on the push order in connectedScene: index 0 is this member, index 1 is Ada.
  c.peers[0].host = true;
  c.peers[1].host = false;
  port.params[plugin::hui::PluginPort::kMode].value = 0;
  port.status.hosting = true;
  port.status.streaming = true;
}

}  // namespace hv::testing
