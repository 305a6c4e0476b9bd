/*
 * Wraps libFLAC's callback interface so that one 960-frame block goes in or out per call. The
 * encoder attaches the caller's frame during a call and onWrite fills it, one block late. The
 * decoder points its callbacks at one payload, lets libFLAC pull bytes through onRead and push
 * samples through onWrite, then checks that exactly one frame was there. The callbacks talk to the
 * calling method only through members, so one object must not be used by two threads at once.
 */
#include "plugin/core/src/flac_codec.h"

#include <cmath>
#include <cstring>

#include "plugin/core/src/sample_format.h"

namespace hv::plugin {

// If any step fails, ready_ stays false and every encode reports failure.
FlacEnc::FlacEnc() : enc_(FLAC__stream_encoder_new()) {
  if (!enc_) return;
  FLAC__stream_encoder_set_channels(enc_, 2);
  FLAC__stream_encoder_set_bits_per_sample(enc_, 24);
  FLAC__stream_encoder_set_sample_rate(enc_, 48000);
  FLAC__stream_encoder_set_compression_level(enc_, 5);
  FLAC__stream_encoder_set_blocksize(enc_, kBlockFrames);  // after the level, which sets its own
  FLAC__stream_encoder_set_streamable_subset(enc_, true);
  FLAC__stream_encoder_set_verify(enc_, false);
  // Must come after the settings, which libFLAC accepts only before initialisation. It already
  // calls onWrite with the stream marker and metadata, while out_ is still null.
  ready_ = FLAC__stream_encoder_init_stream(enc_, &FlacEnc::onWrite, nullptr, nullptr, nullptr,
                                            this) == FLAC__STREAM_ENCODER_INIT_STATUS_OK;
}

FlacEnc::~FlacEnc() {
  // finish() clears ready_, so a stream already finished is not finished again here.
  if (ready_) {
    out_ = nullptr;  // what the finish flushes is dropped
    FLAC__stream_encoder_finish(enc_);
  }
  if (enc_) FLAC__stream_encoder_delete(enc_);
}

// Returning true does not mean there is a frame: on the first call produced stays false, and out
// is left alone. The frame is written by onWrite from within the libFLAC call.
bool FlacEnc::encode(const float* block, EncodedFrame& out, bool& produced) {
  produced = false;
  if (!ready_) return false;
  floatsTo24(block, ints_, kBlockSamples);
  out_ = &out;
  produced_ = false;
  const bool ok = FLAC__stream_encoder_process_interleaved(enc_, ints_, kBlockFrames);
  out_ = nullptr;
  produced = produced_;
  return ok;
}

bool FlacEnc::finish(EncodedFrame& out, bool& produced) {
  produced = false;
  // True with nothing produced, both when set-up failed and on a second call.
  if (!ready_) return true;
  out_ = &out;
  produced_ = false;
  FLAC__stream_encoder_finish(enc_);
  out_ = nullptr;
  produced = produced_;
  ready_ = false;
  return true;
}

FLAC__StreamEncoderWriteStatus FlacEnc::onWrite(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                                size_t bytes, uint32_t samples, uint32_t frame,
                                                void* self) {
  auto* e = static_cast<FlacEnc*>(self);
  if (samples == 0 || !e->out_) return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  // libFLAC may deliver a frame in several writes. The first one in a call clears the old bytes
  // and takes the frame number, counted from 0; later ones append.
  if (!e->produced_) {
    e->out_->bytes.clear();
    e->out_->index = frame;
    e->produced_ = true;
  }
  e->out_->bytes.insert(e->out_->bytes.end(), buffer, buffer + bytes);
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FlacDec::FlacDec() { create(); }

FlacDec::~FlacDec() { destroy(); }

void FlacDec::create() {
  dec_ = FLAC__stream_decoder_new();
  if (!dec_) return;
  // Payloads carry no stream header, so there is no checksum of the whole stream to compare with.
  FLAC__stream_decoder_set_md5_checking(dec_, false);
  if (FLAC__stream_decoder_init_stream(dec_, &FlacDec::onRead, nullptr, &FlacDec::onTell, nullptr,
                                       nullptr, &FlacDec::onWrite, nullptr, &FlacDec::onError,
                                       this) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    FLAC__stream_decoder_delete(dec_);
    dec_ = nullptr;
  }
}

void FlacDec::destroy() {
  if (!dec_) return;
  FLAC__stream_decoder_finish(dec_);
  FLAC__stream_decoder_delete(dec_);
  dec_ = nullptr;
}

bool FlacDec::decode(const uint8_t* payload, size_t len, float* out) {
  if (!dec_) return false;
  // A flush forgets buffered input and looks for the next frame sync, so each
  // payload decodes on its own without a stream header.
  FLAC__stream_decoder_flush(dec_);
  in_ = payload;
  inLen_ = len;
  inTotal_ = len;
  out_ = out;
  gotFrame_ = false;
  error_ = false;
  const bool ok = FLAC__stream_decoder_process_single(dec_);
  FLAC__uint64 consumed = 0;
  // The position is what onTell reports less what libFLAC holds undecoded. With 500 bytes read and
  // a frame of 480 it is 480, not 500, so trailing bytes fail the payload.
  const bool whole = ok && gotFrame_ && !error_ &&
                     FLAC__stream_decoder_get_decode_position(dec_, &consumed) && consumed == len;
  in_ = nullptr;
  inLen_ = 0;
  out_ = nullptr;
  // The samples may already be in out by now, for instance when only the trailing bytes were
  // wrong, so callers must ignore out on false.
  if (!whole) {
    reset();
    return false;
  }
  // States from end of stream upwards are ones in which libFLAC decodes no further.
  if (FLAC__stream_decoder_get_state(dec_) >= FLAC__STREAM_DECODER_END_OF_STREAM) reset();
  return true;
}

// Flushing is enough for a working decoder; if it fails the decoder is built anew. Should that
// fail too, dec_ is null and every decode returns false.
void FlacDec::reset() {
  if (!dec_) return;
  if (FLAC__stream_decoder_flush(dec_)) return;
  destroy();
  create();
}

FLAC__StreamDecoderReadStatus FlacDec::onRead(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                              size_t* bytes, void* self) {
  auto* d = static_cast<FlacDec*>(self);
  if (d->inLen_ == 0) {
    *bytes = 0;
    // A payload that ends inside a frame stops libFLAC here, which makes decode fail.
    return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
  }
  const size_t n = *bytes < d->inLen_ ? *bytes : d->inLen_;
  std::memcpy(buffer, d->in_, n);
  d->in_ += n;
  d->inLen_ -= n;
  *bytes = n;
  return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus FlacDec::onWrite(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                const FLAC__int32* const buffer[], void* self) {
  auto* d = static_cast<FlacDec*>(self);
  const uint32_t channels = frame->header.channels;
  const uint32_t bits = frame->header.bits_per_sample;
  if ((channels != 1 && channels != 2) || frame->header.blocksize != kBlockFrames || bits < 1 ||
      bits > 32 || !d->out_) {
    // The refusal travels through error_, which decode checks once libFLAC returns; out is not
    // touched.
    d->error_ = true;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }
  // Maps full scale to 1.0 at any bit depth. For 24 bits the factor is 2^-23, so 4194304 becomes
  // 0.5 and -8388608 becomes -1.0.
  const double scale = std::ldexp(1.0, 1 - int(bits));
  const FLAC__int32* left = buffer[0];
  const FLAC__int32* right = channels == 2 ? buffer[1] : buffer[0];
  for (size_t i = 0; i < kBlockFrames; ++i) {
    d->out_[2 * i] = float(double(left[i]) * scale);
    d->out_[2 * i + 1] = float(double(right[i]) * scale);
  }
  d->gotFrame_ = true;
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void FlacDec::onError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* self) {
  static_cast<FlacDec*>(self)->error_ = true;
}

FLAC__StreamDecoderTellStatus FlacDec::onTell(const FLAC__StreamDecoder*, FLAC__uint64* offset,
                                              void* self) {
  auto* d = static_cast<FlacDec*>(self);
  *offset = d->inTotal_ - d->inLen_;
  return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

}  // namespace hv::plugin
