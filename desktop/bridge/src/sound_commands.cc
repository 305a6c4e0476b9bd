// Received-sound, sound-policy and back-to-back handover commands.
#include <string>
#include <tuple>

#include "desktop/bridge/host_bodies.h"
#include "desktop/bridge/src/session_entry.h"
#include "desktop/bridge/sync_commands.h"
#include "desktop/session/voice.h"

namespace hv::bridge {

void add_sound_commands(Dispatcher& d) {
  using session::Session;
  d.set_entry("sound_volume", session_entry(
                                  [](SyncArgs& args) {
                                    const auto peer = args.take<uint32_t>("peer");
                                    const auto volume = args.take<float>("volume");
                                    const auto muted = args.take<bool>("muted");
                                    return std::tuple{peer, volume, muted};
                                  },
                                  [](Session& s, std::tuple<uint32_t, float, bool>& a) {
                                    session::session_set_sound_volume(s, std::get<0>(a), std::get<1>(a),
                                                                      std::get<2>(a));
                                  }));
  d.set_entry("sound_stop_peer", session_entry(one<uint32_t>("peer"), [](Session& s, uint32_t& peer) {
                session::session_stop_peer_sound(s, peer);
              }));
  d.set_entry("sound_policy", app_entry([](shell::App& app, SyncArgs& args) {
                const auto who = args.take<std::string>("who");
                if (!args.ok()) return BodyResult::none();
                // The word is checked before the session is looked at.
                if (who != "host" && who != "musicians" && who != "everyone") return BodyResult::error("bad choice");
                auto s = shell::app_session(app);
                if (!s) return BodyResult::error(s.error());
                session::session_set_sound_policy(**s, who);
                return BodyResult::none();
              }));
  d.set_entry("b2b_start", session_entry(one<uint32_t>("peer"), [](Session& s, uint32_t& peer) {
                session::session_b2b_start(s, peer);
              }));
  d.set_entry("b2b_stop", session_entry(no_args, [](Session& s, NoArgs&) { session::session_b2b_stop(s); }));
  d.set_entry("b2b_cue", session_entry(one<bool>("on"), [](Session& s, bool& on) { session::session_b2b_cue(s, on); }));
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
