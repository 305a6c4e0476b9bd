/*
 * Seals and opens SFrame frames with AES-GCM keys that change from slot to slot. A sender holds
 * one KID and a rising counter, and derives a slot key when the counter enters a new slot. A
 * receiver holds up to two epochs and a map of streams; sframe_open picks the epoch by the byte in
 * the KID, creates the stream on its first frame, checks for replay, opens the frame and only then
 * moves the replay window. An epoch must be added before its frames can be opened, and pruning it
 * also drops its streams.
 */
#include "desktop/e2e/sframe.h"

#include <algorithm>
#include <chrono>

#include "desktop/e2e/src/crypto.h"

namespace hv::e2e {
namespace {

constexpr size_t kTag = e2e_labels::kTagLen;
// How long an epoch stays usable after a newer one is added, so that frames sealed shortly before
// the change can still be opened.
constexpr auto kRetireDelay = std::chrono::seconds(5);

// Seals with an explicit slot key and salt; appends header, ciphertext, tag.
bool seal_frame(AesGcmKey& key, const Secret<12>& salt, uint64_t kid, uint64_t counter, ByteSpan aad,
                ByteSpan plain, Bytes& out) {
  // The frame is appended after whatever out already holds; a failed seal cuts back to this
  // length, so earlier content stays as it was.
  const size_t start = out.size();
  uint8_t header[kSframeMaxHeaderLen];
  const size_t header_len = sframe_header_encode(kid, counter, header);
  out.resize(start + header_len + plain.size() + kTag);
  std::copy_n(header, header_len, out.begin() + ptrdiff_t(start));
  const Nonce12 nonce = sframe_nonce(salt, counter);
  if (!key.seal(nonce.data(), ByteSpan(header, header_len), aad, plain,
                out.data() + start + header_len)) {
    out.resize(start);
    return false;
  }
  return true;
}

// The frame must hold at least h.len + kTag bytes, or the size subtraction wraps; both callers
// check this first. On failure plain is emptied, so no unauthenticated bytes reach the caller.
bool open_frame(AesGcmKey& key, const Secret<12>& salt, const SframeHeader& h, ByteSpan frame,
                ByteSpan aad, Bytes& plain) {
  const ByteSpan sealed = frame.subspan(h.len);
  plain.resize(sealed.size() - kTag);
  const Nonce12 nonce = sframe_nonce(salt, h.ctr);
  if (!key.open(nonce.data(), frame.first(h.len), aad, sealed, plain.data())) {
    plain.clear();
    return false;
  }
  return true;
}

// Derives the class secret on first use and keeps it in the epoch. cls must be below 16: the cell
// is chosen by its low four bits, while the derivation uses the whole value. The reference points
// into e and ends with it.
const Secret32& class_secret(EpochKeys& e, uint8_t cls) {
  std::optional<Secret32>& slot = e.class_secrets[cls & 0xF];
  if (!slot) slot = sframe_class_secret(e.base, cls);
  return *slot;
}

// A KID carries just the low byte of the epoch, so streams are matched by that byte: epoch 261 and
// epoch 5 both match 5.
void drop_epoch_streams(SframeReceiver& rx, uint8_t epoch_byte) {
  std::erase_if(rx.streams, [&](const auto& kv) { return kid_epoch_byte(kv.first) == epoch_byte; });
}

// Bit d stands for counter highest - d, with bits 0 to 63 in the first word and 64 to 127 in the
// second. d must be below 128.
bool window_seen(const StreamReceiver& s, uint64_t d) {
  return (s.window[d / 64] >> (d % 64)) & 1;
}

// Records an accepted counter in the 128-bit window, whose bit 0 stands for the highest counter.
// With highest 10, accepting 13 shifts the bits up by 3: 10 moves to bit 3 and 13 takes bit 0.
void window_accept(StreamReceiver& s, uint64_t counter) {
  if (!s.any_accepted) {
    s.any_accepted = true;
    s.highest = counter;
    s.window[0] = 1;
    s.window[1] = 0;
    return;
  }
  if (counter > s.highest) {
    const uint64_t d = counter - s.highest;
    // The large jumps have their own branches because shifting a 64-bit word by 64 or more is
    // undefined in C++.
    if (d >= 128) {
      s.window[0] = s.window[1] = 0;
    } else if (d >= 64) {
      s.window[1] = s.window[0] << (d - 64);
      s.window[0] = 0;
    } else {
      // The top d bits of the first word carry over into the second. d is 1 to 63 here, so 64 - d
      // stays a valid shift.
      s.window[1] = (s.window[1] << d) | (s.window[0] >> (64 - d));
      s.window[0] <<= d;
    }
    s.window[0] |= 1;
    s.highest = counter;
    return;
  }
  // A late frame only sets its own bit. sframe_open has already refused distances of 128 or more,
  // which would index past the window.
  const uint64_t d = s.highest - counter;
  s.window[d / 64] |= uint64_t(1) << (d % 64);
}

E2eError header_error(SframeHeaderStatus st) {
  switch (st) {
    case SframeHeaderStatus::kEmpty: return malformed("sframe empty");
    case SframeHeaderStatus::kShort: return malformed("sframe header short");
    default: return malformed("sframe header not minimal");
  }
}

}  // namespace

// Derives the sender secret once; slot keys follow at the first seal. base must belong to the
// epoch named in the KID, since only the class, leaf and stream index are used here.
Result<SframeSender, E2eError> sframe_kid_sender(const Secret32& base, SframeKid kid) {
  if (!kid_class_valid(kid)) return malformed("kid class");
  SframeSender s;
  s.sender_secret = sframe_sender_secret(sframe_class_secret(base, kid_class(kid)), kid_leaf(kid),
                                         kid_stream_index(kid));
  s.kid = kid;
  s.slot_shift = e2e_labels::sframe_slot_shift(kid_class(kid));
  return s;
}

Result<SealedFrameInfo, E2eError> sframe_seal(SframeSender& sender, ByteSpan aad, ByteSpan plain,
                                              Bytes& out) {
  // The nonce takes only the low 32 bits of the counter, so sealing stops at a limit instead of
  // letting the counter run on.
  if (sender.counter > e2e_labels::kMaxCounter) return rules("ctr exhausted");
  const uint64_t counter = sender.counter;
  const auto slot = static_cast<uint32_t>(counter >> sender.slot_shift);
  // The cached key serves all counters of its slot. With a shift of 10, for example, counters 0 to
  // 1023 share slot 0 and 1024 calls for a new key.
  if (!sender.slot_key || sender.slot_key->slot != slot) {
    Result<SlotKey, E2eError> k = sframe_slot_key(sender.kid, slot, sender.sender_secret);
    if (!k) return k.error();
    sender.slot_key = std::move(*k);
  }
  const size_t start = out.size();
  if (!seal_frame(sender.slot_key->key, sender.slot_key->salt, sender.kid, counter, aad, plain, out)) {
    return malformed("seal");
  }
  uint8_t header[kSframeMaxHeaderLen];
  const size_t header_len = sframe_header_encode(sender.kid, counter, header);
  // The digest covers the ciphertext and tag but not the header bytes, whose KID and counter go in
  // as numbers. The header is encoded again above just to learn where the payload starts.
  const Digest16 digest = sframe_frame_digest(
      sender.kid, counter, ByteSpan(out).subspan(start + header_len));
  // Advanced only after a successful seal, so a failure uses up no counter and the counters of
  // sealed frames have no gaps.
  ++sender.counter;
  return SealedFrameInfo{digest, counter, sender.kid};
}

// Needs no keys, so the returned KID and counter are unauthenticated claims until the frame has
// been opened.
Result<SframeHeader, E2eError> sframe_parse_header(ByteSpan frame) {
  SframeHeader h;
  const SframeHeaderStatus st = sframe_header_decode(frame.data(), frame.size(), h);
  if (st != SframeHeaderStatus::kOk) return header_error(st);
  return h;
}

Result<OpenedFrameInfo, E2eError> sframe_open(SframeReceiver& rx, ByteSpan frame, ByteSpan aad,
                                              Bytes& plain) {
  Result<SframeHeader, E2eError> parsed = sframe_parse_header(frame);
  if (!parsed) return parsed.error();
  const SframeHeader h = *parsed;
  // The decoded KID is 64 bits wide. Without this check the cast below would cut it down to the
  // KID of some other stream.
  if (h.kid > 0xFFFFFFFFull) return malformed("kid range");
  const auto kid = static_cast<SframeKid>(h.kid);
  if (!kid_class_valid(kid)) return malformed("kid class");
  if (h.ctr > e2e_labels::kMaxCounter) return malformed("ctr range");
  // Guarantees room for the tag, as open_frame requires. A payload of exactly kTag bytes passes
  // and stands for an empty plaintext.
  if (frame.size() - h.len < kTag) return malformed("sframe short");

  auto epoch_it = std::find_if(rx.epochs.begin(), rx.epochs.end(), [&](const EpochKeys& e) {
    return uint8_t(e.epoch) == kid_epoch_byte(kid);
  });
  if (epoch_it == rx.epochs.end()) return kNoGroupError;
  EpochKeys& epoch = *epoch_it;
  // Only members of the epoch seal frames under their own leaf.
  if (!epoch.senders.test(kid_leaf(kid))) return rules("unknown sender");

  auto it = rx.streams.find(kid);
  if (it == rx.streams.end()) {
    // The limit stops only new streams; those already in the map go on receiving.
    if (rx.streams.size() >= kMaxReceivedStreams) return rules("too many streams");
    StreamReceiver s;
    s.sender_secret = sframe_sender_secret(class_secret(epoch, kid_class(kid)), kid_leaf(kid),
                                           kid_stream_index(kid));
    s.slot_shift = e2e_labels::sframe_slot_shift(kid_class(kid));
    it = rx.streams.emplace(kid, std::move(s)).first;
  }
  StreamReceiver& s = it->second;

  // Class 8 accepts only rising counters; other classes also take late frames once, within the
  // window. With highest 200, counter 150 is at distance 50 and passes if bit 50 is clear, while
  // 72 is at distance 128 and is refused.
  if (s.any_accepted && h.ctr <= s.highest) {
    const uint64_t d = s.highest - h.ctr;
    if (kid_class(kid) == 8 || d >= 128 || window_seen(s, d)) return kReplayError;
  }

  const auto slot = static_cast<uint32_t>(h.ctr >> s.slot_shift);
  SlotKey* key = nullptr;
  for (auto& cache : s.slot_keys) {
    if (cache && cache->slot == slot) key = &*cache;
  }
  if (key == nullptr) {
    Result<SlotKey, E2eError> k = sframe_slot_key(kid, slot, s.sender_secret);
    if (!k) return k.error();
    // Two slot keys are kept so that frames arriving out of order around a slot change don't
    // derive keys again and again. Empty places fill first, then the lower slot gives way: with 4
    // and 5 cached, slot 6 replaces 4.
    std::optional<SlotKey>* target = &s.slot_keys[0];
    if (s.slot_keys[0] && !s.slot_keys[1]) {
      target = &s.slot_keys[1];
    } else if (s.slot_keys[0] && s.slot_keys[1]) {
      target = s.slot_keys[0]->slot <= s.slot_keys[1]->slot ? &s.slot_keys[0] : &s.slot_keys[1];
    }
    *target = std::move(*k);
    key = &**target;
  }

  // Taken over the sealed bytes, so it equals the digest that sframe_seal returned for the same
  // frame.
  const Digest16 digest = sframe_frame_digest(kid, h.ctr, frame.subspan(h.len));
  if (!open_frame(key->key, key->salt, h, frame, aad, plain)) return auth_failed("sframe tag");
  // Must follow the tag check: otherwise a damaged frame with a high counter would push the window
  // ahead and make genuine frames look like replays.
  window_accept(s, h.ctr);
  return OpenedFrameInfo{digest, epoch.epoch, h.ctr, kid};
}

// Makes this the current epoch. Earlier epochs get a retirement time unless they already have one,
// so adding further epochs never extends a deadline. An epoch with the same number is replaced.
void sframe_receiver_add_epoch(SframeReceiver& rx, const Secret32& base, uint64_t epoch,
                               const LeafSet& senders, Instant now) {
  for (EpochKeys& e : rx.epochs) {
    if (!e.retire_at) e.retire_at = now + kRetireDelay;
  }
  const size_t before = rx.epochs.size();
  std::erase_if(rx.epochs, [&](const EpochKeys& e) { return e.epoch == epoch; });
  // Streams keyed under a replaced epoch hold its old sender secrets.
  if (rx.epochs.size() != before) drop_epoch_streams(rx, uint8_t(epoch));
  EpochKeys e;
  e.base = base;
  e.epoch = epoch;
  e.senders = senders;
  rx.epochs.push_back(std::move(e));
  // The new epoch has no retirement time and stands last in the list, so this call can't remove
  // it.
  sframe_receiver_prune(rx, now);
}

// Drops epochs whose time has come, then the earliest added until two remain, then streams whose
// epoch byte matches no remaining epoch. Adding epoch 9 while 7 and 8 are still held therefore
// drops 7 before its delay is over.
void sframe_receiver_prune(SframeReceiver& rx, Instant now) {
  std::erase_if(rx.epochs, [&](const EpochKeys& e) { return e.retire_at && *e.retire_at <= now; });
  while (rx.epochs.size() > 2) rx.epochs.erase(rx.epochs.begin());
  std::erase_if(rx.streams, [&](const auto& kv) {
    return std::none_of(rx.epochs.begin(), rx.epochs.end(), [&](const EpochKeys& e) {
      return uint8_t(e.epoch) == kid_epoch_byte(kv.first);
    });
  });
}

void sframe_receiver_clear(SframeReceiver& rx) {
  rx.epochs.clear();
  rx.streams.clear();
}

// With a counter, marks it and everything below it as seen, so only higher counters open. Without
// one, the stream starts afresh and accepts any first counter. An unknown KID is ignored.
void sframe_receiver_set_window(SframeReceiver& rx, SframeKid kid, std::optional<uint64_t> counter) {
  auto it = rx.streams.find(kid);
  if (it == rx.streams.end()) return;
  StreamReceiver& s = it->second;
  s.any_accepted = counter.has_value();
  s.highest = counter.value_or(0);
  s.window[0] = s.window[1] = counter ? ~uint64_t(0) : 0;
}

std::vector<std::pair<uint64_t, Secret32>> sframe_export_class_secrets(SframeReceiver& rx, uint8_t cls) {
  // Pointers are sorted, not the epochs themselves, because pruning relies on rx.epochs staying in
  // the order of addition. The epoch without a retirement time comes first, then the others by
  // falling number.
  std::vector<EpochKeys*> order;
  for (EpochKeys& e : rx.epochs) order.push_back(&e);
  std::stable_sort(order.begin(), order.end(), [](const EpochKeys* a, const EpochKeys* b) {
    if (a->retire_at.has_value() != b->retire_at.has_value()) return !a->retire_at.has_value();
    return a->epoch > b->epoch;
  });
  std::vector<std::pair<uint64_t, Secret32>> out;
  for (EpochKeys* e : order) out.emplace_back(e->epoch, class_secret(*e, cls));
  return out;
}

// Keeps no counter state: the caller must never use a counter twice with the same key and salt,
// since AES-GCM breaks down when a nonce repeats.
bool sframe_seal_with_key(AesGcmKey& key, const Secret<12>& salt, uint64_t kid, uint64_t counter,
                          ByteSpan aad, ByteSpan plain, Bytes& out) {
  return seal_frame(key, salt, kid, counter, aad, plain, out);
}

// Checks the header's form, the length and the tag only. Judging the KID, the counter range and
// replays is left to the caller.
Result<SframeHeader, E2eError> sframe_open_with_key(AesGcmKey& key, const Secret<12>& salt,
                                                    ByteSpan frame, ByteSpan aad, Bytes& plain) {
  Result<SframeHeader, E2eError> h = sframe_parse_header(frame);
  if (!h) return h.error();
  if (frame.size() - h->len < kTag) return malformed("sframe short");
  if (!open_frame(key, salt, *h, frame, aad, plain)) return auth_failed("sframe tag");
  return h;
}

}  // namespace hv::e2e
