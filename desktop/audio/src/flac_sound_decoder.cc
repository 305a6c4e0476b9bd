#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstring>

#include "desktop/audio/sound_decoder.h"

namespace hv::audio {

// A libFLAC stream decoder fed one lone frame at a time: each decode flushes
// it to the frame-sync search (so it never looks for a stream header) and
// hands it the frame's bytes. libFLAC keeps its sample buffers between
// frames, so only the first frame allocates.
struct FlacSoundDecoder::Impl {
  FLAC__StreamDecoder* decoder = nullptr;
  ByteSpan input;
  size_t input_pos = 0;
  uint32_t bits = 0;  // from the frame header's sample-size code
  float* out = nullptr;
  bool wrote = false;
  bool failed = false;

  static FLAC__StreamDecoderReadStatus read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                            void* client) {
    auto* self = static_cast<Impl*>(client);
    const size_t n = std::min(*bytes, self->input.size() - self->input_pos);
    if (n == 0) {
      *bytes = 0;
      return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    std::memcpy(buffer, self->input.data() + self->input_pos, n);
    self->input_pos += n;
    *bytes = n;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
  }

  static FLAC__StreamDecoderWriteStatus write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                              const FLAC__int32* const channel[], void* client) {
    auto* self = static_cast<Impl*>(client);
    const FLAC__FrameHeader& h = frame->header;
    if (self->wrote || h.blocksize != kSoundFrameSamples || h.channels < 1 || h.channels > 2 ||
        h.bits_per_sample != self->bits) {
      self->failed = true;
      return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    const float scale = 1.0f / static_cast<float>(uint64_t{1} << (self->bits - 1));
    const FLAC__int32* left = channel[0];
    const FLAC__int32* right = h.channels == 2 ? channel[1] : channel[0];
    for (uint32_t n = 0; n < kSoundFrameSamples; ++n) {
      self->out[2 * n] = static_cast<float>(left[n]) * scale;
      self->out[2 * n + 1] = static_cast<float>(right[n]) * scale;
    }
    self->wrote = true;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }

  static void error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client) {
    static_cast<Impl*>(client)->failed = true;
  }
};

FlacSoundDecoder::FlacSoundDecoder() : impl_(std::make_unique<Impl>()) {
  impl_->decoder = FLAC__stream_decoder_new();
  if (impl_->decoder &&
      FLAC__stream_decoder_init_stream(impl_->decoder, &Impl::read, nullptr, nullptr, nullptr, nullptr,
                                       &Impl::write, nullptr, &Impl::error,
                                       impl_.get()) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    FLAC__stream_decoder_delete(impl_->decoder);
    impl_->decoder = nullptr;
  }
}

FlacSoundDecoder::~FlacSoundDecoder() {
  if (impl_->decoder) FLAC__stream_decoder_delete(impl_->decoder);
}

bool FlacSoundDecoder::decode(ByteSpan frame, std::span<float> out) noexcept {
  if (!impl_->decoder || frame.size() <= 5 || out.size() < kSoundBlockValues) return false;
  // Bits 1 to 3 of the fourth byte: the sample-size code. 0 defers to a
  // stream header that never comes; 3 is reserved.
  static constexpr uint32_t kBitsOfCode[8] = {0, 8, 12, 0, 16, 20, 24, 32};
  const uint32_t bits = kBitsOfCode[(frame[3] >> 1) & 7];
  if (bits == 0) return false;
  Impl& d = *impl_;
  d.input = frame;
  d.input_pos = 0;
  d.bits = bits;
  d.out = out.data();
  d.wrote = false;
  d.failed = false;
  if (!FLAC__stream_decoder_flush(d.decoder)) return false;
  // One call decodes the frame; a damaged one makes libFLAC report an error
  // and search on, which ends at the end of the input.
  const bool ok = FLAC__stream_decoder_process_single(d.decoder) != 0;
  d.out = nullptr;
  return ok && d.wrote && !d.failed;
}

}  // namespace hv::audio
