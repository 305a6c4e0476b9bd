/*
 * Collects the data and parity fragments of video pictures and hands whole pictures out in frame
 * id order. An arriving message passes admit(), finds or makes its pending entry, is stored if it
 * fits the caps, may set off try_fec(), and ends in hand_out(). In resync mode nothing is
 * delivered until a complete keyframe gives a new starting point, next_. Two time-driven calls,
 * video_rx_expire() and video_rx_collect_nacks(), decide when to give a picture up and what to ask
 * for again. buffered_ is the sum of all_bytes over the pending pictures, so both must change
 * together.
 */
#include "desktop/records/video_reassembler.h"

#include <algorithm>

#include "base/wrapping.h"
#include "desktop/records/feedback.h"

namespace hv::records {
namespace {

using std::chrono::milliseconds;
using Duration = Clock::Duration;

constexpr Duration kFecActiveFor = std::chrono::seconds(3);
constexpr Duration kNackMinIdle = milliseconds(15);
constexpr Duration kIdleAfter = milliseconds(45);

// The parity message rules that make a parity fragment usable for a picture of
// `count` data fragments.
bool parity_fits(const fec::ParityParams& p, uint16_t count, uint16_t index, size_t shard_len) {
  if (count < 1 || count > kMaxFragments) return false;
  if (p.parity_count < 1 || p.parity_count > fec::kMaxParityShards || index >= p.parity_count) return false;
  if (p.shard_size < 2 || p.shard_size % 2 != 0 || p.shard_size > fec::kMaxShardSize) return false;
  if (p.fragment_size > p.shard_size || p.last_size < 1 || p.last_size > p.shard_size) return false;
  // A zero fragment_size is allowed for a single-fragment picture, whose one length is last_size.
  if (p.fragment_size == 0 && count != 1) return false;
  if (shard_len != p.shard_size) return false;
  // All fragments but the last have fragment_size bytes: 3 fragments with sizes 1100 and 37 give 2
  // * 1100 + 37 = 2237. The subtraction relies on the count check above.
  return uint64_t(count - 1) * p.fragment_size + p.last_size <= kMaxPictureDataLen;
}

Duration clamp_ms(Duration d, int lo, int hi) { return std::clamp<Duration>(d, milliseconds(lo), milliseconds(hi)); }

}  // namespace

bool VideoReassembler::fec_active(TimePoint now) const {
  return last_parity_ && now - *last_parity_ < kFecActiveFor;
}

// An rtt of 40 ms gives 100 + 80 = 180 ms; the floor of 150 holds up to 28 ms and the ceiling of
// 700 from 248 ms on.
Duration VideoReassembler::plain_wait() const { return clamp_ms(rtt_ * 5 / 2 + milliseconds(80), 150, 700); }

bool VideoReassembler::admit(uint32_t frame_id, TimePoint now) {
  // Ids before next_ were already delivered or skipped, so a late fragment must not open an entry
  // for them.
  if (next_ && is_newer(*next_, frame_id)) return false;
  if (!highest_ || is_newer(frame_id, *highest_)) {
    if (next_ && highest_) {
      const uint32_t gap = frame_id - *highest_;
      // With highest_ at 10, frame 14 gives a gap of 4 and opens placeholders for 11, 12 and 13,
      // which can then be asked for whole. A jump of 32 or more opens none. The loop compares with
      // != so that it also works when ids wrap past zero.
      if (gap >= 2 && gap <= 31) {
        for (uint32_t id = *highest_ + 1; id != frame_id; ++id) {
          if (!pictures_.contains(id)) find_or_create(id, now);
        }
      }
    }
    highest_ = frame_id;
  }
  return true;
}

void VideoReassembler::make_room() {
  // The cap holds for every entry, gap placeholders included: the oldest goes.
  while (pictures_.size() >= kMaxPendingPictures) {
    auto oldest = pictures_.begin();
    // Ids wrap, so the oldest entry is found with is_newer() over all entries, not by the smallest
    // key.
    for (auto it = pictures_.begin(); it != pictures_.end(); ++it) {
      if (is_newer(oldest->first, it->first)) oldest = it;
    }
    remove(oldest->first);
  }
}

VideoReassembler::PendingPicture& VideoReassembler::find_or_create(uint32_t frame_id, TimePoint now) {
  if (auto it = pictures_.find(frame_id); it != pictures_.end()) return it->second;
  make_room();
  PendingPicture& p = pictures_[frame_id];
  p.first_at = p.last_at = now;
  return p;
}

// The first message of a picture fixes its count; callers drop later messages that disagree.
void VideoReassembler::setup_placeholder(PendingPicture& p, uint16_t count, TimePoint now) {
  if (!p.placeholder) return;
  p.placeholder = false;
  p.count = count;
  p.data.assign(count, std::nullopt);
  // A gap placeholder keeps its earlier time, so the age limit in video_rx_expire() runs from when
  // the gap was noticed.
  p.first_at = std::min(p.first_at, now);
}

void VideoReassembler::take_meta(PendingPicture& p, const MediaHeader& h, const VideoFragmentHeader& v) {
  p.keyframe |= h.keyframe();
  // Index 0 has the last word on these values; another index fills them in just while sent_us is
  // still zero.
  if (v.index == 0 || p.sent_us == 0) {
    p.sent_us = h.sent_us;
    p.width = v.width;
    p.height = v.height;
    p.generation = v.generation;
  }
}

void VideoReassembler::remove(uint32_t frame_id) {
  auto it = pictures_.find(frame_id);
  if (it == pictures_.end()) return;
  buffered_ -= it->second.all_bytes;
  pictures_.erase(it);
}

void VideoReassembler::remove_older_than(uint32_t frame_id) {
  for (auto it = pictures_.begin(); it != pictures_.end();) {
    if (is_newer(frame_id, it->first)) {
      buffered_ -= it->second.all_bytes;
      it = pictures_.erase(it);
    } else {
      ++it;
    }
  }
}

void VideoReassembler::try_fec(PendingPicture& p) {
  // Any mix of data and parity shards will do once there are as many as data fragments: with a
  // count of 5, 3 data and 2 parity shards are enough, 3 and 1 are not.
  if (p.placeholder || p.received >= p.count || p.fec_failed || !p.parity_params ||
      p.received + p.parity_received < p.count) {
    return;
  }
  auto rebuilt = recover_(p.data, p.parity, *p.parity_params);
  if (!rebuilt || rebuilt->size() != p.count) {
    // Stops further attempts and moves the picture to the plain NACK rules and the longer wait.
    p.fec_failed = true;
    return;
  }
  uint64_t rebuilt_bytes = 0;
  for (size_t i = 0; i < p.count; ++i) {
    if (p.data[i]) continue;
    rebuilt_bytes += (*rebuilt)[i].size();
    p.data[i] = std::move((*rebuilt)[i]);
  }
  // Must be read before data_bytes grows. With 3000 data and 2200 parity bytes held and 2000
  // rebuilt, all_bytes goes from 5200 to 5000 and buffered_ drops by 200.
  const uint64_t parity_bytes = p.all_bytes - p.data_bytes;
  p.received = p.count;
  p.fec_done = true;
  p.data_bytes += rebuilt_bytes;
  p.all_bytes = p.data_bytes;
  p.parity.clear();
  buffered_ = buffered_ - parity_bytes + rebuilt_bytes;
}

std::optional<uint32_t> VideoReassembler::newest_complete_keyframe(std::optional<uint32_t> newer_than) const {
  std::optional<uint32_t> best;
  for (const auto& [id, p] : pictures_) {
    if (!p.complete() || !p.keyframe) continue;
    if (newer_than && !is_newer(id, *newer_than)) continue;
    if (!best || is_newer(id, *best)) best = id;
  }
  return best;
}

// The picture must be pending and complete: neither the lookup nor the slots are checked here, and
// hand_out() tests both first.
CompletedPicture VideoReassembler::take(uint32_t frame_id) {
  auto it = pictures_.find(frame_id);
  PendingPicture& p = it->second;
  CompletedPicture out;
  out.data.reserve(p.data_bytes);
  for (const auto& slot : p.data) out.data.insert(out.data.end(), slot->begin(), slot->end());
  out.frame_id = frame_id;
  out.sent_us = p.sent_us;
  out.keyframe = p.keyframe;
  out.width = p.width;
  out.height = p.height;
  out.generation = p.generation;
  out.nacked = p.nacked;
  // A picture that was asked for again counts as after_nack even if parity completed it, so the
  // two counters do not overlap.
  out.repaired = p.fec_done && !p.nacked;
  ++counters_.delivered;
  if (p.nacked) {
    ++counters_.after_nack;
  } else if (p.fec_done) {
    ++counters_.repaired;
  }
  buffered_ -= p.all_bytes;
  pictures_.erase(it);
  return out;
}

void VideoReassembler::hand_out(std::vector<CompletedPicture>& out) {
  // resync_ is cleared in the same step that sets next_, which is why the code below may
  // dereference next_ unchecked.
  if (resync_) {
    const auto key = newest_complete_keyframe(std::nullopt);
    if (!key) return;
    remove_older_than(*key);
    next_ = *key;
    resync_ = false;
    last_progress_.reset();
  }
  for (;;) {
    for (auto it = pictures_.find(*next_); it != pictures_.end() && it->second.complete();
         it = pictures_.find(*next_)) {
      out.push_back(take(*next_));
      ++*next_;
    }
    // The run has stopped at an incomplete or absent picture; a complete keyframe further on can
    // be decoded without it, so delivery jumps there. The next pass delivers that keyframe, so the
    // loop makes progress and ends.
    const auto key = newest_complete_keyframe(next_);
    if (!key) return;
    uint64_t complete_skipped = 0;
    for (const auto& [id, p] : pictures_) {
      if (!is_newer(*next_, id) && is_newer(*key, id) && p.complete()) ++complete_skipped;
    }
    // With next_ at 10, the keyframe at 14 and 12 complete, 4 ids are skipped and 3 count as lost.
    // The subtraction is done in 32 bits, so it holds across the wrap.
    counters_.lost += uint64_t(*key - *next_) - complete_skipped;
    remove_older_than(*key);
    next_ = *key;
  }
}

std::vector<CompletedPicture> video_rx_fragment(VideoReassembler& r, const MediaHeader& media,
                                                const VideoFragmentHeader& video, ByteSpan payload,
                                                Clock::TimePoint now) {
  std::vector<CompletedPicture> out;
  if (video.count < 1 || video.count > kMaxFragments || video.index >= video.count) return out;
  if (!r.admit(video.frame_id, now)) return out;
  auto& p = r.find_or_create(video.frame_id, now);
  r.setup_placeholder(p, video.count, now);
  // A duplicate leaves the first copy in place. An empty payload still fills its slot, because the
  // test is on the optional and not on its length.
  if (video.count == p.count && !p.data[video.index] && r.buffered_ + payload.size() <= kMaxBufferedLen &&
      p.data_bytes + payload.size() <= kMaxPictureDataLen) {
    p.data[video.index] = Bytes(payload.begin(), payload.end());
    ++p.received;
    p.last_at = now;
    r.take_meta(p, media, video);
    p.data_bytes += payload.size();
    p.all_bytes += payload.size();
    r.buffered_ += payload.size();
    r.try_fec(p);
  }
  // This may erase the entry, so p must not be used afterwards.
  r.hand_out(out);
  return out;
}

std::vector<CompletedPicture> video_rx_parity(VideoReassembler& r, const MediaHeader& media,
                                              const VideoFragmentHeader& video, const fec::ParityParams& params,
                                              ByteSpan parity, Clock::TimePoint now) {
  std::vector<CompletedPicture> out;
  // Set before the checks, so even a parity message that is then refused keeps fec_active() true.
  r.last_parity_ = now;
  if (!parity_fits(params, video.count, video.index, parity.size())) return out;
  if (!r.admit(video.frame_id, now)) return out;
  auto& p = r.find_or_create(video.frame_id, now);
  r.setup_placeholder(p, video.count, now);
  // The first parameters stored hold for the picture; shards with other ones are dropped below, as
  // they cannot be combined.
  if (!p.parity_params) {
    p.parity_params = params;
    p.parity.assign(params.parity_count, std::nullopt);
  }
  // After a rebuild the parity vector is empty, so the index test also turns away late shards.
  if (*p.parity_params == params && video.count == p.count && video.index < p.parity.size() &&
      !p.parity[video.index] && r.buffered_ + parity.size() <= kMaxBufferedLen) {
    p.parity[video.index] = Bytes(parity.begin(), parity.end());
    ++p.parity_received;
    p.last_at = now;
    r.take_meta(p, media, video);
    p.all_bytes += parity.size();
    r.buffered_ += parity.size();
    r.try_fec(p);
  }
  r.hand_out(out);
  return out;
}

// Also stores the rtt that plain_wait() and worth_waiting() use. At 40 ms the wait is 85 ms with
// parity active and 180 ms without.
Clock::Duration video_rx_repair_wait(VideoReassembler& r, Clock::Duration rtt, Clock::TimePoint now) {
  r.rtt_ = rtt;
  if (r.fec_active(now)) return clamp_ms(rtt + milliseconds(45), 60, 700);
  return r.plain_wait();
}

bool VideoReassembler::worth_waiting(const PendingPicture& p, TimePoint now, Duration wait, bool fec_on) const {
  const bool parity_repair = fec_on && p.parity_params && !p.fec_failed;
  // While parity is active, wait can be short; a picture parity cannot repair gets at least the
  // plain wait, since it depends on resends.
  const Duration limit = fec_on && !parity_repair ? std::max(wait, plain_wait()) : wait;
  if (now - p.last_at <= limit) return true;
  if (!p.last_nack) return false;
  Duration grace = rtt_ + milliseconds(30);
  if (parity_repair) {
    grace = std::max<Duration>(wait - milliseconds(15), Duration::zero());
    // After the first of two possible NACKs the grace covers two rounds. With a wait of 85 ms it
    // is 140 ms, then 70 ms after the second.
    if (p.nack_count < 2) grace *= 2;
  }
  return now - *p.last_nack <= grace;
}

// Whether a complete-looking keyframe is on its way: some picture newer than
// next (or at next, in resync mode) is a keyframe that had a fragment lately.
bool VideoReassembler::keyframe_arriving(bool at_or_after_next, TimePoint now, Duration wait) const {
  for (const auto& [id, p] : pictures_) {
    const bool after = at_or_after_next ? !is_newer(*next_, id) : is_newer(id, *next_);
    if (after && p.keyframe && !p.placeholder && now - p.last_at <= wait) return true;
  }
  return false;
}

ExpireResult video_rx_expire(VideoReassembler& r, Clock::TimePoint now, Clock::Duration wait) {
  ExpireResult result;
  if (!r.next_) return result;
  if (r.resync_) {
    const Duration limit = std::max<Duration>(wait * 3, milliseconds(1200));
    for (auto it = r.pictures_.begin(); it != r.pictures_.end();) {
      const Duration idle = now - it->second.last_at;
      // Keyframes are kept longer because a complete one is what ends resync. A wait of 85 ms
      // drops other pictures after 170 ms idle, keyframes after 1200 ms.
      if (idle > (it->second.keyframe ? limit : wait * 2)) {
        r.buffered_ -= it->second.all_bytes;
        it = r.pictures_.erase(it);
      } else {
        ++it;
      }
    }
    if (!r.last_progress_) r.last_progress_ = now;
    // Restarting the clock here limits keyframe requests to one per limit period.
    if (now - *r.last_progress_ > limit) {
      r.last_progress_ = now;
      if (r.keyframe_arriving(true, now, wait)) {
        ++r.counters_.keyframe_arriving;
      } else {
        result.keyframe_needed = true;
      }
    }
    return result;
  }
  // Without a newer picture nothing shows that next_ is overdue.
  if (!r.highest_ || !is_newer(*r.highest_, *r.next_) || r.pictures_.empty()) return result;
  bool give_up;
  if (auto it = r.pictures_.find(*r.next_); it != r.pictures_.end()) {
    const auto& p = it->second;
    // The second test bounds the total age, so a slow trickle of fragments cannot hold up delivery
    // for good.
    give_up = !r.worth_waiting(p, now, wait, r.fec_active(now)) ||
              now - p.first_at > wait + std::chrono::seconds(2);
  } else {
    // next_ has no entry, so the oldest pending picture stands in for how long delivery has been
    // blocked.
    auto oldest = r.pictures_.begin()->second.first_at;
    for (const auto& [id, p] : r.pictures_) oldest = std::min(oldest, p.first_at);
    give_up = now - oldest > wait;
  }
  if (!give_up) return result;
  r.remove(*r.next_);
  ++r.counters_.lost;
  r.resync_ = true;
  r.last_progress_ = now;
  if (r.keyframe_arriving(false, now, wait)) {
    ++r.counters_.keyframe_arriving;
  } else {
    result.keyframe_needed = true;
  }
  r.hand_out(result.pictures);
  return result;
}

std::vector<NackEntry> video_rx_collect_nacks(VideoReassembler& r, Clock::TimePoint now,
                                              Clock::Duration spacing, Clock::Duration wait) {
  std::vector<NackEntry> out;
  const bool fec_on = r.fec_active(now);
  for (auto& [id, p] : r.pictures_) {
    const bool fec_usable = fec_on && !p.fec_failed;
    const bool parity_repair = fec_usable && p.parity_params.has_value();
    const uint8_t limit = parity_repair ? 2 : 3;
    const Duration own_spacing =
        parity_repair ? std::max<Duration>(wait - milliseconds(15), Duration::zero()) : spacing;
    if (p.complete() || p.nack_count >= limit || !r.worth_waiting(p, now, wait, fec_on)) continue;
    if (!r.resync_ && r.next_ && is_newer(*r.next_, id)) continue;
    // In resync just keyframes help; a placeholder stays in because its kind is not known yet.
    if (r.resync_ && !p.placeholder && !p.keyframe) continue;
    if (p.last_nack && now - *p.last_nack < own_spacing) continue;
    if (now - p.last_at < kNackMinIdle) continue;
    // A newer picture has been seen, so the rest of this one is probably lost rather than still
    // coming.
    const bool overtaken = r.highest_ && is_newer(*r.highest_, id);
    const bool idle = now - p.last_at >= kIdleAfter;

    std::vector<uint16_t> missing;
    if (p.placeholder) {
      if (overtaken) missing.push_back(kNackWholePicture);
    } else if (fec_usable) {
      const bool go = p.parity_params ? (p.parity_received == p.parity_params->parity_count || overtaken || idle)
                                      : (overtaken || idle);
      const size_t held = size_t(p.received) + p.parity_received;
      if (go && held < p.count) {
        // Asks for one more than needed: with a count of 10, 6 data and 2 parity shards held, 3
        // indices are requested and any 2 replies suffice. The held test above keeps the unsigned
        // subtraction from wrapping.
        const size_t want = std::min<size_t>(p.count - held + 1, kMaxNackIndices);
        for (uint16_t i = 0; i < p.count && missing.size() < want; ++i)
          if (!p.data[i]) missing.push_back(i);
      }
    } else {
      size_t end = 0;  // one past the highest filled slot
      for (size_t i = 0; i < p.count; ++i)
        if (p.data[i]) end = i + 1;
      // Holes below the highest filled slot are asked for at once, the tail later. With a count of
      // 8 and slots 0, 1 and 4 filled, that is 2 and 3 first, and 5 to 7 once overtaken or idle.
      if (overtaken || idle) end = p.count;
      for (uint16_t i = 0; i < end && missing.size() < kMaxNackIndices; ++i)
        if (!p.data[i]) missing.push_back(i);
    }
    // An empty list must not use up one of the limited NACK attempts.
    if (missing.empty()) continue;
    p.last_nack = now;
    ++p.nack_count;
    p.nacked = true;
    out.push_back({id, std::move(missing)});
  }
  const uint32_t ref = r.next_ ? *r.next_ : r.highest_.value_or(0);
  std::sort(out.begin(), out.end(),
            [ref](const NackEntry& a, const NackEntry& b) { return a.frame_id - ref < b.frame_id - ref; });
  return out;
}

// Drops pending pictures and stream position, but keeps rtt_ and counters_. Delivery then waits
// for a complete keyframe.
void video_rx_reset(VideoReassembler& r) {
  r.pictures_.clear();
  r.buffered_ = 0;
  r.next_.reset();
  r.highest_.reset();
  r.last_progress_.reset();
  r.last_parity_.reset();
  r.resync_ = true;
}

}  // namespace hv::records
