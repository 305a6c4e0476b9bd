/*
 * Turns each peer's numbered Opus packets into 20 ms mono frames and mixes them into one block.
 * voice_receive finds or creates the sender's receiver, and voice_receiver_push files the packet
 * by number and derives from recent transit times how much delay to keep. voice_mix_decode, called
 * once per 20 ms, has receiver_step wait for enough buffer, trim any surplus, decode or conceal
 * one frame and move `next_seq` on. Both paths change the same receivers and take no lock here, so
 * callers must keep them from overlapping.
 */
#include "desktop/audio/voice_receive.h"

#include <opus/opus.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace hv::audio {
namespace {
using std::chrono::duration;
using std::chrono::milliseconds;

// Start value for the minima, meaning that nothing has been measured yet.
constexpr double kMaxDouble = std::numeric_limits<double>::max();

double ms_between(TimePoint from, TimePoint to) {
  return to <= from ? 0.0 : duration<double, std::milli>(to - from).count();
}


// Counts a late packet; after 25 in a row the receiver starts over with it.
void late_packet(VoiceReceiver& r, uint32_t seq, uint64_t sent_us, ByteSpan payload, TimePoint now,
                 uint64_t engine_us) {
  ++r.late;
  // The push after a reset cannot come back here: the fresh receiver has no `next_seq` and an
  // empty arrival window, so neither test for lateness applies. If the reset fails, the run stays
  // at 25 or more and the next late packet tries again.
  if (++r.late_run >= 25 && voice_state_reset(r, now)) {
    voice_receiver_push(r, seq, sent_us, payload, now, engine_us);
  }
}
}  // namespace

void OpusDecoderDeleter::operator()(OpusDecoder* d) const noexcept { opus_decoder_destroy(d); }

// Packets stay in their slots while `order_` holds slot numbers sorted by seq, so inserting and
// removing shift small indices and not payloads. Everything is reserved here, which lets the
// noexcept put work without allocating.
VoicePacketBuffer::VoicePacketBuffer() : slots_(kMaxBufferedVoicePackets) {
  order_.reserve(kMaxBufferedVoicePackets);
  free_.reserve(kMaxBufferedVoicePackets);
  for (size_t i = kMaxBufferedVoicePackets; i-- > 0;) free_.push_back(static_cast<uint16_t>(i));
}

// Binary search that relies on put keeping `order_` sorted. Returns the order's size when every
// stored seq is smaller, so callers check the index before using it.
size_t VoicePacketBuffer::lower_bound(uint32_t seq) const noexcept {
  size_t lo = 0, hi = order_.size();
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (slots_[order_[mid]].seq < seq) lo = mid + 1; else hi = mid;
  }
  return lo;
}

// The pointer leads into a slot that put may reuse once the packet is removed, so read what is
// needed before calling remove.
const VoicePacketBuffer::Packet* VoicePacketBuffer::find(uint32_t seq) const noexcept {
  const size_t i = lower_bound(seq);
  if (i < order_.size() && slots_[order_[i]].seq == seq) return &slots_[order_[i]];
  return nullptr;
}

// A seq already stored has its packet overwritten in the same slot. Returns false, with nothing
// changed, for an oversized payload or when no slot is free.
bool VoicePacketBuffer::put(uint32_t seq, ByteSpan payload, uint64_t sent_us) noexcept {
  if (payload.size() > Packet{}.data.size()) return false;
  const size_t i = lower_bound(seq);
  uint16_t slot;
  if (i < order_.size() && slots_[order_[i]].seq == seq) {
    slot = order_[i];
  } else {
    if (free_.empty()) return false;
    slot = free_.back();
    free_.pop_back();
    order_.insert(order_.begin() + static_cast<std::ptrdiff_t>(i), slot);
  }
  Packet& p = slots_[slot];
  p.seq = seq;
  p.sent_us = sent_us;
  p.len = static_cast<uint16_t>(payload.size());
  if (!payload.empty()) std::memcpy(p.data.data(), payload.data(), payload.size());
  return true;
}

