/*
 * Turns Opus packets into blocks of 48 kHz stereo floats through one libopus decoder. The
 * decoder's state runs on from packet to packet, so decode and conceal have to be called in stream
 * order, with reset between unrelated streams. When the decoder could not be created, both report
 * failure and reset does nothing.
 */
#include <opus.h>

#include "desktop/audio/sound_decoder.h"

namespace hv::audio {

OpusSoundDecoder::OpusSoundDecoder() {
  int error = 0;
  OpusDecoder* d = opus_decoder_create(48000, 2, &error);
  if (error == OPUS_OK) {
    decoder_ = d;
  } else if (d) {
    opus_decoder_destroy(d);
  }
}

OpusSoundDecoder::~OpusSoundDecoder() {
  if (decoder_) opus_decoder_destroy(decoder_);
}

bool OpusSoundDecoder::decode(ByteSpan frame, std::span<float> out) noexcept {
  if (!decoder_ || out.size() < kSoundBlockValues) return false;
  // An empty packet makes libopus conceal, which still fills the block.
  const int n = opus_decode_float(decoder_, frame.empty() ? nullptr : frame.data(),
                                  static_cast<opus_int32>(frame.size()), out.data(), kSoundFrameSamples, 0);
  // A negative libopus error code or a packet of another duration ends here; out may already be
  // partly written.
  if (n != static_cast<int>(kSoundFrameSamples)) return false;
  sound_block_clean(out.first(kSoundBlockValues));
  return true;
}

bool OpusSoundDecoder::conceal(std::optional<ByteSpan> next, std::span<float> out) noexcept {
  if (!decoder_ || out.size() < kSoundBlockValues) return false;
  int n;
  if (next && !next->empty()) {
    // The final 1 asks for the error correction data about the lost block; the next packet itself
    // must still be decoded afterwards.
    n = opus_decode_float(decoder_, next->data(), static_cast<opus_int32>(next->size()), out.data(),
                          kSoundFrameSamples, 1);
  } else {
    n = opus_decode_float(decoder_, nullptr, 0, out.data(), kSoundFrameSamples, 0);
  }
  if (n != static_cast<int>(kSoundFrameSamples)) return false;
  sound_block_clean(out.first(kSoundBlockValues));
  return true;
}

void OpusSoundDecoder::reset() noexcept {
  if (decoder_) opus_decoder_ctl(decoder_, OPUS_RESET_STATE);
}

}  // namespace hv::audio
