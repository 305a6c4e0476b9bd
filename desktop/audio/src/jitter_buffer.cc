/*
 * Turns sound frames that arrive unevenly into a steady run of stereo blocks. A push files a frame
 * in a slot chosen by its sequence number and raises the target delay when arrivals are far apart.
 * A pull gives silence in kBuffering until enough frames are held, then in kPlaying steers the
 * depth toward the target and decodes the frame at next_seq, or conceals it when missing. Blocks
 * leave through a splice that holds back their last 64 frames for a crossfade. Nothing here locks,
 * so calls on one buffer must not overlap.
 */
#include "desktop/audio/jitter_buffer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace hv::audio {

namespace {

// Counted in frames of 20 ms, so 8 seconds; push takes a sequence number this far from next_seq as
// a new start.
constexpr int32_t kJumpSequences = 400;
constexpr double kCatchUpExcessMs = 3000;
constexpr int32_t kMaxConcealed = 4;
constexpr size_t kBlockFrames = kSoundFrameSamples;
constexpr size_t kKeptFrames = kBlockFrames - kSpliceFrames;  // 896

// The rules that differ between the steady and the fast adaptation.
struct Adaptation {
  double ignore_gap_ms;
  double gap_halving_ms;
  // How long the average depth must stay above the margin before frames are skipped.
  double catch_up_after_ms;
  double decrease_interval_ms;
  double quiet_after_underrun_ms;
  double underrun_raise_ms;
};
constexpr Adaptation kSteady{3000, 60000, 5000, 10000, 120000, 100};
constexpr Adaptation kFast{600, 8000, 1000, 1000, 15000, 40};

const Adaptation& adaptation(const JitterBuffer& jb) { return jb.fast_adapt ? kFast : kSteady; }
double over_full_margin(const JitterBuffer& jb) { return jb.fast_adapt ? 120.0 : std::max(150.0, jb.target_ms / 2); }
double lowest_target(const JitterBuffer& jb) { return jb.fast_adapt ? 60.0 : jb.base_target_ms; }

// Sequence numbers wrap at 2^32; they are compared only through this.
int32_t seq_diff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

struct SpliceGains {
  std::array<float, kSpliceFrames> in, out;  // sin and cos of a quarter turn
};
// For each n the squares of the two gains add up to 1, which keeps the power level while one sound
// replaces an unrelated one.
const SpliceGains kSplice = [] {
  SpliceGains g;
  for (size_t n = 0; n < kSpliceFrames; ++n) {
    const double theta = (static_cast<double>(n) + 0.5) / kSpliceFrames * std::numbers::pi / 2;
    g.in[n] = static_cast<float>(std::sin(theta));
    g.out[n] = static_cast<float>(std::cos(theta));
  }
  return g;
}();

FrameSlot& slot_of(JitterBuffer& jb, uint32_t seq) { return jb.slots[seq % kJitterSlots]; }
bool holds(const JitterBuffer& jb, uint32_t seq) {
  const FrameSlot& s = jb.slots[seq % kJitterSlots];
  return s.occupied && s.sequence == seq;
}

void clear_slots(JitterBuffer& jb) {
  for (FrameSlot& s : jb.slots) s.occupied = false;
}

void set_target(JitterBuffer& jb, double target) {
  jb.target_ms = target;
  jb.reported_target_ms[0] = static_cast<uint32_t>(target);
}

double target_ceiling(const JitterBuffer& jb) { return std::max(jb.cap_ms, static_cast<double>(jb.base_target_ms)); }

void reset_active_opus(JitterBuffer& jb) {
  // Opus predicts from earlier frames, so its state is stale after a jump in the sequence.
  if (jb.decoder_active && jb.active_codec == CodecId::kOpus) jb.decoders[size_t(CodecId::kOpus)]->reset();
}

void note_arrival(JitterBuffer& jb, double now) {
  const Adaptation& a = adaptation(jb);
  if (jb.last_arrival >= 0) {
    const double gap = now - jb.last_arrival;
    if (gap < a.ignore_gap_ms) {
      if (gap > jb.max_gap_ms) {
        jb.max_gap_ms = gap;
        jb.max_gap_time = now;
      }
      if (jb.max_gap_ms + 60 > jb.target_ms) {
        // The target rises at once to the longest gap plus 60 ms, up to the ceiling: a 90 ms gap
        // lifts a target of 100 to 150. Lowering it is left to steer_delay.
        set_target(jb, std::min(target_ceiling(jb), std::max(jb.target_ms, std::floor(jb.max_gap_ms + 60))));
      }
    }
  }
  jb.last_arrival = now;
  if (now - jb.max_gap_time > a.gap_halving_ms) {
    jb.max_gap_ms /= 2;
    jb.max_gap_time = now;
  }
}

void start_stream(JitterBuffer& jb, uint32_t stream_id) {
  clear_slots(jb);
  jb.stream_id = stream_id;
  jb.have_stream = true;
  jb.have_max = false;
  jb.have_next = false;
  jb.state = JitterState::kBuffering;
  jb.missing_run = 0;
  // Makes the next arrival the first, so the pause between streams isn't taken for a gap. The
  // target and the held tail stay.
  jb.last_arrival = -1;
  jb.avg_ready = false;
  jb.integral = 0;
  ++jb.counters.stream_resets;
  for (auto& d : jb.decoders) d->reset();
}

// Hands `block` out through the 64-frame splice: returns the frames written.
size_t splice_out(JitterBuffer& jb, const std::array<float, kSoundBlockValues>& block, bool spliced, float* out) {
  // The block's last 64 frames go into the tail on each path. A first block gives 896 frames. A
  // splice lays the old tail over the block's start and also gives 896. A plain follow-on writes
  // the tail and then 896 more, 960 in all, so unspliced blocks lose nothing while a splice
  // shortens the output by 64.
  size_t written;
  if (!jb.tail_held) {
    std::copy_n(block.begin(), 2 * kKeptFrames, out);
    written = kKeptFrames;
  } else if (spliced) {
    for (size_t n = 0; n < kSpliceFrames; ++n) {
      out[2 * n] = block[2 * n] * kSplice.in[n] + jb.tail[2 * n] * kSplice.out[n];
      out[2 * n + 1] = block[2 * n + 1] * kSplice.in[n] + jb.tail[2 * n + 1] * kSplice.out[n];
    }
    std::copy(block.begin() + 2 * kSpliceFrames, block.begin() + 2 * kKeptFrames, out + 2 * kSpliceFrames);
    written = kKeptFrames;
  } else {
    std::copy(jb.tail.begin(), jb.tail.end(), out);
    std::copy_n(block.begin(), 2 * kKeptFrames, out + 2 * kSpliceFrames);
    written = kBlockFrames;
  }
  std::copy(block.begin() + 2 * kKeptFrames, block.end(), jb.tail.begin());
  jb.tail_held = true;
  return written;
}

JitterPull hand_out_silence(JitterBuffer& jb, bool spliced, float* out) {
  jb.decoded.fill(0.0f);
  const size_t frames = splice_out(jb, jb.decoded, spliced, out);
  jb.silence_pending = true;
  jb.splice = false;
  return {frames, BlockKind::kSilence, spliced};
}

JitterPull hand_out(JitterBuffer& jb, BlockKind kind, float* out) {
  // Advances for concealed blocks too, so a frame that turns up after its turn counts as late.
  // conceal() must have run before this, as it looks at next_seq + 1.
  ++jb.next_seq;
  const bool spliced = jb.silence_pending || jb.splice;
  const size_t frames = splice_out(jb, jb.decoded, spliced, out);
  jb.silence_pending = false;
  jb.splice = false;
  return {frames, kind, spliced};
}

void steer_delay(JitterBuffer& jb, double dt, double now) {
  const Adaptation& a = adaptation(jb);
  const uint32_t depth = jitter_buffer_depth(jb);
  const double depth_ms = depth * 20.0;
  if (!jb.avg_ready) {
    jb.avg_depth_ms = depth_ms;
    jb.integral = 0;
    jb.avg_ready = true;
  } else {
    // A smoothing time of 4 s: a 20 ms pull moves the average by about 0.5 percent of the
    // difference.
    jb.avg_depth_ms += (depth_ms - jb.avg_depth_ms) * (1 - std::exp(-dt / 4000));
  }
  const double err = jb.avg_depth_ms - jb.target_ms;
  jb.integral = std::clamp(jb.integral + dt * err / 1000, -100000.0, 100000.0);
  // Above 1 when the buffer is too deep. With no integral, 50 ms too much gives 1.00025, and the
  // limit is reached at 100 ms.
  jb.rate_ratio = 1 + std::clamp(err * 0.000005 + jb.integral * 0.000000004, -0.0005, 0.0005);

  if (depth_ms > jb.target_ms + kCatchUpExcessMs || (jb.over_since >= 0 && now - jb.over_since > a.catch_up_after_ms)) {
    // Cuts the depth to the target in one step: a depth of 200 frames against a target of 500 ms
    // keeps 25 and skips 175.
    const int64_t skip = int64_t{depth} - static_cast<int64_t>(std::ceil(jb.target_ms / 20));
    if (skip > 0) {
      for (int64_t k = 0; k < skip; ++k) {
        const uint32_t seq = jb.next_seq + static_cast<uint32_t>(k);
        if (holds(jb, seq)) slot_of(jb, seq).occupied = false;
      }
      jb.next_seq += static_cast<uint32_t>(skip);
      ++jb.counters.catch_ups;
      jb.counters.frames_skipped += static_cast<uint64_t>(skip);
      jb.splice = true;
      reset_active_opus(jb);
      jb.avg_depth_ms = jb.target_ms;
      jb.integral = 0;
    }
    jb.over_since = -1;
  } else if (jb.avg_depth_ms > jb.target_ms + over_full_margin(jb)) {
    if (jb.over_since < 0) jb.over_since = now;
  } else {
    jb.over_since = -1;
  }

  const double lowest = lowest_target(jb);
  // Lowers the target by at most 20 ms per interval, and not below the longest gap plus 60: with a
  // gap of 40 and a lowest target of 60, a target of 200 falls to 180 but one of 115 stays.
  if (jb.target_ms > lowest && now - jb.last_underrun > a.quiet_after_underrun_ms &&
      now - jb.last_decrease > a.decrease_interval_ms && jb.target_ms - 20 > jb.max_gap_ms + 60) {
    jb.target_ms = std::min(jb.target_ms, std::max({lowest, jb.max_gap_ms + 60, jb.target_ms - 20}));
    jb.last_decrease = now;
  }
  jb.reported_target_ms[0] = static_cast<uint32_t>(jb.target_ms);
}

// Fills `decoded` in place of the frame at next_seq; true when the active
// Opus decoder managed it, else the last good block fades.
void conceal(JitterBuffer& jb) {
  if (jb.decoder_active && jb.active_codec == CodecId::kOpus) {
    SoundDecoder& opus = *jb.decoders[size_t(CodecId::kOpus)];
    const uint32_t next = jb.next_seq + 1;
    // The next Opus packet can carry a low-rate copy of this frame, so it is read here without
    // freeing its slot; it is still decoded in its own turn.
    if (holds(jb, next) && slot_of(jb, next).codec == CodecId::kOpus) {
      if (opus.conceal(ByteSpan(slot_of(jb, next).payload), jb.decoded)) {
        ++jb.counters.fec_blocks;
        return;
      }
    } else if (opus.conceal(std::nullopt, jb.decoded)) {
      return;
    }
  }
  if (!jb.have_last_good) {
    jb.decoded.fill(0.0f);
    return;
  }
  // Fades over two blocks: run 1 goes from 1 to 0.5, run 2 from 0.5 to 0, and later ones are
  // silent. missing_run must already count this block.
  const float m = static_cast<float>(jb.missing_run);
  const float g0 = std::max(0.0f, 1 - (m - 1) * 0.5f);
  const float g1 = std::max(0.0f, 1 - m * 0.5f);
  for (size_t n = 0; n < kBlockFrames; ++n) {
    const float g = g0 + static_cast<float>(n) * (g1 - g0) / kBlockFrames;
    jb.decoded[2 * n] = jb.last_good[2 * n] * g;
    jb.decoded[2 * n + 1] = jb.last_good[2 * n + 1] * g;
  }
  if (jb.missing_run == 1) jb.splice = true;
}

// Decodes the frame at next_seq when it is held; false when it is missing
// or does not decode.
bool decode_next(JitterBuffer& jb) {
  if (!holds(jb, jb.next_seq)) return false;
  FrameSlot& slot = slot_of(jb, jb.next_seq);
  if (!jb.decoder_active || jb.active_codec != slot.codec) {
    if (jb.decoder_active) jb.splice = true;
    jb.decoders[size_t(slot.codec)]->reset();
    jb.active_codec = slot.codec;
    jb.decoder_active = true;
  }
  // Freed before decoding, so a damaged frame isn't tried twice; pull then conceals it like a
  // missing one.
  slot.occupied = false;
  if (!jb.decoders[size_t(slot.codec)]->decode(ByteSpan(slot.payload), jb.decoded)) {
    ++jb.counters.decode_failures;
    return false;
  }
  jb.last_codec = slot.codec;
  // After a loss the Opus decoder carries on from its own concealment, whereas other codecs need a
  // crossfade from the faded block.
  if (jb.missing_run > 0 && jb.active_codec != CodecId::kOpus) jb.splice = true;
  jb.missing_run = 0;
  jb.last_good = jb.decoded;
  jb.have_last_good = true;
  ++jb.counters.blocks_decoded;
  return true;
}

}  // namespace