bool VoicePacketBuffer::remove(uint32_t seq) noexcept {
  const size_t i = lower_bound(seq);
  if (i >= order_.size() || slots_[order_[i]].seq != seq) return false;
  free_.push_back(order_[i]);
  order_.erase(order_.begin() + static_cast<std::ptrdiff_t>(i));
  return true;
}

// The buffer must not be empty; receiver_step checks that first.
uint32_t VoicePacketBuffer::smallest() const noexcept { return slots_[order_.front()].seq; }

VoiceReceiver::VoiceReceiver() : min_transit_ms(kMaxDouble), min_span_ms(kMaxDouble) {
  sort_scratch.reserve(256);
}

Result<std::unique_ptr<VoiceReceiver>, std::string> voice_receiver_new(TimePoint now) {
  int error = 0;
  std::unique_ptr<OpusDecoder, OpusDecoderDeleter> dec(opus_decoder_create(48000, 1, &error));
  if (!dec || error != OPUS_OK) return "opus decoder: " + std::to_string(error);
  auto r = std::make_unique<VoiceReceiver>();
  r->decoder = std::move(dec);
  r->last_arrival = now;
  return r;
}

// The new receiver is built completely before `r` is touched, so a failed decoder leaves the old
// state in use. Counters, volume and delay settings carry over; packets, decoder and timing start
// afresh.
bool voice_state_reset(VoiceReceiver& r, TimePoint now) {
  auto fresh = voice_receiver_new(now);
  if (!fresh) return false;
  VoiceReceiver& f = **fresh;
  f.delay_hint = r.delay_hint;
  f.fec_filled = r.fec_filled;
  f.decoded = r.decoded;
  f.concealed = r.concealed;
  f.late = r.late;
  f.dropped = r.dropped;
  f.min_target_ms = r.min_target_ms;
  f.max_target_ms = r.max_target_ms;
  f.volume = r.volume;
  f.resets = r.resets + 1;
  r = std::move(f);
  return true;
}

void voice_receiver_push(VoiceReceiver& r, uint32_t seq, uint64_t sent_us, ByteSpan payload, TimePoint now,
                         uint64_t engine_us) {
  r.last_arrival = now;
  if (r.next_seq) {
    // Distance behind the playout position in wrapping arithmetic: with next 100, seq 98 gives 2,
    // and with next 1, seq 0xFFFFFFFF also gives 2. A seq ahead gives a huge value and skips this
    // branch.
    const uint32_t d = *r.next_seq - seq;
    if (d >= 1 && d <= 0x7FFFFFFEu) {
      // More than 3000 frames, a minute of audio, is taken as a new numbering and not as lateness.
      if (d > 3000) {
        if (voice_state_reset(r, now)) voice_receiver_push(r, seq, sent_us, payload, now, engine_us);
        return;
      }
      if (r.playing) {
        late_packet(r, seq, sent_us, payload, now, engine_us);
        return;
      }
      if (d > 50) {
        ++r.late;
        return;
      }
      r.next_seq = seq;  // playout starts at the earlier packet
    }
  }
  if (r.packets.size() > 200) return;

  while (!r.arrival_window.empty() && now - r.arrival_window.front().first > std::chrono::seconds(4)) {
    r.arrival_window.pop_front();
  }
  // The two times may come from clocks with different origins, so the value can be negative. The
  // delay target uses only differences from the window's minimum, where a constant offset cancels
  // out.
  const double t = static_cast<double>(engine_us) / 1000.0 - static_cast<double>(sent_us) / 1000.0;
  if (!r.arrival_window.empty()) {
    double m = kMaxDouble;
    for (const auto& e : r.arrival_window) m = std::min(m, e.second);
    // A packet over a second slower than the window's fastest is turned away before it enters the
    // window, so it cannot inflate the target.
    if (t - m > 1000.0) {
      late_packet(r, seq, sent_us, payload, now, engine_us);
      return;
    }
  }
  r.late_run = 0;
  r.min_transit_ms = std::min(r.min_transit_ms, t);
  r.arrival_window.emplace_back(now, t);

  double m = kMaxDouble;
  for (const auto& e : r.arrival_window) m = std::min(m, e.second);
  r.sort_scratch.clear();
  for (const auto& e : r.arrival_window) r.sort_scratch.push_back(e.second - m);
  std::sort(r.sort_scratch.begin(), r.sort_scratch.end());
  // With 200 packets in the window this picks entry 190. If that one came 45 ms after the fastest,
  // the target is 75 ms; a lone packet gives 0 + 30, which the clamp raises to the minimum.
  const size_t idx = r.sort_scratch.size() * 95 / 100;
  const double p95 = (idx < r.sort_scratch.size() ? r.sort_scratch[idx] : 0.0) + 30.0;
  r.target_ms = std::clamp(p95, r.min_target_ms, r.max_target_ms);
  r.hint_ms = r.delay_hint ? std::clamp(*r.delay_hint, 0.0, 1500.0) : 0.0;
  // Applied after the clamp, so a hint may lift the target above `max_target_ms`, up to 1500 ms.
  r.target_ms = std::max(r.target_ms, r.hint_ms);

  r.packets.put(seq, payload, sent_us);
  if (!r.next_seq) {
    r.next_seq = seq;
    r.buffering_since = now;
  }
}

