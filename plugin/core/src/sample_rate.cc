/*
 * Converts between the host's sample rate and the 48 kHz engine with libsamplerate. On the way
 * out, process interleaves host audio, resamples it and writes it to a ring. On the way in, pull
 * asks libsamplerate for host-rate frames, and that calls onInput to fetch 48 kHz audio from the
 * ring, or silence when there is none. configure replaces the converter and its buffers, so it
 * must not run alongside process or pull.
 */
#include "plugin/core/sample_rate.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "plugin/core/spsc_ring.h"

namespace hv::plugin {

namespace {

constexpr double kEngineRate = 48000.0;
constexpr int kMinBlockFrames = 32;
constexpr size_t kSilenceFrames = 64;

// A rate that is NaN, infinite or outside 8000 to 384000 is taken as 48000.
double usableHostRate(double rate) {
  return std::isfinite(rate) && rate >= 8000.0 && rate <= 384000.0 ? rate : kEngineRate;
}

double usableDrift(double drift) { return std::isfinite(drift) ? std::clamp(drift, 0.98, 1.02) : 1.0; }

}  // namespace

SendConverter::~SendConverter() {
  if (state_) src_delete(state_);
}

void SendConverter::configure(double hostRate, int blockFrames) {
  if (state_) state_ = src_delete(state_);
  const double rate = usableHostRate(hostRate);
  blockFrames_ = size_t(std::max(blockFrames, kMinBlockFrames));
  ratio_ = kEngineRate / rate;
  bypass_ = std::abs(rate - kEngineRate) <= 0.5;
  in_.assign(2 * blockFrames_, 0.0f);
  // Room for a whole converted piece plus 64 spare frames: 480 frames at 44100 Hz become 522.4, so
  // 523 + 64 = 587 frames are held.
  out_.assign(2 * (size_t(std::ceil(double(blockFrames_) * ratio_)) + 64), 0.0f);
  if (!bypass_) {
    int err = 0;
    state_ = src_new(SRC_SINC_MEDIUM_QUALITY, 2, &err);
  }
}

size_t SendConverter::process(const float* left, const float* right, size_t frames,
                              SpscRing& ring) noexcept {
  size_t dropped = 0;
  while (frames > 0 && blockFrames_ > 0) {
    // A call larger than the configured block is cut to fit the buffers: 1000 frames with a block
    // of 480 go as 480, 480 and 40.
    const size_t n = std::min(frames, blockFrames_);
    const float* r = right ? right : left;
    for (size_t i = 0; i < n; ++i) {
      in_[2 * i] = left[i];
      in_[2 * i + 1] = r[i];
    }
    const float* produced = in_.data();
    size_t produced_frames = n;
    if (!bypass_ && state_) {
      SRC_DATA d{};
      d.data_in = in_.data();
      d.data_out = out_.data();
      d.input_frames = long(n);
      d.output_frames = long(out_.size() / 2);
      d.end_of_input = 0;
      d.src_ratio = ratio_;
      produced = out_.data();
      produced_frames = src_process(state_, &d) == 0 ? size_t(d.output_frames_gen) : 0;
    }
    // Counted in whole frames, so a full ring cuts between stereo pairs and never swaps the
    // channels; what does not fit is dropped and counted at 48 kHz.
    const size_t fit = std::min(produced_frames, ring.freeSpace() / 2);
    ring.write(produced, 2 * fit);
    dropped += produced_frames - fit;
    left += n;
    if (right) right += n;
    frames -= n;
  }
  return dropped;
}

ReceiveConverter::~ReceiveConverter() {
  if (state_) src_delete(state_);
}

void ReceiveConverter::configure(double hostRate, int blockFrames) {
  if (state_) state_ = src_delete(state_);
  hostRate_ = usableHostRate(hostRate);
  blockFrames_ = size_t(std::max(blockFrames, kMinBlockFrames));
  std::fill(std::begin(chunk_), std::end(chunk_), 0.0f);
  out_.assign(2 * blockFrames_, 0.0f);
  int err = 0;
  // libsamplerate keeps `this` for onInput, so the object must stay at its address while state_
  // lives.
  state_ = src_callback_new(&ReceiveConverter::onInput, SRC_SINC_MEDIUM_QUALITY, 2, &err, this);
}

void ReceiveConverter::pull(float* left, float* right, size_t frames) noexcept {
  // Output frames per input frame, so a drift above 1 drains the ring faster: at a 48000 Hz host
  // and 1.02, 480 frames out use about 490 in.
  const double ratio = hostRate_ / kEngineRate / usableDrift(drift());
  while (frames > 0 && blockFrames_ > 0) {
    const size_t n = std::min(frames, blockFrames_);
    size_t got = 0;
    if (state_) {
      while (got < n) {
        const long r = src_callback_read(state_, ratio, long(n - got), out_.data() + 2 * got);
        // Nothing more came; the loop below fills the rest of the piece with zeros.
        if (r <= 0) break;
        got += size_t(r);
      }
    }
    for (size_t i = 0; i < n; ++i) {
      left[i] = i < got ? out_[2 * i] : 0.0f;
      if (right) right[i] = i < got ? out_[2 * i + 1] : 0.0f;
    }
    left += n;
    if (right) right += n;
    frames -= n;
  }
}

long ReceiveConverter::onInput(void* self, float** data) {
  auto* c = static_cast<ReceiveConverter*>(self);
  *data = c->chunk_;
  // An odd float is left in the ring until its partner arrives, which keeps left and right
  // aligned.
  const size_t stored = c->ring_ ? c->ring_->fill() & ~size_t(1) : 0;
  if (stored >= 2) {
    const size_t n = c->ring_->read(c->chunk_, std::min(stored, kChunkFloats));
    return long(n / 2);
  }
  // Silence rather than a count of 0, which libsamplerate would take as the end of the input.
  std::fill(c->chunk_, c->chunk_ + 2 * kSilenceFrames, 0.0f);
  c->silenceFrames_.fetch_add(kSilenceFrames, std::memory_order_relaxed);
  return long(kSilenceFrames);
}

}  // namespace hv::plugin
