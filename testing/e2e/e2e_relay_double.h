// A relay-side double of end-to-end control, in memory: it answers join
// requests with the last GroupInfo (one older than its epoch it asks the
// members for first, with 0x86; without one it tells one member at a time to
// start the group and holds the others until its GroupInfo comes), echoes the first commit of an
// epoch to every member and answers later ones with 0x84, serves handshake
// logs, lets a test inject 0x85 to 0x89 and statements, and fans out
// application messages and sealed frames with the sender's peer id. Faults per
// receiving peer: drop, duplicate or hold back what it would get. For tests
// only; one thread.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/bytes.h"

namespace hv::testing {

class E2eRelayDouble {
 public:
  enum class Kind { kControl, kApp, kFrame };
  struct Delivery {
    Kind kind = Kind::kControl;
    uint32_t from_peer = 0;  // the relay's peer id of the sender (0 for the relay itself)
    Bytes bytes;             // control message, app message or sealed frame
    uint8_t stream_class = 0;
    Bytes header;
  };
  struct Faults {
    int drop = 0;       // the next n deliveries are lost
    int duplicate = 0;  // the next n deliveries arrive twice
    bool hold = false;  // deliveries wait until release()
  };

  // A member connects and gets a peer id; disconnecting drops its queue.
  uint32_t connect(uint64_t user_id);
  void disconnect(uint32_t peer);
  std::vector<uint64_t> present() const;

  // What a member sends.
  void control_from(uint32_t peer, ByteSpan control);
  void app_from(uint32_t peer, ByteSpan app);
  void frame_from(uint32_t peer, uint8_t stream_class, ByteSpan header, ByteSpan frame);

  // What the relay itself sends to one member.
  void inject(uint32_t peer, uint8_t op, uint64_t epoch, ByteSpan payload);
  // Hands a member what waits for it.
  std::deque<Delivery> take(uint32_t peer);

  Faults& faults(uint32_t peer) { return peers_[peer].faults; }
  void release(uint32_t peer);

  std::optional<uint64_t> epoch() const { return epoch_; }
  // Reasons of the 0x05 refusals received, in order.
  const std::vector<std::string>& refusals() const { return refusals_; }
  int group_info_refusals() const { return group_info_refusals_; }
  int join_requests() const { return join_requests_; }

 private:
  struct Peer {
    uint64_t user_id = 0;
    std::deque<Delivery> inbox;
    std::deque<Delivery> held;
    Faults faults;
  };
  void deliver(uint32_t peer, Delivery d);

  std::map<uint32_t, Peer> peers_;
  uint32_t next_peer_ = 1;
  std::optional<uint64_t> epoch_;       // the epoch of the last GroupInfo or echoed commit
  std::optional<Bytes> group_info_;     // the newest published GroupInfo
  uint64_t group_info_epoch_ = 0;
  std::vector<std::pair<uint64_t, Bytes>> log_;  // echoed handshakes by their epoch
  std::vector<std::string> refusals_;
  int group_info_refusals_ = 0;
  int join_requests_ = 0;
  std::set<uint32_t> waiting_joiners_;  // join requests waiting for a GroupInfo of the epoch
  std::optional<uint32_t> starter_;     // the member told to start the group
};

}  // namespace hv::testing