void voice_receive(VoiceReceiveTable& table, uint32_t peer, uint32_t seq, uint64_t sent_us, ByteSpan payload,
                   TimePoint now, uint64_t engine_us) {
  if (payload.size() < 1 || payload.size() > 1275) return;
  auto it = table.receivers.find(peer);
  if (it == table.receivers.end()) {
    if (table.receivers.size() >= kMaxVoiceSenders) return;
    auto fresh = voice_receiver_new(now);
    if (!fresh) return;  // the next packet of this peer tries again
    auto& r = **fresh;
    auto v = table.volumes.find(peer);
    r.volume = v != table.volumes.end() ? v->second : 1.0f;
    r.min_target_ms = table.low_delay ? 40.0 : 60.0;
    r.max_target_ms = table.low_delay ? 200.0 : 400.0;
    it = table.receivers.emplace(peer, std::move(*fresh)).first;
  }
  voice_receiver_push(*it->second, seq, sent_us, payload, now, engine_us);
}

// Counts from `next_seq` to the newest packet, gaps included: with next 10 and packets 10 and 14
// the span is 100 ms. Packets behind `next_seq` are ignored.
double voice_buffered_span_ms(const VoiceReceiver& r) noexcept {
  if (!r.next_seq) return 0.0;
  bool any = false;
  uint32_t maxdiff = 0;
  for (size_t i = 0; i < r.packets.size(); ++i) {
    const uint32_t diff = r.packets.at(i).seq - *r.next_seq;
    if (diff < 0x80000000u) {
      any = true;
      maxdiff = std::max(maxdiff, diff);
    }
  }
  return any ? (static_cast<double>(maxdiff) + 1.0) * 20.0 : 0.0;
}

