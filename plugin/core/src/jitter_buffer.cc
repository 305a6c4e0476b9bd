/*
 * Smooths out uneven arrival of sound frames. push files each frame in a slot by sequence number
 * and raises the target depth when arrivals show long gaps; pull takes the next frame in order,
 * decodes or conceals it and gives one block of output. Each pull first runs updateDepth, which
 * steers a playback ratio and drops frames when far too much is stored. Playing starts once the
 * target depth is reached and falls back to buffering on an underrun, a jump in sequence numbers
 * or a raised target.
 */
#include "plugin/core/jitter_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "base/env.h"
#include "base/wrapping.h"
#include "plugin/core/frame_header.h"

namespace hv::plugin {

namespace {

constexpr double kFrameMs = 20.0;
constexpr int32_t kMinTargetMs = 100;
constexpr int32_t kMaxTargetMs = 1500;
constexpr int32_t kWindowFrames = 400;  // a frame this far from the play position is a jump
// A longer silence counts as a pause in the stream, not as jitter, and leaves the target alone.
constexpr double kMaxCountedGapMs = 3000;
constexpr double kGapMarginMs = 60;
constexpr double kPeakHalvingMs = 60000;
constexpr int32_t kMaxConcealed = 4;
constexpr double kUnderrunGrowthMs = 100;
constexpr size_t kOutFrames = kBlockFrames - JitterBuffer::kFadeFrames;  // 896

}  // namespace

JitterBuffer::JitterBuffer() {
  // Touch every slot's storage now, so that the engine thread takes no page
  // fault when a slot is first filled.
  for (auto& s : slots_) {
    s.payload.resize(kSlotPayloadLen);
    s.payload.clear();
  }
  for (uint8_t c = 0; c <= kMaxCodecId; ++c) decoders_[c] = makeDecoder(CodecId{c});
  for (size_t i = 0; i < kFadeFrames; ++i) {
    // A quarter period of sine and cosine keeps the summed power constant, as their squares add up
    // to 1 at every step.
    const float t = (float(i) + 0.5f) / float(kFadeFrames) * (std::numbers::pi_v<float> / 2);
    fadeIn_[i] = std::sin(t);
    fadeOut_[i] = std::cos(t);
  }
}

JitterBuffer::~JitterBuffer() = default;

void JitterBuffer::setTarget(int32_t ms) {
  const int32_t t = std::clamp(ms, kMinTargetMs, kMaxTargetMs);
  // More depth can only come from waiting, so playing stops until the new target is reached. A
  // lower target needs no stop, since updateDepth works off the surplus.
  if (t > target_ && state_ == State::kPlaying) {
    state_ = State::kBuffering;
    missCount_ = 0;
  }
  configuredTargetMs_ = t;
  target_ = t;
}

// The tail of the last output, the target and the measured gaps survive, so the next block still
// fades out of the old sound.
void JitterBuffer::reset() {
  clearSlots();
  state_ = State::kIdle;
  haveStream_ = false;
  readInit_ = highestInit_ = false;
  missCount_ = 0;
  filterInit_ = false;
  integrator_ = 0;
  driftRatio_ = 1.0;
  overTargetSince_ = -1;
  lastArrival_ = -1;
  resetDecoders();
  primed_ = false;
  haveLastGood_ = false;
  discontinuity_ = true;
}

void JitterBuffer::resetStream(uint32_t newId) {
  if (env_get("HALVERN_SESSION_DEBUG")) {
    std::fprintf(stderr, "[jb] resetStream old=%u new=%u\n", unsigned(streamId_), unsigned(newId));
  }
  clearSlots();
  streamId_ = newId;
  haveStream_ = true;
  readInit_ = highestInit_ = false;
  state_ = State::kBuffering;
  missCount_ = 0;
  lastArrival_ = -1;
  filterInit_ = false;
  integrator_ = 0;
  resetDecoders();
}

void JitterBuffer::push(const uint8_t* bytes, size_t len, double now) {
  FrameHeader h;
  // Success also means that len is at least the header length, so the subtraction below cannot
  // wrap.
  if (!readFrameHeader(bytes, len, h) || h.channels != 2 || h.samplesPerChannel != kBlockFrames) return;
  // A slot holds what it reserved; a larger payload is no frame of ours.
  if (len - kSoundFrameHeaderLen > kSlotPayloadLen) return;
  if (!haveStream_ || h.streamId != streamId_) resetStream(h.streamId);

  if (lastArrival_ >= 0) {
    const double gap = now - lastArrival_;
    if (gap < kMaxCountedGapMs) {
      if (gap > peakGapMs_) {
        peakGapMs_ = gap;
        peakGapAt_ = now;
      }
      // With a target of 100 ms, a gap of 90 ms raises it to 150. This path only ever raises it;
      // updateDepth brings it down again.
      if (peakGapMs_ + kGapMarginMs > target_) {
        target_ = std::min<double>(kMaxTargetMs, std::max(target_, std::floor(peakGapMs_ + kGapMarginMs)));
      }
    }
  }
  lastArrival_ = now;
  // A peak not exceeded for a minute loses half its size, so one bad gap does not hold the target
  // up for good.
  if (now - peakGapAt_ > kPeakHalvingMs) {
    peakGapMs_ /= 2;
    peakGapAt_ = now;
  }

  const uint32_t seq = h.seq;
  // The signed distance holds across the wrap of the 32-bit number: 2 is 3 ahead of 4294967295. It
  // means nothing until readInit_ is set, which is why that is tested first.
  const int32_t d = wrapping_diff(seq, readSeq_);
  if (!readInit_) {
    readSeq_ = seq;
    readInit_ = true;
  } else if (d < 0 && d > -kWindowFrames) {
    // Its place has already been played or concealed, so it can no longer be used.
    ++counters_.lateFrames;
    return;
  } else if (d >= kWindowFrames || d <= -kWindowFrames) {
    // 400 or more frames away in either direction is treated as a new start at this number, and
    // what is stored no longer belongs to it.
    clearSlots();
    highestInit_ = false;
    readSeq_ = seq;
    if (state_ == State::kPlaying) {
      state_ = State::kBuffering;
      missCount_ = 0;
    }
  }

  JitterSlot& slot = slotFor(seq);
  // A duplicate is dropped. A different number in the slot is overwritten, as numbers share a slot
  // when they differ by a multiple of kSlots.
  if (slot.used && slot.seq == seq) return;
  slot.used = true;
  slot.seq = seq;
  slot.codec = h.codec;
  slot.payload.assign(bytes + kSoundFrameHeaderLen, bytes + len);
  counters_.bytesReceived += len;

  if (!highestInit_ || is_newer(seq, highestSeq_)) {
    highestSeq_ = seq;
    highestInit_ = true;
  }
  if (state_ == State::kIdle) state_ = State::kBuffering;
}

void JitterBuffer::updateDepth(double now) {
  const double dt = lastStep_ < 0 ? kFrameMs : std::clamp(now - lastStep_, 0.0, 200.0);
  lastStep_ = now;
  if (state_ != State::kPlaying) {
    driftRatio_ = 1.0;
    return;
  }

  // Counts from the play position to the newest frame, both included and holes too: position 6 and
  // newest 10 make 5 frames, 100 ms. A newest frame behind the position gives 0.
  const int32_t ahead = highestInit_ ? wrapping_diff(highestSeq_, readSeq_) : -1;
  const int32_t depthFrames = std::max(ahead, -1) + 1;
  const double depth = depthFrames * kFrameMs;
  if (!filterInit_) {
    bufferMs_ = depth;
    integrator_ = 0;
    filterInit_ = true;
  }
  // Low-pass with a time constant of 4 s; a step of 20 ms moves about 0.5% of the way, so single
  // late frames barely show.
  bufferMs_ += (depth - bufferMs_) * (1 - std::exp(-dt / 4000));

  const double error = bufferMs_ - target_;
  integrator_ = std::clamp(integrator_ + dt * error / 1000, -100000.0, 100000.0);
  // An error of 100 ms alone reaches the limit of 0.0005. The integrator's own limit caps its
  // share at 0.0004.
  const double adjust = error * 0.000005 + integrator_ * 0.000000004;
  driftRatio_ = 1 + std::clamp(adjust, -0.0005, 0.0005);

  if (depth > target_ + 3000 || (overTargetSince_ >= 0 && now - overTargetSince_ > 5000)) {
    // For a target of 100 ms and 160 frames stored, 3200 ms, this keeps 5 and drops the oldest
    // 155.
    const int32_t keep = int32_t(std::ceil(target_ / kFrameMs));
    const int32_t drop = depthFrames - keep;
    if (drop > 0) {
      for (int32_t i = 0; i < drop; ++i) {
        JitterSlot& s = slotFor(readSeq_ + uint32_t(i));
        if (s.used && s.seq == readSeq_ + uint32_t(i)) s.used = false;
      }
      readSeq_ += uint32_t(drop);
      ++counters_.catchUps;
      discontinuity_ = true;
      resetOpusIfCurrent();
      bufferMs_ = target_;
      integrator_ = 0;
    }
    overTargetSince_ = -1;
  } else if (bufferMs_ > target_ + std::max(target_ / 2, 150.0)) {
    // Starts the 5 s wait before a catch-up. At a target of 100 ms the smoothed depth must exceed
    // 250 ms; falling back below that cancels the wait.
    if (overTargetSince_ < 0) overTargetSince_ = now;
  } else {
    overTargetSince_ = -1;
  }

  // Goes down by 20 ms at most every 10 s, only after two minutes without an underrun and only
  // while the lower target still covers the peak gap and its margin. It never drops below the
  // configured value.
  if (target_ > configuredTargetMs_ && now - lastUnderrun_ > 120000 && now - lastLowered_ > 10000 &&
      target_ - 20 > peakGapMs_ + kGapMarginMs) {
    target_ = std::max<double>(target_ - 20, configuredTargetMs_);
    lastLowered_ = now;
  }
}

// Returns how many frames were written, 960 or 896, and the caller must go by that number. The
// loop repeats only after a skip, which sets missCount_ to 0, so the next pass ends in a decoded
// or concealed block.
size_t JitterBuffer::pull(float* out, double now) {
  for (;;) {
    updateDepth(now);
    if (state_ == State::kBuffering && highestInit_ &&
        (int64_t(wrapping_diff(highestSeq_, readSeq_)) + 1) * kFrameMs >= target_ - 10) {
      state_ = State::kPlaying;
      missCount_ = 0;
      filterInit_ = false;
      discontinuity_ = true;
    }
    if (state_ != State::kPlaying) {
      playingFlag_ = false;
      float* block = decodeBlock();
      std::fill(block, block + kBlockSamples, 0.0f);
      return output(out, block, Block::kSilence);
    }
    playingFlag_ = true;

    if (holds(readSeq_)) {
      JitterSlot& s = slotFor(readSeq_);
      // The decoder of the codec now starting may hold state from an earlier stretch, so it is
      // reset before its first frame.
      if (!primed_ || s.codec != current_) {
        if (primed_) discontinuity_ = true;
        decoders_[uint8_t(s.codec)]->reset();
        current_ = s.codec;
        primed_ = true;
      }
      float* block = decodeBlock();
      const bool ok = decoders_[uint8_t(current_)]->decode(s.payload.data(), s.payload.size(), block);
      // Released even when decoding fails; the failure then goes down the same path as a missing
      // frame.
      s.used = false;
      if (ok) {
        if (missCount_ > 0 && current_ != CodecId::kOpus) discontinuity_ = true;
        missCount_ = 0;
        // The block just filled becomes the source for concealment, and the other one takes the
        // next decode.
        lastGood_ = 1 - lastGood_;
        haveLastGood_ = true;
        ++counters_.framesDecoded;
        ++readSeq_;
        return output(out, block, Block::kAudio);
      }
    }

    const int32_t n = missCount_++;
    if (n < kMaxConcealed) {
      // Gets the count after the increment, 1 to 4. The fifth miss in a row skips ahead if newer
      // frames have arrived, or else counts as an underrun.
      conceal(missCount_);
      ++counters_.framesConcealed;
      ++readSeq_;
      return output(out, decodeBlock(), Block::kAudio);
    }
    if (highestInit_ && is_newer(highestSeq_, readSeq_)) {
      skip();
      continue;
    }
    state_ = State::kBuffering;
    missCount_ = 0;
    ++counters_.underruns;
    // readSeq_ stays put, so buffering resumes at the frame that was missing. The higher target
    // makes the restart wait for more.
    lastUnderrun_ = now;
    target_ = std::min<double>(kMaxTargetMs, std::floor(target_ + kUnderrunGrowthMs));
    float* block = decodeBlock();
    std::fill(block, block + kBlockSamples, 0.0f);
    return output(out, block, Block::kUnderrun);
  }
}

bool JitterBuffer::holds(uint32_t seq) const {
  const JitterSlot& s = slots_[seq % kSlots];
  return s.used && s.seq == seq;
}

void JitterBuffer::clearSlots() {
  for (auto& s : slots_) s.used = false;
}

void JitterBuffer::resetDecoders() {
  for (auto& d : decoders_) d->reset();
}

void JitterBuffer::resetOpusIfCurrent() {
  if (primed_ && current_ == CodecId::kOpus) decoders_[uint8_t(CodecId::kOpus)]->reset();
}

void JitterBuffer::conceal(int32_t m) {
  if (primed_ && current_ == CodecId::kOpus) {
    Decoder& opus = *decoders_[uint8_t(CodecId::kOpus)];
    // readSeq_ has not moved yet, so this is the frame after the missing one. An Opus packet can
    // carry a coarse copy of the frame before it; without that packet the decoder extrapolates.
    const uint32_t next = readSeq_ + 1;
    const bool fec = holds(next) && slotFor(next).codec == CodecId::kOpus;
    const JitterSlot& s = slotFor(next);
    if (fec ? opus.recover(decodeBlock(), s.payload.data(), s.payload.size())
            : opus.recover(decodeBlock(), nullptr, 0)) {
      return;
    }
  }
  // The faded repeat does not continue the waveform, so its first block is crossfaded with the
  // tail.
  if (m == 1) discontinuity_ = true;
  float* block = decodeBlock();
  if (!haveLastGood_) {
    std::fill(block, block + kBlockSamples, 0.0f);
    return;
  }
  // The gain falls linearly across the block: 1 to 0.5 on the first missing
  // frame, 0.5 to 0 on the second, silence from the third on.
  const float from = float(std::max(0.0, 1 - 0.5 * (m - 1)));
  const float to = float(std::max(0.0, 1 - 0.5 * m));
  const float* good = blocks_[lastGood_].data();
  for (size_t i = 0; i < kBlockFrames; ++i) {
    const float g = from + (to - from) * (float(i) / float(kBlockFrames));
    block[2 * i] = good[2 * i] * g;
    block[2 * i + 1] = good[2 * i + 1] * g;
  }
}

void JitterBuffer::skip() {
  // With position 12, newest 20 and 15 the next one held, d ends at 3 and playing goes on at 15.
  const int32_t ahead = wrapping_diff(highestSeq_, readSeq_);
  int32_t d = 1;
  while (d <= ahead && !holds(readSeq_ + uint32_t(d))) ++d;
  readSeq_ += uint32_t(d);  // just past the highest when nothing is stored
  missCount_ = 0;
  discontinuity_ = true;
  resetOpusIfCurrent();
}

// Holds back the last 64 frames of each block as a tail, so that a break can be crossfaded when
// the next block comes. The first block gives 896 frames, a smooth join 64 + 896 = 960, and a fade
// 896, because tail and block start overlap.
size_t JitterBuffer::output(float* out, const float* block, Block kind) {
  const bool silent = kind != Block::kAudio;
  bool fade = haveTail_;
  // Sound after sound or silence after silence joins without a fade unless a break was flagged; an
  // underrun fades whenever there is a tail.
  if (kind == Block::kAudio) fade = fade && (lastOutputSilent_ || discontinuity_);
  if (kind == Block::kSilence) fade = fade && (!lastOutputSilent_ || discontinuity_);

  size_t n = 0;
  if (!haveTail_) {
    std::copy(block, block + 2 * kOutFrames, out);
    n = kOutFrames;
  } else if (fade) {
    for (size_t i = 0; i < kFadeFrames; ++i) {
      out[2 * i] = block[2 * i] * fadeIn_[i] + tail_[2 * i] * fadeOut_[i];
      out[2 * i + 1] = block[2 * i + 1] * fadeIn_[i] + tail_[2 * i + 1] * fadeOut_[i];
    }
    std::copy(block + 2 * kFadeFrames, block + 2 * kOutFrames, out + 2 * kFadeFrames);
    n = kOutFrames;
  } else {
    std::copy(tail_.begin(), tail_.end(), out);
    std::copy(block, block + 2 * kOutFrames, out + 2 * kFadeFrames);
    n = kBlockFrames;
  }
  // Must follow the mixing above, which still needs the old tail.
  std::copy(block + 2 * kOutFrames, block + kBlockSamples, tail_.begin());
  haveTail_ = true;
  lastOutputSilent_ = silent;
  discontinuity_ = false;
  return n;
}

}  // namespace hv::plugin
