// Stream verification by manifests: per received stream (KID), what the
// sender's signed manifests declared and which opened frames still wait for a
// declaration. A frame whose digest differs from the declared one, or that the
// sender leaves out although later manifests declared newer frames, mutes its stream for 5 s
// and raises an event; two manifests that disagree mark a faulty sender for
// good; a stream without a manifest for more than 3 s, or whose sender's
// manifests keep going missing within one connection and epoch, is not
// verified. Belongs to the room and is
// used under its lock; memory is capped (512 streams, 1024 expected and 1024
// pending entries per stream, 256 sequence records).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "desktop/e2e/manifest.h"
#include "desktop/e2e/sframe.h"

namespace hv::e2e {

enum class StreamStatus : uint8_t { kVerified = 0, kNotVerified = 1, kMuted = 2 };

struct StreamEvent {
  uint8_t kind;  // 0: a frame contradicts or was left out; 1: two manifests contradict
  uint32_t sender_leaf;
  SframeKid kid;
  bool operator==(const StreamEvent&) const = default;
};

struct StreamCheck {
  std::optional<Instant> first_frame;  // of the stream, or of its resumption after a pause over 3 s
  std::optional<Instant> last_frame;
  std::optional<Instant> last_manifest;
  std::optional<Instant> muted_until;
  // How far the sender's newer manifests accounted for this stream: the
  // receipt of the newest frame of ours they declared, or their own arrival
  // when they declared none we got. A manifest the relay held back and
  // delivered late speaks only for the frames before it, not for its arrival.
  std::optional<Instant> declared_through;
  // The newest frame a sequence gap took out of `pending` (its declaration
  // may be lost): manifests that declare no newer one say nothing of time.
  std::optional<uint64_t> excused_through;
  std::map<uint64_t, Digest16> expected;
  std::map<uint64_t, std::pair<Digest16, Instant>> pending;
  bool conflict = false;
};

struct ManifestState {
  std::map<SframeKid, StreamCheck> streams;
  std::map<std::pair<uint32_t, uint64_t>, uint64_t> last_sequence;  // (leaf, epoch) -> sequence
  std::map<uint32_t, std::vector<Instant>> gaps;                    // leaf -> when gaps were seen
};

struct FrameVerdict {
  StreamStatus status;
  std::optional<StreamEvent> event;
};

inline constexpr size_t kMaxCheckedStreams = 512;

ManifestState manifest_state_new();
// Takes one manifest the room accepted; returns the events in the order they arose.
std::vector<StreamEvent> manifest_state_apply(ManifestState& state, const StreamManifest& manifest,
                                              Instant now);
// Checks one opened frame of another member.
FrameVerdict manifest_state_check_frame(ManifestState& state, SframeKid kid, uint64_t counter,
                                        const Digest16& digest, Instant now);
// Mutes streams whose frames newer manifests left out; drops old pending frames.
std::vector<StreamEvent> manifest_state_tick(ManifestState& state, Instant now);
// Forgets the manifest gaps of one sender, whose link to the relay was
// renewed (manifests lost with a connection are not a flapping sender).
void manifest_state_forget_gaps(ManifestState& state, uint32_t sender_leaf);
// Drops the checks of streams `keep` refuses (streams that can no longer
// open), the sequence records of epochs before `oldest_epoch` and old gaps,
// so that the state stays as large as the streams in use.
void manifest_state_prune(ManifestState& state, const std::function<bool(SframeKid)>& keep, uint64_t oldest_epoch,
                          Instant now);
// Verified for a KID never seen.
StreamStatus manifest_state_status(const ManifestState& state, SframeKid kid, Instant now);
// The highest declared counter of the stream, if any.
std::optional<uint64_t> manifest_state_newest_counter(const ManifestState& state, SframeKid kid);

}  // namespace hv::e2e
