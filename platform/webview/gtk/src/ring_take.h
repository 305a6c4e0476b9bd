// Taking a message out of the ring, as the web-process extension does (here,
// beside the layout, so that the shell's tests can play the page). The
// descriptor comes as the shell starts copying the message in, so the copy
// out follows the shell's progress while the slot is WRITING; only the slot
// taken as FILLED, still holding the message, vouches for what was copied.
// A web process woken by the shell finds its page's messages by the slots'
// blocks instead of by descriptors, the same way.
// [any]
#pragma once

#include <sched.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <tuple>

#include "platform/webview/gtk/src/frame_ring_layout.h"

namespace hv::platform::gtk::ring {

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// How long a take spins without progress of the shell's copy before it
// yields the processor: the shell's copy says how far it has come every
// 256 KiB, some tens of microseconds apart.
inline constexpr auto kSpinWithoutProgress = std::chrono::microseconds(50);

enum class Take {
  kTaken,     // the message is copied out and the slot free again
  kNotThere,  // the slot does not hold this message
  kStalled,   // the shell's copy in made no progress for the given time: ask again
};

// Copies message `seq` of `len` bytes out of `slot` of the ring at `map` into
// `out`, or with no `out` only frees the slot. The slot's bytes are read
// only once its block names this message.
inline Take take_message(void* map, uint32_t slot, uint64_t seq, uint32_t len, uint8_t* out,
                         std::chrono::steady_clock::duration stall) {
  if (slot >= kSlotCount || len > kSlotSize) return Take::kNotThere;
  SlotHead& head = header_of(map)->slots[slot];
  // `seq` is published after `done` is reset: the progress read below is this message's, or a later one's.
  if (head.seq.load(std::memory_order_acquire) != seq || head.len.load(std::memory_order_relaxed) != len)
    return Take::kNotThere;
  const uint8_t* from = slot_bytes(map, slot);
  size_t copied = 0;
  const auto start = std::chrono::steady_clock::now();
  auto until = start + stall, spin_until = start + kSpinWithoutProgress;
  while (head.state.load(std::memory_order_acquire) == kWriting) {
    const size_t done = std::min<size_t>(head.done.load(std::memory_order_acquire), len);
    if (done > copied) {
      if (out) std::memcpy(out + copied, from + copied, done - copied);
      copied = done;
      const auto now = std::chrono::steady_clock::now();
      until = now + stall;
      spin_until = now + kSpinWithoutProgress;
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return Take::kStalled;
    if (now < spin_until) {
      // The next piece is some tens of microseconds away: a yield could hand
      // the processor to another program for a whole time slice.
      cpu_relax();
    } else {
      // Longer, and the shell's copy may be waiting for this very processor
      // (the scheduler tends to run a woken thread where its waker runs).
      sched_yield();
    }
  }
  // A later message in the slot, or one taken already, shows here.
  uint32_t filled = kFilled;
  if (!head.state.compare_exchange_strong(filled, kReading, std::memory_order_acquire)) return Take::kNotThere;
  if (head.seq.load(std::memory_order_relaxed) != seq || head.len.load(std::memory_order_relaxed) != len) {
    head.state.store(kFilled, std::memory_order_release);
    return Take::kNotThere;
  }
  if (out) std::memcpy(out + copied, from + copied, len - copied);
  head.state.store(kFree, std::memory_order_release);
  return Take::kTaken;
}

// A message a slot's block names, as take_message wants it.
struct SlotMessage {
  uint32_t slot = 0;
  uint32_t len = 0;
  uint64_t seq = 0;
  uint64_t channel = 0;
  uint64_t index = 0;
  bool operator==(const SlotMessage&) const = default;
};

// The messages being copied in or waiting in the ring for the channels that
// `watched(channel)` accepts, into `out`, by channel and then number: the
// order each channel sent them in. Returns how many. A block read while its
// slot turns to another message may pair one message's fields with
// another's; take_message then finds the slot not holding it.
template <class Watched>
size_t watched_messages(void* map, Watched&& watched, std::array<SlotMessage, kSlotCount>& out) {
  size_t n = 0;
  for (uint32_t slot = 0; slot < kSlotCount; ++slot) {
    SlotHead& head = header_of(map)->slots[slot];
    const uint32_t state = head.state.load(std::memory_order_acquire);
    if (state != kWriting && state != kFilled) continue;
    SlotMessage m;
    m.slot = slot;
    // `seq` is published after the other fields: read after it, they are this message's or a later one's.
    m.seq = head.seq.load(std::memory_order_acquire);
    m.len = head.len.load(std::memory_order_relaxed);
    m.channel = head.channel.load(std::memory_order_relaxed);
    m.index = head.index.load(std::memory_order_relaxed);
    if (m.len > kSlotSize || !watched(m.channel)) continue;
    // Into its place among the few found so far.
    size_t at = n++;
    for (; at > 0 && std::tie(m.channel, m.index) < std::tie(out[at - 1].channel, out[at - 1].index); --at)
      out[at] = out[at - 1];
    out[at] = m;
  }
  return n;
}

}  // namespace hv::platform::gtk::ring
