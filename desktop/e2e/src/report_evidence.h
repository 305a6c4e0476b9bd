// Report evidence: while an Open Door session runs, the sealed frames as
// received, the signed manifests that declared them and the slot secrets that
// open exactly those frames, so that a report can disclose them to the
// service. Only material of the member a report would be about is kept: each
// slot secret opens one key slot of one of that member's streams, and base or
// class secrets are never kept. Frames age out after 30 s, manifests after
// 32 s, slot secrets after 42 s; caps drop the oldest. Belongs to the room and
// is used under its lock.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/e2e/manifest.h"
#include "desktop/e2e/sframe.h"

namespace hv::e2e {

inline constexpr size_t kEvidenceMaxFrames = 6000;
inline constexpr size_t kEvidenceMaxManifests = 240;

struct EvidenceFrame {
  std::string meta;  // base64url of the associated data
  std::string f;     // base64url of the whole sealed frame
  SframeKid kid;
  uint64_t counter;
  Instant noted;
};

struct EvidenceManifest {
  std::string m;  // base64url of the manifest bytes
  Instant noted;
  uint32_t leaf;
};

struct EvidenceSubject {
  std::string ticket;
  std::array<uint8_t, 32> key;  // the member's MLS signature key
  uint32_t leaf;                // the member's leaf: only its material is kept
};

struct EvidenceSlot {
  Instant noted;
  Secret16 secret;
};

struct ReportEvidence {
  std::string session_id;
  Generation generation{};
  std::deque<EvidenceFrame> frames;
  std::deque<EvidenceManifest> manifests;
  std::optional<EvidenceSubject> subject;
  std::map<std::pair<SframeKid, uint32_t>, EvidenceSlot> slots;
};

// The content of a report's key disclosure.
struct ReportEvidenceContent {
  struct Frame {
    uint32_t kid;
    uint64_t ctr;
    std::string meta, f;
  };
  struct Manifest {
    uint32_t leaf;
    std::string m;
  };
  struct Slot {
    uint32_t kid, slot;
    std::string key;
  };
  uint32_t v = 1;
  std::string sid, gen, ticket, key;
  std::vector<Frame> frames;
  std::vector<Manifest> manifests;
  std::vector<Slot> slots;
};

ReportEvidence report_evidence_new(std::string session_id, const Generation& generation);
// Names the member a report is about. A different leaf than before drops the
// material kept for the previous one.
void report_evidence_set_subject(ReportEvidence& store, std::string ticket,
                                 const std::array<uint8_t, 32>& key, uint32_t leaf);
// Notes one opened frame of the subject (others are ignored) with the slot
// secret that opens it, derived from its epoch's base secret; then prunes.
void report_evidence_note_frame(ReportEvidence& store, SframeKid kid, uint64_t counter, ByteSpan aad,
                                ByteSpan sealed_frame, const Secret32& base, Instant now);
// Notes one accepted manifest of the subject (others are ignored).
void report_evidence_note_manifest(ReportEvidence& store, uint32_t sender_leaf, ByteSpan manifest,
                                   Instant now);
void report_evidence_prune(ReportEvidence& store, Instant now);
// Nothing while no subject is set; the store keeps its content.
std::optional<ReportEvidenceContent> report_evidence_export(const ReportEvidence& store);

}  // namespace hv::e2e