std::unique_ptr<JitterBuffer> jitter_buffer_new() {
  auto jb = std::make_unique<JitterBuffer>();
  for (size_t c = 0; c < kNumCodecs; ++c) jb->decoders[c] = sound_decoder_new(CodecId(c));
  return jb;
}

void jitter_buffer_set_target(JitterBuffer& jb, int32_t ms) noexcept {
  const double old = jb.target_ms;
  jb.base_target_ms = ms;
  jb.target_ms = ms;
  jb.reported_target_ms = {static_cast<uint32_t>(ms), static_cast<uint32_t>(ms)};
  // A higher target needs more frames first, so playback pauses to refill. A lower one is left to
  // steer_delay.
  if (jb.state == JitterState::kPlaying && ms > old) {
    jb.state = JitterState::kBuffering;
    jb.missing_run = 0;
  }
}

uint32_t jitter_buffer_depth(const JitterBuffer& jb) noexcept {
  if (!jb.have_max) return 0;
  const int32_t d = seq_diff(jb.max_seq, jb.next_seq);
  return d >= 0 ? static_cast<uint32_t>(d) + 1 : 0;
}

void jitter_buffer_push(JitterBuffer& jb, ByteSpan bytes, double now) noexcept {
  const auto frame = sound_frame_parse(bytes);
  if (!frame || !sound_frame_is_stereo_block(frame->header)) return;
  const uint32_t seq = frame->header.sequence;
  if (!jb.have_stream || frame->header.stream_id != jb.stream_id) start_stream(jb, frame->header.stream_id);
  note_arrival(jb, now);

  if (!jb.have_next) {
    jb.next_seq = seq;
    jb.have_next = true;
  } else {
    const int32_t d = seq_diff(seq, jb.next_seq);
    // With next_seq 1000, frame 700 is late and dropped, while 600 is 400 back and restarts the
    // buffer at 600.
    if (d < 0 && d > -kJumpSequences) {
      ++jb.counters.late;
      return;
    }
    if (d <= -kJumpSequences || d >= kJumpSequences) {
      clear_slots(jb);
      jb.have_max = false;
      jb.next_seq = seq;
      if (jb.state == JitterState::kPlaying) {
        jb.state = JitterState::kBuffering;
        jb.missing_run = 0;
      }
    }
  }

  FrameSlot& slot = slot_of(jb, seq);
  if (slot.occupied && slot.sequence == seq) {
    ++jb.counters.duplicates;
    return;
  }
  slot.occupied = true;
  slot.sequence = seq;
  slot.codec = frame->header.codec;
  slot.payload.assign(frame->codec_frame.begin(), frame->codec_frame.end());
  ++jb.counters.received;
  jb.counters.bytes += bytes.size();
  if (!jb.have_max || seq_diff(seq, jb.max_seq) > 0) jb.max_seq = seq;
  jb.have_max = true;
  if (jb.state == JitterState::kIdle) jb.state = JitterState::kBuffering;
}

