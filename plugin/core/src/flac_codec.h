// FLAC frames of one 960-frame stereo block, 24 bits at 48 kHz, carried
// without any stream header: every frame decodes on its own, in any order.
#pragma once

#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>

#include "plugin/core/codec.h"

namespace hv::plugin {

class FlacEnc final : public Encoder {
 public:
  FlacEnc();
  ~FlacEnc() override;
  FlacEnc(const FlacEnc&) = delete;
  FlacEnc& operator=(const FlacEnc&) = delete;

  CodecId codec() const override { return CodecId::kFlac; }
  // libFLAC holds one block back: the first encode produces nothing and each
  // later one the frame of the block before it.
  bool encode(const float* block, EncodedFrame& out, bool& produced) override;
  // Flushes the held block; every later encode fails.
  bool finish(EncodedFrame& out, bool& produced) override;
  void setBitrate(int32_t) override {}
  int32_t bitrate() const override { return kFlacBitrate; }

  // Keeps the writes of frames (the stream marker and metadata carry no
  // samples and are dropped) into the attached frame.
  static FLAC__StreamEncoderWriteStatus onWrite(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                                size_t bytes, uint32_t samples, uint32_t frame,
                                                void* self);

 private:
  FLAC__StreamEncoder* enc_ = nullptr;
  bool ready_ = false;
  FLAC__int32 ints_[kBlockSamples] = {};
  EncodedFrame* out_ = nullptr;  // attached only during a call
  bool produced_ = false;
};

class FlacDec final : public Decoder {
 public:
  FlacDec();
  ~FlacDec() override;
  FlacDec(const FlacDec&) = delete;
  FlacDec& operator=(const FlacDec&) = delete;

  CodecId codec() const override { return CodecId::kFlac; }
  // Exactly one frame of 960 samples, 1 or 2 channels, and nothing after it;
  // any failure resets the decoder.
  bool decode(const uint8_t* payload, size_t len, float* out) override;
  bool recover(float*, const uint8_t*, size_t) override { return false; }
  void reset() override;

  static FLAC__StreamDecoderReadStatus onRead(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                              size_t* bytes, void* self);
  static FLAC__StreamDecoderWriteStatus onWrite(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                const FLAC__int32* const buffer[], void* self);
  static void onError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* self);
  // How far into the payload libFLAC has read, so that bytes it read ahead and
  // left undecoded show as left over.
  static FLAC__StreamDecoderTellStatus onTell(const FLAC__StreamDecoder*, FLAC__uint64* offset,
                                              void* self);

 private:
  void create();
  void destroy();

  FLAC__StreamDecoder* dec_ = nullptr;
  const uint8_t* in_ = nullptr;
  size_t inLen_ = 0;    // bytes not yet handed to libFLAC
  size_t inTotal_ = 0;  // the payload's length
  float* out_ = nullptr;
  bool gotFrame_ = false;
  bool error_ = false;
};

}  // namespace hv::plugin
