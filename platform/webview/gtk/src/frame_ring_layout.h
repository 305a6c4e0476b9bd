// The layout of the shared ring of large channel messages, as both the shell
// and the web-process extension see it: a header, one control block per
// slot, then the slots' bytes. Each slot passes FREE -> WRITING (the shell
// claims it, writes the block and sends the descriptor through the channel's
// stream, then copies the bytes in, saying how far it has come) -> FILLED
// (the bytes are written) -> READING (the page takes it) -> FREE. A page that
// finds the slot still WRITING copies out behind the shell's copy and takes
// the slot once it is FILLED; only then are the bytes known to be the
// message's. The shell also returns FILLED slots of a channel that has
// closed, so every change out of FILLED is a compare-and-swap.
//
// A slot's block also names the channel whose message it holds and the
// message's number on that channel (the channel's accepted messages count 1,
// 2, 3, ... in the order of its stream), so that a web process woken for its
// page's channels can find their messages in the ring without waiting for
// the descriptors, and hand them over in order.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace hv::platform::gtk::ring {

inline constexpr uint32_t kMagic = 0x48565247;  // "GRVH"
inline constexpr uint32_t kSlotCount = 4;
inline constexpr uint64_t kSlotSize = uint64_t{8} << 20;  // one 1080p RGBA picture and room to spare
inline constexpr size_t kMinMessage = size_t{64} << 10;    // smaller messages stay in the stream
inline constexpr size_t kDataOffset = 4096;
inline constexpr size_t kMapSize = kDataOffset + kSlotCount * kSlotSize;
// The descriptor's bytes in the stream: slot, length, then the sequence, all little-endian.
inline constexpr size_t kDescriptorLen = 16;
// The shell says how far its copy has come after each piece of this many bytes.
inline constexpr size_t kFillPiece = size_t{256} << 10;

enum SlotState : uint32_t { kFree = 0, kWriting = 1, kFilled = 2, kReading = 3 };

struct SlotHead {
  std::atomic<uint32_t> state;
  std::atomic<uint32_t> len;
  std::atomic<uint64_t> seq;   // after the fields below, before the descriptor goes out
  std::atomic<uint32_t> done;  // of the message's bytes, copied in so far
  std::atomic<uint64_t> channel;  // the channel the message was sent on
  std::atomic<uint64_t> index;    // the message's number on its channel, from 1
};

struct Header {
  uint32_t magic;
  uint32_t slot_count;
  uint64_t slot_size;
  SlotHead slots[kSlotCount];
};

static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free,
              "the ring is shared between processes");
// Both sides read the blocks at these places; a change here is a change of both.
static_assert(offsetof(SlotHead, seq) == 8 && offsetof(SlotHead, done) == 16 && offsetof(SlotHead, channel) == 24 &&
              offsetof(SlotHead, index) == 32 && sizeof(SlotHead) == 40);
static_assert(sizeof(Header) <= kDataOffset);

inline Header* header_of(void* map) { return static_cast<Header*>(map); }
inline uint8_t* slot_bytes(void* map, uint32_t slot) {
  return static_cast<uint8_t*>(map) + kDataOffset + size_t{slot} * kSlotSize;
}

}  // namespace hv::platform::gtk::ring
