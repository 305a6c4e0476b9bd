/*
 * Collects what a report about one member would disclose: sealed frames, manifests and the slot
 * secrets for those frames. A subject must be set first, since notes about other leaves, or made
 * without a subject, are dropped. Noting a frame also prunes by age, while noting a manifest only
 * applies the cap. Export copies the content out and leaves the store as it is.
 */
#include "desktop/e2e/src/report_evidence.h"

#include <chrono>

#include "base/encoding.h"

namespace hv::e2e {
namespace {

using namespace std::chrono_literals;

// An entry exactly d old is still kept, and one noted later than now counts as fresh.
bool older_than(Instant now, Instant t, Clock::Duration d) { return now >= t && now - t > d; }

bool concerns_subject(const ReportEvidence& store, uint32_t leaf) {
  return store.subject && store.subject->leaf == leaf;
}

}  // namespace

ReportEvidence report_evidence_new(std::string session_id, const Generation& generation) {
  ReportEvidence store;
  store.session_id = std::move(session_id);
  store.generation = generation;
  return store;
}

void report_evidence_set_subject(ReportEvidence& store, std::string ticket,
                                 const std::array<uint8_t, 32>& key, uint32_t leaf) {
  // The same leaf with a new ticket or key keeps its material; only a change of leaf filters it.
  if (store.subject && store.subject->leaf != leaf) {
    std::erase_if(store.frames, [&](const EvidenceFrame& f) { return kid_leaf(f.kid) != leaf; });
    std::erase_if(store.manifests, [&](const EvidenceManifest& m) { return m.leaf != leaf; });
    std::erase_if(store.slots, [&](const auto& kv) { return kid_leaf(kv.first.first) != leaf; });
  }
  store.subject = EvidenceSubject{std::move(ticket), key, leaf};
}

void report_evidence_note_frame(ReportEvidence& store, SframeKid kid, uint64_t counter, ByteSpan aad,
                                ByteSpan sealed_frame, const Secret32& base, Instant now) {
  if (!concerns_subject(store, kid_leaf(kid))) return;
  if (kid_class_valid(kid)) {
    const auto key = std::make_pair(kid, kid_slot(kid, counter));
    // A slot is derived once and keeps the time of its first frame; later frames in it don't
    // extend its life. Once pruned, it is derived again by the next frame that needs it.
    if (!store.slots.contains(key)) {
      std::optional<FrameSlotSecret> s = sframe_frame_slot_secret(base, kid, counter);
      if (s) store.slots.emplace(key, EvidenceSlot{now, s->secret});
    }
  }
  // The frame is stored even when no slot secret could be derived for it.
  store.frames.push_back({base64url_encode(aad), base64url_encode(sealed_frame), kid, counter, now});
  while (store.frames.size() > kEvidenceMaxFrames) store.frames.pop_front();
  report_evidence_prune(store, now);
}

void report_evidence_note_manifest(ReportEvidence& store, uint32_t sender_leaf, ByteSpan manifest,
                                   Instant now) {
  if (!concerns_subject(store, sender_leaf)) return;
  store.manifests.push_back({base64url_encode(manifest), now, sender_leaf});
  while (store.manifests.size() > kEvidenceMaxManifests) store.manifests.pop_front();
}

// Frames and manifests are dropped from the front until a young enough one appears, which relies
// on notes arriving in time order. Slots are ordered by kid and slot, not by time, so all of them
// are examined.
void report_evidence_prune(ReportEvidence& store, Instant now) {
  while (!store.frames.empty() && older_than(now, store.frames.front().noted, 30s)) store.frames.pop_front();
  while (!store.manifests.empty() && older_than(now, store.manifests.front().noted, 32s)) {
    store.manifests.pop_front();
  }
  // Erasing destroys the Secret16, which zeroes it.
  std::erase_if(store.slots, [&](const auto& kv) { return older_than(now, kv.second.noted, 42s); });
}

std::optional<ReportEvidenceContent> report_evidence_export(const ReportEvidence& store) {
  if (!store.subject) return std::nullopt;
  ReportEvidenceContent out;
  out.sid = store.session_id;
  out.gen = base64url_encode(store.generation);
  out.ticket = store.subject->ticket;
  out.key = base64url_encode(store.subject->key);
  for (const EvidenceFrame& f : store.frames) out.frames.push_back({f.kid, f.counter, f.meta, f.f});
  for (const EvidenceManifest& m : store.manifests) out.manifests.push_back({m.leaf, m.m});
  // The map key is the pair of kid and slot number, in that order.
  for (const auto& [k, s] : store.slots) out.slots.push_back({k.first, k.second, base64url_encode(s.secret.span())});
  return out;
}

}  // namespace hv::e2e
