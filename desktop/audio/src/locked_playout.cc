#include "desktop/audio/locked_playout.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace hv::audio {
namespace {

// Output rates outside what devices run at are taken as 48 kHz, so that the
// source buffer stays small.
double device_rate(double rate) { return rate >= 8000 && rate <= 384000 ? rate : double{kPlayoutRate}; }

class LockedPlayoutReader final : public MusicSource {
 public:
  LockedPlayoutReader(std::shared_ptr<LockedPlayout> playout, double rate, size_t chunk_frames)
      : playout_(std::move(playout)),
        step_(kPlayoutRate / device_rate(rate)),
        chunk_(2 * std::max<size_t>(chunk_frames, 1)),
        source_(2 * (static_cast<size_t>(std::ceil(std::max<size_t>(chunk_frames, 1) * step_)) + 2)),
        pos_(chunk_.size() / 2) {}

  bool render_add(std::span<float> buffer, uint16_t channels, float gain) noexcept override {
    if (channels == 0) return false;
    bool any = false;
    for (size_t i = 0; i + channels <= buffer.size(); i += channels) {
      if (pos_ == chunk_.size() / 2) refill();
      const float l = chunk_[2 * pos_] * gain, r = chunk_[2 * pos_ + 1] * gain;
      ++pos_;
      if (l != 0.0f || r != 0.0f) any = true;
      if (channels == 1) {
        buffer[i] += 0.5f * (l + r);
      } else {
        buffer[i] += l;
        buffer[i + 1] += r;
      }
    }
    return any;
  }

 private:
  // Converts the next chunk; the fraction of the source position carries over
  // by keeping the last source frame in front of the next pull.
  void refill() noexcept {
    pos_ = 0;
    const size_t out_frames = chunk_.size() / 2;
    const double end = phase_ + out_frames * step_;
    const size_t need = static_cast<size_t>(std::ceil(end)) + 1;  // source frames incl. the kept one
    source_[0] = last_[0];
    source_[1] = last_[1];
    const size_t want = std::min(need, source_.size() / 2) - 1;
    const auto got = playout_->try_pull(std::span<float>(source_).subspan(2, 2 * want));
    if (!got) {
      std::fill(chunk_.begin(), chunk_.end(), 0.0f);  // busy: one chunk of silence
      return;
    }
    for (size_t f = 0; f < out_frames; ++f) {
      const double x = phase_ + f * step_;
      const size_t i = std::min(static_cast<size_t>(x), want - 1);
      const float t = static_cast<float>(x - static_cast<double>(i));
      for (size_t c = 0; c < 2; ++c) {
        const float a = source_[2 * i + c], b = source_[2 * (i + 1) + c];
        chunk_[2 * f + c] = a + (b - a) * t;
      }
    }
    const double consumed = std::floor(end);
    phase_ = end - consumed;
    const size_t keep = std::min(static_cast<size_t>(consumed), want);
    last_[0] = source_[2 * keep];
    last_[1] = source_[2 * keep + 1];
  }

  std::shared_ptr<LockedPlayout> playout_;
  double step_;  // source frames per output frame
  std::vector<float> chunk_;
  std::vector<float> source_;
  size_t pos_;  // frames of chunk_ played; the first call converts a chunk
  double phase_ = 0;
  float last_[2] = {0, 0};
};

}  // namespace

LockedPlayout::LockedPlayout(size_t capacity_frames) : queue_(2 * capacity_frames) {}

void LockedPlayout::push(std::span<const float> stereo) noexcept {
  MutexLock lock(queue_.mu);
  queue_.push(stereo.first(stereo.size() & ~size_t{1}));
}

std::optional<size_t> LockedPlayout::try_pull(std::span<float> out) noexcept {
  if (!queue_.mu.try_lock()) return std::nullopt;
  const size_t frames = std::min(out.size() / 2, queue_.size() / 2);
  for (size_t i = 0; i < 2 * frames; ++i) (void)queue_.pop(out[i]);
  queue_.mu.unlock();
  std::fill(out.begin() + 2 * frames, out.end(), 0.0f);
  return frames;
}

size_t LockedPlayout::buffered_frames() {
  MutexLock lock(queue_.mu);
  return queue_.size() / 2;
}

std::unique_ptr<MusicSource> locked_playout_reader_new(std::shared_ptr<LockedPlayout> playout, double rate,
                                                   size_t chunk_frames) {
  return std::make_unique<LockedPlayoutReader>(std::move(playout), rate, chunk_frames);
}

}  // namespace hv::audio
