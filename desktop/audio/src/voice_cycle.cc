#include <algorithm>

#include "desktop/audio/src/linear_resample.h"
#include "desktop/audio/voice_audio.h"

namespace hv::audio {
namespace {
// Headroom past each bound so that one block can be pushed before trimming.
constexpr size_t kQueueSlack = 16384;
}  // namespace

VoiceRings::VoiceRings(uint32_t in_rate, uint32_t out_rate)
    : mic_ring(std::make_shared<FloatQueue>(in_rate / 2 + kQueueSlack)),
      voice_ring(std::make_shared<FloatQueue>(size_t{out_rate} * 6 / 100 + kQueueSlack)),
      dub_ring(std::make_shared<FloatQueue>(size_t{out_rate} * 6 / 100 + kQueueSlack)),
      music_ref_ring(std::make_shared<FloatQueue>(out_rate / 2 + kQueueSlack)),
      plugin_plays_daw(std::make_shared<std::atomic<bool>>(false)) {}

VoiceCycle::VoiceCycle(VoiceSession& session, VoiceRings& rings, uint32_t in_rate, uint32_t out_rate, bool paced,
                       Clock::TimePoint start)
    : session_(session),
      rings_(rings),
      out_rate_(out_rate),
      in_n_(in_rate / 50),
      out_n_(out_rate / 50),
      cap60_(static_cast<uint32_t>(uint64_t{out_rate} * 6 / 100)),
      paced_(paced),
      t0_(start),
      block_(in_n_),
      ref_block_(out_n_),
      device_block_(std::max<uint32_t>(out_n_, kVoiceFrame)),
      silent_(in_n_, 0.0f) {}

VoiceCycle::Poll VoiceCycle::poll(Clock::TimePoint now) noexcept {
  using std::chrono::milliseconds;
  // With an input rate below 50 Hz a round maps to no input sample: the
  // microphone cannot pace the rounds, so the clock does (silent blocks).
  if (in_n_ > 0) {
    bool got;
    {
      MutexLock lock(rings_.mic_ring->mu);
      got = rings_.mic_ring->take(block_);
    }
    if (got) {
      run_round(block_);
      return {Poll::kRan};
    }
  }
  if (paced_ && in_n_ > 0 && now - t0_ < milliseconds(60 + 20 * n_)) return {Poll::kRetry};
  const auto due = t0_ + milliseconds(20 * (n_ + 1));
  if (due > now) return {Poll::kSilentAt, due};
  run_silent_round();
  return {Poll::kRan};
}

void VoiceCycle::run_silent_round() noexcept { run_round(silent_); }

void VoiceCycle::to_device_size(std::span<const float, kVoiceFrame> in, std::span<float> out) const noexcept {
  if (static_cast<uint32_t>(out_rate_ - 48000) > 49) {
    linear_resample(959.0 / (std::max<uint32_t>(out_n_, 2) - 1), in, out.first(out_n_));
  } else {
    std::copy(in.begin(), in.end(), out.begin());
  }
}

void VoiceCycle::run_round(std::span<const float> block) noexcept {
  // 1-2: the microphone block at 48 kHz.
  if (block.size() == kVoiceFrame) {
    std::copy(block.begin(), block.end(), mic_.begin());
  } else {
    linear_resample_ends(block, mic_);
  }
  // 3: whether the plug-in plays the DAW audio itself.
  rings_.plugin_plays_daw->store(session_.has_daw_link() && session_.daw_plugin_fresh(), std::memory_order_relaxed);
  // 4: the music the output just played, as the echo reference.
  bool have_ref = false;
  if (out_n_ > 0) {
    MutexLock lock(rings_.music_ref_ring->mu);
    have_ref = rings_.music_ref_ring->take(ref_block_);
  }
  if (have_ref) linear_resample_ends(ref_block_, ref_);
  // 5: the voice step.
  session_.audio_tick(mic_, have_ref ? ref_.data() : nullptr, tick_out_);
  // 6: recording and clip taps of the microphone at device size.
  if (AudioTaps* taps = session_.taps()) {
    const bool recording = taps->recorder_is_active();
    const bool clip = CLIPBUF_RUNNING.load(std::memory_order_relaxed);
    if (recording || clip) {
      const std::span<const float> mic = session_.mic_open() ? block : std::span<const float>(silent_);
      if (clip) taps->clipbuf_push_mic(mic);
      if (recording) taps->recorder_offer_mic(mic);
    }
  }
  const size_t dev_n = static_cast<uint32_t>(out_rate_ - 48000) > 49 ? out_n_ : kVoiceFrame;
  const std::span<const float, kVoiceFrame> voices(tick_out_.data(), kVoiceFrame);
  const std::span<const float, kVoiceFrame> dub(tick_out_.data() + kVoiceFrame, kVoiceFrame);
  // 8: dubbed speech; a silent block adds nothing while the queue is empty.
  {
    const bool silent = std::all_of(dub.begin(), dub.end(), [](float x) { return x == 0.0f; });
    to_device_size(dub, device_block_);
    MutexLock lock(rings_.dub_ring->mu);
    ++n_;
    if (!(silent && rings_.dub_ring->empty())) {
      rings_.dub_ring->push(std::span<const float>(device_block_).first(dev_n));
      rings_.dub_ring->trim_to(cap60_);
    }
  }
  // 7, 9: the voice mix.
  to_device_size(voices, device_block_);
  uint32_t queue_ms;
  {
    MutexLock lock(rings_.voice_ring->mu);
    rings_.voice_ring->push(std::span<const float>(device_block_).first(dev_n));
    queue_ms = static_cast<uint32_t>(rings_.voice_ring->size() * 1000 / std::max<uint32_t>(out_rate_, 1));
    rings_.voice_ring->trim_to(cap60_);
  }
  session_.set_voice_out_queue_ms(queue_ms);
}

}  // namespace hv::audio
