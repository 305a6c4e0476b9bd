// VideoSendHistory: the screen-video fragments recently sent over the QUIC
// path, kept so that a viewer's NACK can be answered by resending them.
// Entries leave by age (1 s) and by total size (16 MiB), checked at each
// recording. Not locked itself: it lives under the `send_history` lock of
// QuicPathState.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"

namespace hv::relay {

class VideoSendHistory {
 public:
  static constexpr uint64_t kMaxBytes = 16 * 1024 * 1024;
  static constexpr uint16_t kMaxFragments = 512;
  static constexpr uint16_t kWholePicture = 0xFFFF;

  // Records one message about to be sent; anything but a well-formed screen
  // fragment (kind 2, index below count, count at most 512) is ignored.
  void record(ByteSpan message, Clock::TimePoint now);
  // Copies of the fragments asked for, in the order asked; the single index
  // 0xFFFF asks for the whole picture.
  std::vector<Bytes> lookup(uint32_t frame_id, std::span<const uint16_t> indices) const;

  uint64_t bytes() const { return bytes_; }
  size_t size() const { return fragments_.size(); }

 private:
  using Key = std::pair<uint32_t, uint16_t>;
  struct Entry {
    Clock::TimePoint recorded;
    Bytes message;
  };
  void evict(Clock::TimePoint now);

  std::deque<Key> order_;
  std::map<Key, Entry> fragments_;
  std::map<uint32_t, uint16_t> frame_counts_;
  uint64_t bytes_ = 0;
};

}  // namespace hv::relay