namespace {

// One receiver's 20 ms: fills `frame` and returns whether it is to be mixed.
bool receiver_step(VoiceReceiver& r, TimePoint now, uint64_t engine_us, float* frame) noexcept {
  // Playout state.
  if (r.playing) {
    // A hint that grew by more than 60 ms stops playout to build up the longer delay; smaller
    // rises leave it running.
    if (r.hint_ms > r.applied_hint_ms + 60.0) {
      r.applied_hint_ms = r.hint_ms;
      r.playing = false;
      r.buffering_since = now;
      return false;
    }
  } else {
    const double waited = r.buffering_since ? ms_between(*r.buffering_since, now) : 0.0;
    // Playout starts once either the time waited or the buffered span reaches the target, so a
    // sender with few packets is not held back for ever.
    if (r.target_ms > waited && r.target_ms > voice_buffered_span_ms(r)) return false;
    r.playing = true;
    r.misses = 0;
    r.applied_hint_ms = r.hint_ms;
  }
  if (r.applied_hint_ms > r.hint_ms) r.applied_hint_ms = r.hint_ms;

  // Trimming a delay grown past the target.
  const double span = voice_buffered_span_ms(r);
  if (span > r.target_ms + 120.0) {
    const uint32_t maxdiff = static_cast<uint32_t>(span / 20.0) - 1;
    // With a target of 60 and a span of 300 ms, `maxdiff` is 14 and `keep` 9, so `next_seq` moves
    // on by 6 and 180 ms remain.
    const uint32_t keep = std::max<uint32_t>(static_cast<uint32_t>(std::floor((r.target_ms + 120.0) / 20.0)), 1);
    const uint32_t next = *r.next_seq + maxdiff + 1 - keep;
    r.next_seq = next;
    r.dropped += r.packets.remove_if([next](uint32_t k) { return static_cast<int32_t>(k - next) < 0; });
  }

  // Drift window: in low-delay mode a standing surplus is skipped bit by bit.
  r.min_span_ms = std::min(r.min_span_ms, span);
  if (!r.span_window_start) r.span_window_start = now;
  if (now - *r.span_window_start >= std::chrono::seconds(2)) {
    if (r.min_target_ms <= 40.0 && r.min_span_ms < 2.2471164185778946e307 && r.min_span_ms > 40.0) {
      // A span that never fell below 100 ms within the window gives 4 packets to skip.
      r.pending_drops = static_cast<uint32_t>(std::floor((r.min_span_ms - 20.0) / 20.0));
    }
    r.span_window_start = now;
    r.min_span_ms = kMaxDouble;
  }

  ++r.step_count;
  uint32_t c = *r.next_seq;
  // Skips at most one packet in five steps, and only when the following one is there to play in
  // its place.
  if (r.pending_drops > 0 && r.step_count % 5 == 0 && r.packets.find(c + 1)) {
    r.packets.remove(c);
    ++r.dropped;
    --r.pending_drops;
    c = c + 1;
  }

  std::fill(frame, frame + kVoiceFrame, 0.0f);
  OpusDecoder* dec = r.decoder.get();
  if (const auto* p = r.packets.find(c)) {
    const uint64_t sent = p->sent_us;
    int n = opus_decode_float(dec, p->len ? p->data.data() : nullptr, p->len, frame, kVoiceFrame, 0);
    // A decode error or a frame of another length plays as silence; playout still moves on.
    if (n != static_cast<int>(kVoiceFrame)) std::fill(frame, frame + kVoiceFrame, 0.0f);
    r.packets.remove(c);
    ++r.decoded;
    r.misses = 0;
    r.transit = std::make_pair(engine_us - sent, now);
    r.transit_ms = (static_cast<double>(engine_us) - static_cast<double>(sent)) / 1000.0;
  } else if (const auto* next = r.packets.find(c + 1)) {
    // The final 1 asks Opus for the lost frame's redundant copy carried in the following packet.
    // That packet stays buffered and is decoded normally in the next step.
    int n = opus_decode_float(dec, next->data.data(), next->len, frame, kVoiceFrame, 1);
    if (n != static_cast<int>(kVoiceFrame)) std::fill(frame, frame + kVoiceFrame, 0.0f);
    ++r.concealed;
    ++r.fec_filled;
    ++r.misses;
  } else {
    ++r.concealed;
    ++r.misses;
    // Opus extrapolates the first five misses in a row, 100 ms; after that the frame stays silent.
    if (r.misses < 6) {
      int n = opus_decode_float(dec, nullptr, 0, frame, kVoiceFrame, 0);
      if (n != static_cast<int>(kVoiceFrame)) std::fill(frame, frame + kVoiceFrame, 0.0f);
    }
    // Gives up after 300 ms without arrivals or at the eleventh miss. Leftover packets restart
    // buffering at the smallest seq; with none left, the next packet pushed sets the position.
    if (now - r.last_arrival > milliseconds(300) || r.misses > 10) {
      r.playing = false;
      if (r.packets.empty()) {
        r.next_seq.reset();
        r.buffering_since.reset();
      } else {
        r.next_seq = r.packets.smallest();
        r.buffering_since = now;
      }
      return false;
    }
  }
  r.next_seq = c + 1;
  double sum = 0.0;
  for (size_t i = 0; i < kVoiceFrame; ++i) sum += static_cast<double>(frame[i]) * frame[i];
  // RMS of the decoded frame, taken before volume and gain.
  r.level = static_cast<float>(std::sqrt(sum / kVoiceFrame));
  return true;
}

}  // namespace

