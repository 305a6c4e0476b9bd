// The relay's member list: rebuilds the peers, the derived room lists and the
// member's own flags, and keeps the audio receivers in step.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "desktop/session/src/json_read.h"
#include "desktop/session/src/session_impl.h"

namespace hv::session {
namespace {

// An entry that is not an object gives a default Peer, so the list keeps its length.
Peer peer_from_json(const nlohmann::json& e) {
  Peer p;
  if (!e.is_object()) return p;
  p.peer = json_peer(e, "peer");
  p.uid = json_uid(e, "uid");
  p.name = json_text(e, "name", 64);
  p.role = json_text(e, "role", 16);
  p.host = json_flag(e, "host");
  const auto* muted = json_member(e, "muted");
  // Only an explicit false counts as unmuted; a missing field or one of another type, such as 0,
  // leaves the peer muted.
  p.muted = !(muted && muted->is_boolean() && !muted->get<bool>());
  p.talk = json_flag(e, "talk");
  p.control = json_flag(e, "control");
  p.hand = json_flag(e, "hand");
  // Capped before the narrowing cast, since a huge value would otherwise wrap to a small one and
  // move the hand to the front. 0 stands for an unknown place.
  p.hand_pos = static_cast<uint32_t>(std::min<uint64_t>(json_count(e, "handPos").value_or(0), 999));
  p.ver = json_text_filtered(e, "ver", 16, is_version_char);
  p.rec = json_flag(e, "rec");
  return p;
}

}  // namespace

// Takes no room-state lock itself; the caller passes the room in. A value that is not an array
// changes nothing.
void peer_list_apply(Session& s, RoomState& room, const nlohmann::json& value) {
  if (!value.is_array()) return;
  UiState& ui = room.ui;
  std::map<uint32_t, uint32_t> conns;
  std::vector<Peer> list;
  for (size_t i = 0; i < value.size() && i < kMaxPeers; ++i) {
    const nlohmann::json& e = value[i];
    // Only entries with a readable peer number count as present below; if a number is repeated,
    // the later connection wins.
    if (e.is_object() && json_count(e, "peer")) conns[json_peer(e, "peer")] = json_peer(e, "conn");
    list.push_back(peer_from_json(e));
  }

  ui.recording.clear();
  for (const Peer& p : list) {
    if (p.rec) ui.recording.push_back({p.uid, p.peer, p.name});
  }
  if (auto mine = std::find_if(list.begin(), list.end(), [&](const Peer& p) { return p.peer == ui.me; });
      mine != list.end()) {
    // The list can clear my_rec but does not set it. When the member is not in the list, all three
    // flags stay as they were.
    if (!mine->rec) ui.my_rec = false;
    ui.can_talk = mine->talk;
    ui.my_hand = mine->hand;
  }

  // Raised hands keep their queue place; unknown places go last, ties keep
  // the order the hands had before.
  std::vector<uint32_t> previous;
  for (const MemberRef& h : ui.hands) previous.push_back(h.peer);
  auto previous_index = [&](uint32_t peer) {
    auto it = std::find(previous.begin(), previous.end(), peer);
    return it == previous.end() ? SIZE_MAX : static_cast<size_t>(it - previous.begin());
  };
  // These pointers refer into list, which must not grow or be reordered while they are in use.
  std::vector<const Peer*> candidates;
  for (const Peer& p : list) {
    if (p.hand) candidates.push_back(&p);
  }
  // Places 2, 0, 1 come out as 1, 2, 0. Of two hands without a place, the one already listed goes
  // first; two new ones keep the order of the member list.
  std::stable_sort(candidates.begin(), candidates.end(), [&](const Peer* a, const Peer* b) {
    const uint64_t pa = a->hand_pos == 0 ? UINT64_MAX : a->hand_pos;
    const uint64_t pb = b->hand_pos == 0 ? UINT64_MAX : b->hand_pos;
    if (pa != pb) return pa < pb;
    return previous_index(a->peer) < previous_index(b->peer);
  });
  std::vector<MemberRef> hands;
  for (size_t i = 0; i < candidates.size() && i < kMaxHands; ++i) {
    hands.push_back({candidates[i]->uid, candidates[i]->peer, candidates[i]->name});
  }
  ui.hands = std::move(hands);
  ui.peers = std::move(list);

  std::set<uint32_t> present;
  for (const auto& [peer, conn] : conns) present.insert(peer);
  s.audio->voice_receivers_retain(present);
  for (const auto& [peer, conn] : conns) {
    auto old = room.peer_conns.find(peer);
    // A change from connection 5 to 9 resets the voice state; 0 means unknown on either side and
    // does not. This must run before peer_conns is replaced below, or there would be nothing to
    // compare with.
    if (old != room.peer_conns.end() && old->second != 0 && conn != 0 && old->second != conn) {
      s.audio->voice_state_reset(peer);  // the member came back on a new connection
    }
  }
  s.audio->sound_receivers_retain(present);
  room.peer_conns = std::move(conns);

  TranslatorMembers members;
  for (const Peer& p : ui.peers) members.peers.push_back(p.peer);
  session_translator_send(s, std::move(members));
}

}  // namespace hv::session
