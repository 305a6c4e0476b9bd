// The shell's side of the shared ring of large channel messages (the layout
// is in frame_ring_layout.h): a memfd the web processes map, whose slots a
// channel fills, naming in each its channel and the message's number, and
// whose descriptors it sends through its stream in order. A message finds no
// free slot: the send fails. [any]
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "platform/webview/gtk/src/frame_ring_layout.h"

namespace hv::platform::gtk {

class FrameRing {
 public:
  // A new ring, or the reason there is none.
  static std::shared_ptr<FrameRing> create(std::string* error);
  ~FrameRing();
  FrameRing(const FrameRing&) = delete;
  FrameRing& operator=(const FrameRing&) = delete;

  // The memfd, for handing to a web process (the ring keeps it).
  int fd() const { return fd_; }

  struct Put {
    uint32_t slot;
    std::vector<uint8_t> descriptor;  // the bytes that go through the stream
  };
  // Claims a free slot for message number `index` of `len` bytes (at most a
  // slot) on behalf of channel `owner`; nothing when every slot is in use.
  // The descriptor may go out at once: the page follows the slot as it fills.
  std::optional<Put> claim(size_t len, uint64_t owner, uint64_t index);
  // Copies the message into its claimed slot and marks the slot filled.
  void fill(uint32_t slot, const std::vector<uint8_t>& bytes);
  // Returns a claimed or filled slot whose message the page will not take
  // (its descriptor was not sent, or its channel closed while it filled).
  void give_back(uint32_t slot, uint64_t owner);
  // Returns the filled slots of channel `owner`, whose page no longer reads them.
  void release_owner(uint64_t owner);

 private:
  FrameRing(int fd, void* map) : fd_(fd), map_(map) {}
  ring::SlotHead& head(uint32_t slot) { return ring::header_of(map_)->slots[slot]; }

  const int fd_;
  void* const map_;
  // The shell's own changes of a slot (claiming, returning) happen under `mu_`,
  // so a slot is never returned on behalf of a channel that no longer owns it.
  Mutex mu_;
  std::array<uint64_t, ring::kSlotCount> owner_ GUARDED_BY(mu_) = {};
  uint64_t next_seq_ GUARDED_BY(mu_) = 1;
};

}  // namespace hv::platform::gtk