void voice_mix_decode(VoiceReceiveTable& table, TimePoint now, uint64_t engine_us,
                      std::span<float, kVoiceFrame> out) noexcept {
  std::fill(out.begin(), out.end(), 0.0f);
  float frame[kVoiceFrame];
  constexpr float kRamp = 1.0f / 2400.0f;
  for (auto& [peer, rp] : table.receivers) {
    VoiceReceiver& r = *rp;
    // receiver_step dereferences `next_seq`, so a receiver without a position must be skipped
    // here.
    if (!r.next_seq) continue;
    if (!receiver_step(r, now, engine_us, frame)) continue;
    for (size_t i = 0; i < kVoiceFrame; ++i) {
      // The gain moves by 1/2400 per sample, so going from 1.0 to 0.251 takes about 1798 samples,
      // some 37 ms. It stands still while the receiver delivers no frame.
      if (r.gain != r.target_gain) {
        r.gain = r.gain < r.target_gain ? std::min(r.gain + kRamp, r.target_gain)
                                        : std::max(r.gain - kRamp, r.target_gain);
      }
      out[i] += frame[i] * r.volume * r.gain;
    }
  }
  for (float& x : out) {
    const float a = std::fabs(x);
    // Leaves samples up to 0.5 untouched and bends louder ones so that the sum stays within 1.0;
    // an input of 1.0 comes out near 0.88. The curve's slope is 1 at the joint, so there is no
    // kink.
    if (a > 0.5f) x = std::copysign(0.5f + 0.5f * std::tanh(2.0f * (a - 0.5f)), x);
  }
}

// `ended` is handled first, so a peer named in both ends up lowered. 0.251 is about -12 dB;
// voice_mix_decode ramps towards it.
void voice_dub_duck(VoiceReceiveTable& table, std::optional<uint32_t> ended,
                    std::optional<uint32_t> playing) noexcept {
  if (ended) {
    if (auto it = table.receivers.find(*ended); it != table.receivers.end()) it->second->target_gain = 1.0f;
  }
  if (playing) {
    if (auto it = table.receivers.find(*playing); it != table.receivers.end()) it->second->target_gain = 0.251f;
  }
}

// An unknown peer, or one with nothing decoded yet, gets the default value. The flag stays true
// for one second after the latest decoded packet.
VoicePeerTransit voice_peer_stats(const VoiceReceiveTable& table, uint32_t peer, TimePoint now) {
  auto it = table.receivers.find(peer);
  if (it == table.receivers.end() || !it->second->transit) return {};
  const auto& [us, at] = *it->second->transit;
  return {now < at + std::chrono::seconds(1), us};
}

VoiceReceiverStats voice_receiver_stats(uint32_t peer, const VoiceReceiver& r) {
  VoiceReceiverStats s;
  s.peer = peer;
  s.level = r.level;
  s.target_ms = r.target_ms;
  s.transit_ms = r.transit_ms;
  s.decoded = r.decoded;
  s.concealed = r.concealed;
  s.fec_filled = r.fec_filled;
  s.late = r.late;
  s.dropped = r.dropped;
  s.span_ms = voice_buffered_span_ms(r);
  s.hint_ms = r.hint_ms;
  if (!r.arrival_window.empty()) {
    double m = kMaxDouble;
    for (const auto& e : r.arrival_window) m = std::min(m, e.second);
    // How much slower the newest accepted packet was than the fastest in the window, which is
    // pruned only when packets arrive.
    s.jitter_ms = std::max(0.0, r.arrival_window.back().second - m);
  }
  return s;
}

}  // namespace hv::audio
