/*
 * Keeps a group's epoch, newest GroupInfo and commit log, and queues what each peer would receive.
 * What a member sends enters through the *_from methods; each answer or fan-out goes through
 * deliver, which applies the receiver's faults, and stays in its inbox until take. The relay's
 * epoch can run ahead of the GroupInfo's: a commit raises the first, and only a publish raises the
 * second. Joiners wait in that gap, and also while a starter has yet to publish.
 */
#include "testing/e2e/e2e_relay_double.h"

#include <utility>

#include "base/byte_writer.h"
#include "desktop/e2e/control.h"

namespace hv::testing {

using namespace hv::e2e;

// Ids count up from 1 and are not reused after a disconnect, so 0 stays free to mean the relay
// itself in from_peer.
uint32_t E2eRelayDouble::connect(uint64_t user_id) {
  const uint32_t id = next_peer_++;
  peers_[id].user_id = user_id;
  return id;
}

// The peer leaves waiting_joiners_ before a new starter is picked, so the one leaving can't be
// chosen.
void E2eRelayDouble::disconnect(uint32_t peer) {
  peers_.erase(peer);
  waiting_joiners_.erase(peer);
  // A starter gone before its GroupInfo came: the next joiner starts.
  if (starter_ == peer && !group_info_) {
    starter_.reset();
    if (!waiting_joiners_.empty()) {
      // The set is ordered by id, so the lowest waiting id starts, not the first to ask: if 5
      // asked before 3, 3 is told to start.
      starter_ = *waiting_joiners_.begin();
      waiting_joiners_.erase(waiting_joiners_.begin());
      inject(*starter_, kOpGroupInfo, 0, {});
    }
  }
}

std::vector<uint64_t> E2eRelayDouble::present() const {
  std::vector<uint64_t> out;
  for (const auto& [id, p] : peers_) out.push_back(p.user_id);
  return out;
}

// Drop comes before duplicate and uses up nothing else: with both at 1, the first delivery is lost
// and the second arrives twice. An unknown peer's delivery is discarded.
void E2eRelayDouble::deliver(uint32_t peer, Delivery d) {
  auto it = peers_.find(peer);
  if (it == peers_.end()) return;
  Peer& p = it->second;
  if (p.faults.drop > 0) {
    --p.faults.drop;
    return;
  }
  std::deque<Delivery>& to = p.faults.hold ? p.held : p.inbox;
  if (p.faults.duplicate > 0) {
    --p.faults.duplicate;
    to.push_back(d);
  }
  to.push_back(std::move(d));
}

// Held deliveries go behind those already in the inbox, in their own order, and don't pass through
// the faults again.
void E2eRelayDouble::release(uint32_t peer) {
  Peer& p = peers_[peer];
  p.faults.hold = false;
  for (Delivery& d : p.held) p.inbox.push_back(std::move(d));
  p.held.clear();
}

void E2eRelayDouble::inject(uint32_t peer, uint8_t op, uint64_t epoch, ByteSpan payload) {
  deliver(peer, {Kind::kControl, 0, control_encode(op, epoch, payload)});
}

void E2eRelayDouble::control_from(uint32_t peer, ByteSpan bytes) {
  auto msg = control_decode(bytes);
  if (!msg) return;
  switch (msg->op) {
    case kOpJoinRequest:
      ++join_requests_;
      // A GroupInfo older than the epoch (its committer never published the
      // new one, or lost the echo) can't be joined: ask the members at the
      // epoch for theirs and answer once one arrives.
      if (group_info_ && epoch_ && group_info_epoch_ < *epoch_) {
        // The joiner gets no answer now. With the relay at epoch 5 and a GroupInfo of epoch 4, it
        // waits until a member publishes one for 5.
        waiting_joiners_.insert(peer);
        for (const auto& [id, p] : peers_) {
          if (id != peer) inject(id, kOpGroupInfoRequest, *epoch_, {});
        }
        break;
      }
      if (!group_info_) {
        // One start at a time: while a member told to start the group has
        // not published it, later joiners wait for its GroupInfo.
        if (starter_ && *starter_ != peer && peers_.count(*starter_)) {
          waiting_joiners_.insert(peer);
          break;
        }
        // Reached when there is no starter, when the starter has gone, or when the starter itself
        // asks again and is simply told again.
        starter_ = peer;
        inject(peer, kOpGroupInfo, 0, {});
        break;
      }
      inject(peer, kOpGroupInfo, group_info_epoch_, *group_info_);
      break;
    case kOpCommit:
      // The first commit made in the relay's epoch wins (a new group's
      // first join is made in epoch 0).
      if (msg->epoch == epoch_.value_or(0) && group_info_) {
        const Bytes commit(msg->payload.begin(), msg->payload.end());
        log_.emplace_back(msg->epoch, commit);
        // With the epoch at 0, a commit made in 0 is logged under 0 and moves the relay to 1; a
        // second commit made in 0 then fails the check above and its sender is told 1.
        epoch_ = msg->epoch + 1;
        // The committer gets the echo too, unlike application messages and frames, which skip
        // their sender.
        for (const auto& [id, p] : peers_) inject(id, kOpHandshake, msg->epoch, commit);
      } else {
        inject(peer, kOpRelayEpoch, epoch_.value_or(0), {});
      }
      break;
    case kOpPublishGroupInfo:
      // An equal epoch replaces the stored GroupInfo; an older one is ignored.
      if (!group_info_ || msg->epoch >= group_info_epoch_) {
        group_info_ = Bytes(msg->payload.begin(), msg->payload.end());
        group_info_epoch_ = msg->epoch;
        if (!epoch_ || *epoch_ < msg->epoch) epoch_ = msg->epoch;
      }
      if (group_info_epoch_ == epoch_.value_or(0)) {
        // Taking the whole set empties it, so each joiner is answered once. A GroupInfo still
        // behind the relay's epoch leaves them waiting.
        for (uint32_t joiner : std::exchange(waiting_joiners_, {})) {
          inject(joiner, kOpGroupInfo, group_info_epoch_, *group_info_);
        }
      }
      break;
    case kOpLogRequest: {
      Bytes payload;
      ByteWriter w(payload);
      // The count precedes the entries, so the log is walked twice with the same test. A request
      // from epoch 1 over a log of 0, 1 and 2 gives count 2, then epoch, length and bytes for 1
      // and 2.
      uint16_t count = 0;
      for (const auto& [e, h] : log_) count += e >= msg->epoch ? 1 : 0;
      w.write_u16_be(count);
      for (const auto& [e, h] : log_) {
        if (e < msg->epoch) continue;
        w.write_u64_be(e);
        w.write_u32_be(static_cast<uint32_t>(h.size()));
        w.write(h);
      }
      inject(peer, kOpHandshakeLog, 0, payload);
      break;
    }
    case kOpHandshakeRefused:
      refusals_.emplace_back(as_chars(msg->payload));
      break;
    case kOpGroupInfoRefused:
      ++group_info_refusals_;
      break;
    default:
      break;
  }
}

void E2eRelayDouble::app_from(uint32_t peer, ByteSpan app) {
  for (const auto& [id, p] : peers_) {
    if (id != peer) deliver(id, {Kind::kApp, peer, Bytes(app.begin(), app.end())});
  }
}

void E2eRelayDouble::frame_from(uint32_t peer, uint8_t stream_class, ByteSpan header, ByteSpan frame) {
  for (const auto& [id, p] : peers_) {
    if (id != peer) {
      deliver(id, {Kind::kFrame, peer, Bytes(frame.begin(), frame.end()), stream_class, Bytes(header.begin(), header.end())});
    }
  }
}

std::deque<E2eRelayDouble::Delivery> E2eRelayDouble::take(uint32_t peer) {
  auto it = peers_.find(peer);
  if (it == peers_.end()) return {};
  std::deque<Delivery> out = std::move(it->second.inbox);
  // A moved-from deque has unspecified content, so it is cleared before reuse. Held deliveries
  // stay behind until release.
  it->second.inbox.clear();
  return out;
}

}  // namespace hv::testing
