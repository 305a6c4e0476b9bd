// Stage and voice commands: each one session operation.
#include <utility>

#include "desktop/bridge/src/session_entry.h"
#include "desktop/bridge/sync_commands.h"

namespace hv::bridge {
namespace {

// Reads "uid" and "allow".
std::pair<int64_t, bool> uid_allow(SyncArgs& args) {
  // No ok() check here, unlike in app_entry bodies: the reader returns what take() gave, and a
  // fault stays in args, which belongs to the caller.
  const auto uid = args.take<int64_t>("uid");
  const auto allow = args.take<bool>("allow");
  return {uid, allow};
}

}  // namespace

// The reader's return type has to match the action's second parameter, for example one<bool> with
// bool&. A new command needs both changed together.
void add_stage_commands(Dispatcher& dispatcher) {
  const EntryGroup d(dispatcher, EntryKind::kSyncFrame);
  using session::Session;
  d.set_entry("host_request", session_entry(no_args, [](Session& s, NoArgs&) { session::session_request_host(s); }));
  d.set_entry("set_muted", session_entry(one<bool>("muted"), [](Session& s, bool& muted) {
                session::session_set_muted(s, muted);
              }));
  // Has its own reader because no shared one yields a peer with a float. No range is applied here:
  // the volume reaches the session as it was read.
  d.set_entry("set_volume", session_entry(
                                [](SyncArgs& args) {
                                  const auto peer = args.take<uint32_t>("peer");
                                  const auto volume = args.take<float>("volume");
                                  return std::pair{peer, volume};
                                },
                                [](Session& s, std::pair<uint32_t, float>& a) {
                                  session::session_set_peer_volume(s, a.first, a.second);
                                }));
  // This command and grant_speak name a member by 64-bit uid, while dismiss_hand and
  // dismiss_host_ask take a 32-bit peer. The two kinds of id must not be exchanged.
  d.set_entry("voice_permit", session_entry(uid_allow, [](Session& s, std::pair<int64_t, bool>& a) {
                session::session_voice_permit(s, a.first, a.second);
              }));
  // One command serves both directions: false takes back what true set.
  d.set_entry("mute_all", session_entry(one<bool>("on"), [](Session& s, bool& on) { session::session_mute_all(s, on); }));
  d.set_entry("raise_hand",
              session_entry(one<bool>("up"), [](Session& s, bool& up) { session::session_raise_hand(s, up); }));
  // Shares its reader with voice_permit, so renaming a key in uid_allow changes both commands.
  d.set_entry("grant_speak", session_entry(uid_allow, [](Session& s, std::pair<int64_t, bool>& a) {
                session::session_grant_speak(s, a.first, a.second);
              }));
  d.set_entry("dismiss_hand", session_entry(one<uint32_t>("peer"), [](Session& s, uint32_t& peer) {
                session::session_dismiss_hand(s, peer);
              }));
  d.set_entry("lower_all_hands",
              session_entry(no_args, [](Session& s, NoArgs&) { session::session_lower_all_hands(s); }));
  d.set_entry("dismiss_host_ask", session_entry(one<uint32_t>("peer"), [](Session& s, uint32_t& peer) {
                session::session_dismiss_host_ask(s, peer);
              }));
  d.set_entry("dismiss_note", session_entry(no_args, [](Session& s, NoArgs&) { session::session_dismiss_note(s); }));
}

}  // namespace hv::bridge
