#include "desktop/relay/src/video_send_history.h"

#include "base/byte_reader.h"

namespace hv::relay {
namespace {

using namespace std::chrono_literals;

// MediaHeader (20 bytes), VideoFragmentHeader (16 bytes), one payload byte.
constexpr size_t kMinFragmentLen = 37;

}  // namespace

void VideoSendHistory::record(ByteSpan message, Clock::TimePoint now) {
  if (message.size() < kMinFragmentLen) return;
  if (message[0] != 0x4D || message[1] != 1 || message[2] != 2) return;
  ByteReader ext(message.subspan(20));
  uint32_t frame_id;
  uint16_t index, count;
  if (!ext.read_u32_le(frame_id) || !ext.read_u16_le(index) || !ext.read_u16_le(count)) return;
  if (index >= count || count > kMaxFragments) return;

  const Key key{frame_id, index};
  auto [it, inserted] = fragments_.try_emplace(key);
  if (inserted) {
    order_.push_back(key);
  } else {
    bytes_ -= it->second.message.size();
  }
  it->second = Entry{now, Bytes(message.begin(), message.end())};
  bytes_ += message.size();
  frame_counts_[frame_id] = count;
  evict(now);
}

void VideoSendHistory::evict(Clock::TimePoint now) {
  while (!order_.empty()) {
    const Key key = order_.front();
    const auto it = fragments_.find(key);
    if (it == fragments_.end()) {
      order_.pop_front();
      continue;
    }
    const auto age = now > it->second.recorded ? now - it->second.recorded : Clock::Duration::zero();
    if (age <= 1s && bytes_ <= kMaxBytes) return;
    bytes_ -= it->second.message.size();
    fragments_.erase(it);
    order_.pop_front();
    if (!fragments_.contains(Key{key.first, 0})) frame_counts_.erase(key.first);
  }
}

std::vector<Bytes> VideoSendHistory::lookup(uint32_t frame_id, std::span<const uint16_t> indices) const {
  std::vector<Bytes> out;
  auto take = [&](uint16_t index) {
    if (const auto it = fragments_.find(Key{frame_id, index}); it != fragments_.end()) {
      out.push_back(it->second.message);
    }
  };
  if (indices.size() == 1 && indices[0] == kWholePicture) {
    const auto c = frame_counts_.find(frame_id);
    if (c == frame_counts_.end()) return out;
    for (uint32_t i = 0; i < c->second; ++i) take(uint16_t(i));
    return out;
  }
  for (uint16_t index : indices) take(index);
  return out;
}

}  // namespace hv::relay
