/*
 * Turns blocks of room sound, voices and microphone values into timed Opus packets in the clip
 * store. Microphone values wait in a ring until a sound step takes one per frame; the mix is then
 * resampled into pending, from which whole 20 ms pieces are encoded. The remainder of pending, the
 * resampling position and the last input frame carry over, so consecutive blocks join without a
 * gap.
 */
#include "desktop/recording/src/clip_sound.h"

#include <opus.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "base/secure_wipe.h"

namespace hv::recording {

void OpusEncoderDeleter::operator()(OpusEncoder* e) const { opus_encoder_destroy(e); }

std::unique_ptr<OpusEncoder, OpusEncoderDeleter> clip_opus_new() {
  int err = 0;
  OpusEncoder* e = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &err);
  if (!e || err != OPUS_OK) return nullptr;
  opus_encoder_ctl(e, OPUS_SET_BITRATE(64000));
  opus_encoder_ctl(e, OPUS_SET_COMPLEXITY(5));
  return std::unique_ptr<OpusEncoder, OpusEncoderDeleter>(e);
}

void clip_sound_mic(ClipSound& s, std::span<const float> samples) {
  s.mic_ring.insert(s.mic_ring.end(), samples.begin(), samples.end());
  while (s.mic_ring.size() > kClipMicRingLen) s.mic_ring.pop_front();
}

void clip_resample_48k(ClipSound& s, std::span<const float> stereo, uint32_t rate) {
  if (rate == 48000) {
    s.pending.insert(s.pending.end(), stereo.begin(), stereo.end());
    return;
  }
  const size_t n = stereo.size() / 2;
  // Input frames per output frame: at 24000 Hz the step is 0.5, so a block of 2 frames is read at
  // 0, 0.5, 1 and 1.5 and gives 4 output frames.
  const double step = static_cast<double>(rate) / 48000.0;
  while (s.position < static_cast<double>(n)) {
    const auto g = static_cast<size_t>(std::floor(s.position));
    const auto f = static_cast<float>(s.position - static_cast<double>(g));
    for (size_t c = 0; c < 2; ++c) {
      // Frame 0 blends from the last frame of the block before, which is why the output runs one
      // input frame late.
      const float a = g == 0 ? s.previous[c] : stereo[2 * (g - 1) + c];
      const float b = stereo[2 * g + c];
      s.pending.push_back(a + (b - a) * f);
    }
    s.position += step;
  }
  // Rebases the position to the start of the next block; it may stay above zero when the step
  // overshoots the end.
  s.position -= static_cast<double>(n);
  if (n >= 1) {
    s.previous[0] = stereo[2 * (n - 1)];
    s.previous[1] = stereo[2 * (n - 1) + 1];
  }
}

void clip_sound_step(ClipSound& s, std::span<const float> room, std::span<const float> voices, uint16_t channels,
                     uint32_t rate, Clock::TimePoint now, ClipBuffer& store) {
  const size_t c = std::max<uint16_t>(channels, 1);
  // The shorter input sets the length; surplus room or voice values are ignored.
  const size_t n = std::min(room.size() / c, voices.size());
  std::vector<float> mixed(2 * n);
  for (size_t i = 0; i < n; ++i) {
    // An empty ring counts as silence, so a missing microphone never holds up the mix.
    float m = 0.0f;
    if (!s.mic_ring.empty()) {
      m = s.mic_ring.front();
      s.mic_ring.pop_front();
    }
    const float left = room[i * c], right = room[i * c + (c == 1 ? 0 : 1)];
    mixed[2 * i] = std::clamp(left + voices[i] + m, -1.0f, 1.0f);
    mixed[2 * i + 1] = std::clamp(right + voices[i] + m, -1.0f, 1.0f);
  }
  // At a rate outside this range the block adds nothing, though its microphone values are already
  // used up.
  if (rate >= 8000 && rate <= 192000) clip_resample_48k(s, mixed, rate);
  secure_wipe(mixed.data(), mixed.size() * sizeof(float));

  const size_t k = s.pending.size() / kClipPieceLen;
  for (size_t j = 0; j < k; ++j) {
    if (!s.opus) continue;
    SoundPacket p;
    p.bytes.resize(kMaxOpusPacketLen);
    const opus_int32 len = opus_encode_float(s.opus.get(), s.pending.data() + j * kClipPieceLen, 960,
                                             p.bytes.data(), static_cast<opus_int32>(kMaxOpusPacketLen));
    if (len <= 0) {
      clip_release(p.bytes);
      continue;
    }
    p.bytes.resize(static_cast<size_t>(len));
    // With k = 3 the pieces are stamped 60, 40 and 20 ms before now, so the packets stay oldest
    // first for pruning.
    p.time = now - std::chrono::milliseconds(20) * static_cast<int64_t>(k - j);
    store.packets.push_back(std::move(p));
    clip_buffer_prune(store, now);
  }
  // Pieces that were not encoded count as used too, so pending cannot pile up without an encoder.
  const size_t used = k * kClipPieceLen;
  if (used > 0) {
    secure_wipe(s.pending.data(), used * sizeof(float));
    s.pending.erase(s.pending.begin(), s.pending.begin() + static_cast<ptrdiff_t>(used));
  }
}

void clip_sound_wipe(ClipSound& s) {
  if (!s.pending.empty()) secure_wipe(s.pending.data(), s.pending.size() * sizeof(float));
  s.pending.clear();
  s.mic_ring.clear();
}

}  // namespace hv::recording
