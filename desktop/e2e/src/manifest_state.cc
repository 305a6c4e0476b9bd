#include "desktop/e2e/manifest_state.h"

#include <chrono>
#include <iterator>

#include "desktop/e2e/src/crypto.h"

namespace hv::e2e {
namespace {

using namespace std::chrono_literals;
using Duration = Clock::Duration;

constexpr Duration kMute = 5s;
constexpr Duration kFreshManifest = 3s;
constexpr Duration kGapMemory = 10s;
constexpr Duration kPendingLate = 1500ms;
constexpr Duration kDeclaredAfter = 500ms;
constexpr Duration kPendingForget = 10s;
constexpr size_t kMaxExpected = 1024;
constexpr size_t kMaxPending = 1024;
constexpr size_t kMaxSequenceRecords = 256;

// `t` is at least `d` old; an instant in the future has no age.
bool at_least_old(Instant now, Instant t, Duration d) { return now >= t && now - t >= d; }
bool more_than_old(Instant now, Instant t, Duration d) { return now >= t && now - t > d; }

bool flapping(const ManifestState& state, uint32_t leaf, Instant now) {
  auto it = state.gaps.find(leaf);
  if (it == state.gaps.end()) return false;
  int recent = 0;
  for (Instant t : it->second) {
    if (!at_least_old(now, t, kGapMemory)) ++recent;
  }
  return recent >= 2;
}

StreamStatus status_of(const StreamCheck& s, bool flap, Instant now) {
  const bool muted = s.muted_until && now < *s.muted_until;
  if (flap && !s.conflict) return muted ? StreamStatus::kMuted : StreamStatus::kNotVerified;
  if (s.conflict || muted) return StreamStatus::kMuted;
  // A stream that resumes after a pause has had no reason to declare
  // anything during it: it counts from its resumption as a new stream does.
  std::optional<Instant> ref = s.last_manifest ? s.last_manifest : s.first_frame;
  if (ref && s.first_frame && *s.first_frame > *ref) ref = s.first_frame;
  if (!ref) return StreamStatus::kVerified;
  return more_than_old(now, *ref, kFreshManifest) ? StreamStatus::kNotVerified : StreamStatus::kVerified;
}

bool same(const Digest16& a, const Digest16& b) { return crypto::ct_equal(a, b); }

}  // namespace

ManifestState manifest_state_new() { return ManifestState{}; }

std::vector<StreamEvent> manifest_state_apply(ManifestState& state, const StreamManifest& m, Instant now) {
  const uint32_t leaf = m.sender_leaf;
  const auto key = std::make_pair(leaf, m.epoch);
  std::vector<StreamEvent> events;

  auto rec = state.last_sequence.find(key);
  bool gap = false;        // manifests of this epoch went missing
  bool late_start = false; // the first ones of a new epoch did
  // A repeated or older manifest (a relay delivering an old connection's
  // buffer after the new one's) says nothing about the sequence, but still
  // declares the frames that arrive beside it; it fills in only counters no
  // manifest declared yet.
  bool newer = true;
  if (rec != state.last_sequence.end()) {
    newer = rec->second < m.sequence;
    if (newer) {
      gap = m.sequence != rec->second + 1;
      rec->second = m.sequence;
    }
  } else {
    if (m.sequence != 0) {
      for (const auto& [k, seq] : state.last_sequence) {
        if (k.first == leaf) late_start = true;
      }
    }
    if (state.last_sequence.size() > kMaxSequenceRecords) state.last_sequence.clear();
    state.last_sequence[key] = m.sequence;
  }

  if (gap || late_start) {
    for (auto& [kid, check] : state.streams) {
      if (kid_leaf(kid) != leaf || check.pending.empty()) continue;
      const uint64_t newest = check.pending.rbegin()->first;
      if (!check.excused_through || *check.excused_through < newest) check.excused_through = newest;
      check.pending.clear();
    }
  }
  // A new epoch's first manifests are sealed for it and lost to a member
  // that entered it later: that is no sign of a flapping sender.
  if (gap) {
    std::vector<Instant>& seen = state.gaps[leaf];
    std::erase_if(seen, [&](Instant t) { return at_least_old(now, t, kGapMemory); });
    seen.push_back(now);
  }

  for (const ManifestEntry& e : m.entries) {
    auto it = state.streams.find(e.kid);
    if (it == state.streams.end()) {
      if (state.streams.size() >= kMaxCheckedStreams) continue;
      it = state.streams.emplace(e.kid, StreamCheck{}).first;
    }
    StreamCheck& s = it->second;
    if (newer) s.last_manifest = now;
    std::optional<Instant> newest_receipt;  // of the entry's frames that reached us before it
    for (size_t i = 0; i < e.digests.size(); ++i) {
      const uint64_t counter = e.first_counter + i;
      auto exp = s.expected.find(counter);
      if (exp != s.expected.end()) {
        if (newer && !same(exp->second, e.digests[i])) {
          s.conflict = true;
          events.push_back({1, leaf, e.kid});
        }
        continue;
      }
      s.expected.emplace(counter, e.digests[i]);
      auto pend = s.pending.find(counter);
      if (pend != s.pending.end()) {
        newest_receipt = pend->second.second;
        const bool match = same(pend->second.first, e.digests[i]);
        s.pending.erase(pend);
        if (!match) {
          s.muted_until = now + kMute;
          events.push_back({0, leaf, e.kid});
        }
      }
    }
    while (s.expected.size() > kMaxExpected) s.expected.erase(s.expected.begin());
    const uint64_t last = e.first_counter + e.digests.size() - 1;
    const bool excused = !newest_receipt && s.excused_through && last <= *s.excused_through;
    if (newer && !e.digests.empty() && !excused) {
      const Instant through = newest_receipt && *newest_receipt < now ? *newest_receipt : now;
      if (!s.declared_through || *s.declared_through < through) s.declared_through = through;
    }
  }
  return events;
}

FrameVerdict manifest_state_check_frame(ManifestState& state, SframeKid kid, uint64_t counter,
                                        const Digest16& digest, Instant now) {
  const uint32_t leaf = kid_leaf(kid);
  auto it = state.streams.find(kid);
  if (it == state.streams.end()) {
    if (state.streams.size() >= kMaxCheckedStreams) return {StreamStatus::kNotVerified, std::nullopt};
    it = state.streams.emplace(kid, StreamCheck{}).first;
  }
  StreamCheck& s = it->second;
  if (!s.first_frame || (s.last_frame && more_than_old(now, *s.last_frame, kFreshManifest))) s.first_frame = now;
  s.last_frame = now;
  std::optional<StreamEvent> event;
  auto exp = s.expected.find(counter);
  if (exp != s.expected.end()) {
    if (!same(exp->second, digest)) {
      s.muted_until = now + kMute;
      event = StreamEvent{0, leaf, kid};
    }
  } else if (s.pending.size() < kMaxPending) {
    s.pending[counter] = {digest, now};
  }
  return {status_of(s, flapping(state, leaf, now), now), event};
}

std::vector<StreamEvent> manifest_state_tick(ManifestState& state, Instant now) {
  std::vector<StreamEvent> events;
  for (auto& [kid, s] : state.streams) {
    if (!s.last_manifest) continue;
    const Instant declared = *s.last_manifest;
    // Plain values: GCC 12 at -O3 warns that optionals captured below may be unset.
    const bool any_declared = !s.expected.empty();
    const uint64_t top = any_declared ? s.expected.rbegin()->first : 0;
    const bool any_through = s.declared_through.has_value();
    const Instant through = s.declared_through.value_or(Instant{});
    bool left_out = false;
    // Left out: the sender declared newer things without the frame, either a
    // later counter, or frames (or nothing we got) after it had come. When
    // manifests arrived is no measure alone: a stalled relay delivers them in
    // a burst long after frames that came the other way.
    std::erase_if(s.pending, [&](const auto& kv) {
      const Instant received = kv.second.second;
      const bool passed = (any_declared && top > kv.first && more_than_old(declared, received, kDeclaredAfter)) ||
                          (any_through && more_than_old(through, received, kDeclaredAfter));
      const bool late = more_than_old(now, received, kPendingLate) && passed;
      left_out |= late;
      return late;
    });
    if (left_out) {
      s.muted_until = now + kMute;
      events.push_back({0, kid_leaf(kid), kid});
    }
    std::erase_if(s.pending, [&](const auto& kv) { return at_least_old(now, kv.second.second, kPendingForget); });
  }
  return events;
}

void manifest_state_forget_gaps(ManifestState& state, uint32_t sender_leaf) { state.gaps.erase(sender_leaf); }

void manifest_state_prune(ManifestState& state, const std::function<bool(SframeKid)>& keep, uint64_t oldest_epoch,
                          Instant now) {
  std::erase_if(state.streams, [&](const auto& entry) { return !keep(entry.first); });
  std::erase_if(state.last_sequence, [&](const auto& entry) { return entry.first.second < oldest_epoch; });
  for (auto it = state.gaps.begin(); it != state.gaps.end();) {
    std::erase_if(it->second, [&](Instant t) { return at_least_old(now, t, kGapMemory); });
    it = it->second.empty() ? state.gaps.erase(it) : std::next(it);
  }
}

StreamStatus manifest_state_status(const ManifestState& state, SframeKid kid, Instant now) {
  auto it = state.streams.find(kid);
  if (it == state.streams.end()) return StreamStatus::kVerified;
  return status_of(it->second, flapping(state, kid_leaf(kid), now), now);
}

std::optional<uint64_t> manifest_state_newest_counter(const ManifestState& state, SframeKid kid) {
  auto it = state.streams.find(kid);
  if (it == state.streams.end() || it->second.expected.empty()) return std::nullopt;
  return it->second.expected.rbegin()->first;
}

}  // namespace hv::e2e