JitterPull jitter_buffer_pull(JitterBuffer& jb, std::span<float> out_span, double now) noexcept {
  if (out_span.size() < kSoundBlockValues) return {};
  float* out = out_span.data();
  for (;;) {
    // The bounds keep a stalled caller or a clock step back from jolting the averages. A second
    // pass of the loop gets 0, so one pull isn't counted twice.
    const double dt = jb.last_pull < 0 ? 20.0 : std::clamp(now - jb.last_pull, 0.0, 200.0);
    jb.last_pull = now;
    if (jb.state == JitterState::kPlaying) {
      steer_delay(jb, dt, now);
    } else {
      jb.rate_ratio = 1.0;
    }

    // Ten ms of slack, half a frame: a target of 110 starts at 5 frames, not 6.
    if (jb.state == JitterState::kBuffering && jb.have_max &&
        (int64_t{seq_diff(jb.max_seq, jb.next_seq)} + 1) * 20 >= jb.target_ms - 10) {
      jb.state = JitterState::kPlaying;
      jb.missing_run = 0;
      jb.avg_ready = false;
      jb.splice = true;
    }
    if (jb.state != JitterState::kPlaying) {
      JitterPull r = hand_out_silence(jb, !jb.silence_pending || jb.splice, out);
      jb.active = false;
      return r;
    }

    jb.active = true;
    if (decode_next(jb)) return hand_out(jb, BlockKind::kDecoded, out);

    ++jb.missing_run;
    if (jb.missing_run <= kMaxConcealed) {
      conceal(jb);
      ++jb.counters.blocks_concealed;
      return hand_out(jb, BlockKind::kConcealed, out);
    }
    // Concealing has gone on for 80 ms and newer frames exist, so playback jumps to the first one
    // held: from next_seq 14 with 17 held, 3 are skipped.
    if (jb.have_max && seq_diff(jb.max_seq, jb.next_seq) > 0) {
      uint32_t to = jb.max_seq + 1;
      for (uint32_t s = jb.next_seq + 1; s != jb.max_seq + 1; ++s) {
        if (holds(jb, s)) {
          to = s;
          break;
        }
      }
      jb.counters.frames_skipped += to - jb.next_seq;
      jb.next_seq = to;
      jb.missing_run = 0;
      jb.splice = true;
      reset_active_opus(jb);
      continue;  // and pull again at once
    }

    // Nothing newer has come: playback stops to refill, with a higher target so that it is less
    // likely to run dry again. In the steady mode 100 becomes 200 if the ceiling allows.
    jb.state = JitterState::kBuffering;
    jb.missing_run = 0;
    ++jb.counters.underruns;
    jb.last_underrun = now;
    set_target(jb, std::min(target_ceiling(jb), std::max(jb.target_ms, std::floor(jb.target_ms + adaptation(jb).underrun_raise_ms))));
    return hand_out_silence(jb, true, out);
  }
}

}  // namespace hv::audio
