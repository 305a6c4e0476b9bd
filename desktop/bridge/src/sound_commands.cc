// Received-sound, sound-policy and back-to-back handover commands.
#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>

#include "desktop/bridge/host_bodies.h"
#include "desktop/bridge/sound_bodies.h"
#include "desktop/bridge/src/session_entry.h"
#include "desktop/bridge/sync_commands.h"
#include "desktop/session/voice.h"

namespace hv::bridge {

// Commands that are a single session operation use session_entry, which pairs an argument reader
// with an action on the session. Those whose body takes App use app_entry and check ok()
// themselves before calling it.
void add_sound_commands(Dispatcher& dispatcher) {
  const EntryGroup d(dispatcher, EntryKind::kSyncFrame);
  using session::Session;
  d.set_entry("sound_level", app_entry([](shell::App& app, SyncArgs& args) {
                // Read as 64 bits and then limited: cast directly, 4294967296 would wrap to 0 and
                // change the level of the first input. Limited, it becomes 4294967295.
                const auto input = args.take<uint64_t>("input");
                const auto level = args.take<float>("level");
                if (!args.ok()) return BodyResult::none();
                // An index past every share's inputs changes nothing, as one past this share's does.
                return cmd_sound_level(app, uint32_t(std::min<uint64_t>(input, UINT32_MAX)), level);
              }));
  d.set_entry("sound_volume", app_entry([](shell::App& app, SyncArgs& args) {
                const auto peer = args.take<uint32_t>("peer");
                const auto volume = args.take<float>("volume");
                const auto muted = args.take<bool>("muted");
                // One check after the last take covers all three arguments.
                if (!args.ok()) return BodyResult::none();
                return cmd_sound_volume(app, peer, volume, muted);
              }));
  // The value read by one<uint32_t> is passed to the action by reference, so the two types must
  // agree.
  d.set_entry("sound_stop_peer", session_entry(one<uint32_t>("peer"), [](Session& s, uint32_t& peer) {
                session::session_stop_peer_sound(s, peer);
              }));
  d.set_entry("sound_policy", app_entry([](shell::App& app, SyncArgs& args) {
                const auto who = args.take<std::string>("who");
                if (!args.ok()) return BodyResult::none();
                // Which words are allowed is decided in cmd_sound_policy; only the presence of a
                // readable string is checked here.
                return cmd_sound_policy(app, who);
              }));
  d.set_entry("b2b_start", session_entry(one<uint32_t>("peer"), [](Session& s, uint32_t& peer) {
                session::session_b2b_start(s, peer);
              }));
  d.set_entry("b2b_stop", session_entry(no_args, [](Session& s, NoArgs&) { session::session_b2b_stop(s); }));
  d.set_entry("b2b_cue", session_entry(one<bool>("on"), [](Session& s, bool& on) { session::session_b2b_cue(s, on); }));
  // Planning and handing over go through bodies that take App, while start, stop and cue above act
  // on the session alone.
  d.set_entry("b2b_plan", app_entry([](shell::App& app, SyncArgs& args) {
                const auto bars = args.take<uint32_t>("bars");
                if (!args.ok()) return BodyResult::none();
                return cmd_b2b_plan(app, bars);
              }));
  d.set_entry("b2b_hand", app_entry([](shell::App& app, SyncArgs& args) {
                const auto bars = args.take<uint32_t>("bars");
                if (!args.ok()) return BodyResult::none();
                return cmd_b2b_hand(app, bars);
              }));
}

}  // namespace hv::bridge
