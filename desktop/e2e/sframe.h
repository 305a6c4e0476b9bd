// SFrame sealing and opening of media frames (RFC 9605, AES_128_GCM_SHA256_128)
// with the keys of sframe_keys.h. A sealed frame is the SFrame header, the
// ciphertext (as long as the plaintext) and the 16-byte tag; the caller's
// outer header travels beside it as additional associated data.
//
// SframeSender: one own stream of one epoch. SframeReceiver: every received
// stream of the room, under the base secrets of at most two epochs, with a
// 128-frame replay window and two cached slot keys per stream. Both belong to
// the room and are used under its lock. No failure advances a counter or a
// replay window. Output buffers are the caller's and are reused across calls.
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/result.h"
#include "base/sframe_header.h"
#include "desktop/e2e/src/e2e_error.h"
#include "desktop/e2e/src/sframe_keys.h"

namespace hv::e2e {

using Instant = Clock::TimePoint;
// Leaf indexes of the members of one epoch.
using LeafSet = std::bitset<256>;

struct SframeSender {
  std::optional<SlotKey> slot_key;
  Secret32 sender_secret;
  uint64_t counter = 0;
  SframeKid kid = 0;
  unsigned slot_shift = 9;
};

struct SealedFrameInfo {
  Digest16 digest;
  uint64_t counter;
  SframeKid kid;
};

struct OpenedFrameInfo {
  Digest16 digest;
  uint64_t epoch;
  uint64_t counter;
  SframeKid kid;
};

struct EpochKeys {
  std::array<std::optional<Secret32>, 16> class_secrets;  // filled on first use
  Secret32 base;
  uint64_t epoch = 0;
  std::optional<Instant> retire_at;  // none for the newest epoch
  LeafSet senders;                   // leaves whose frames this epoch opens
};

struct StreamReceiver {
  bool any_accepted = false;
  uint64_t highest = 0;
  uint64_t window[2] = {0, 0};  // bit i: counter highest - i was accepted
  std::optional<SlotKey> slot_keys[2];
  Secret32 sender_secret;
  unsigned slot_shift = 9;
};

struct SframeReceiver {
  std::vector<EpochKeys> epochs;  // oldest first, at most two after pruning
  std::unordered_map<SframeKid, StreamReceiver> streams;
};

inline constexpr size_t kMaxReceivedStreams = 4096;

// A sender for the stream `kid` of the epoch whose base secret is given;
// malformed "kid class" for a KID of an invalid class.
Result<SframeSender, E2eError> sframe_kid_sender(const Secret32& base, SframeKid kid);

// Appends the sealed frame to `out`. Rules "ctr exhausted" once the counter
// reached 2^32. On failure `out` is cut back to its length before the call.
Result<SealedFrameInfo, E2eError> sframe_seal(SframeSender& sender, ByteSpan aad, ByteSpan plain,
                                              Bytes& out);

// Opens `frame` into `plain` (resized to the plaintext). Errors: malformed for
// bad headers, KID or counter ranges and short frames, no group for an epoch
// not held, rules "unknown sender" for a leaf the epoch doesn't list, rules
// "too many streams", replay, authentication "sframe tag".
Result<OpenedFrameInfo, E2eError> sframe_open(SframeReceiver& rx, ByteSpan frame, ByteSpan aad,
                                              Bytes& plain);

// Enters an epoch: older epochs retire 5 s after `now`; an epoch of the same
// number is replaced (with its streams); then prunes.
void sframe_receiver_add_epoch(SframeReceiver& rx, const Secret32& base, uint64_t epoch,
                               const LeafSet& senders, Instant now);
void sframe_receiver_prune(SframeReceiver& rx, Instant now);
void sframe_receiver_clear(SframeReceiver& rx);
// Overwrites the replay window of a known stream: with a counter, every
// counter up to it counts as seen; without, nothing does.
void sframe_receiver_set_window(SframeReceiver& rx, SframeKid kid, std::optional<uint64_t> counter);
// (epoch, class secret) of every held epoch: the newest (not retiring) first,
// then by descending epoch number.
std::vector<std::pair<uint64_t, Secret32>> sframe_export_class_secrets(SframeReceiver& rx, uint8_t cls);

// Low-level entries with an explicit key and salt, for interoperability checks.
bool sframe_seal_with_key(AesGcmKey& key, const Secret<12>& salt, uint64_t kid, uint64_t counter,
                          ByteSpan aad, ByteSpan plain, Bytes& out);
Result<SframeHeader, E2eError> sframe_open_with_key(AesGcmKey& key, const Secret<12>& salt,
                                                    ByteSpan frame, ByteSpan aad, Bytes& plain);
// Decodes the header of a sealed frame: malformed "sframe empty", "sframe
// header short" or "sframe header not minimal", as sframe_open reports them.
Result<SframeHeader, E2eError> sframe_parse_header(ByteSpan frame);

}  // namespace hv::e2e
