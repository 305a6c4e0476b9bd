// One 48 kHz stereo Opus packet a block, at most 1500 bytes, tuned for music.
#pragma once

#include "plugin/core/codec.h"

struct OpusEncoder;
struct OpusDecoder;

namespace hv::plugin {

class OpusEnc final : public Encoder {
 public:
  explicit OpusEnc(int32_t bitrate);
  ~OpusEnc() override;
  OpusEnc(const OpusEnc&) = delete;
  OpusEnc& operator=(const OpusEnc&) = delete;

  CodecId codec() const override { return CodecId::kOpus; }
  bool encode(const float* block, EncodedFrame& out, bool& produced) override;
  bool finish(EncodedFrame& out, bool& produced) override;
  // Clamped to 128000..510000.
  void setBitrate(int32_t bitsPerSecond) override;
  int32_t bitrate() const override { return bitrate_; }

 private:
  OpusEncoder* enc_ = nullptr;
  int32_t bitrate_ = kOpusDefaultBitrate;
  uint64_t next_ = 0;
};

class OpusDec final : public Decoder {
 public:
  OpusDec();
  ~OpusDec() override;
  OpusDec(const OpusDec&) = delete;
  OpusDec& operator=(const OpusDec&) = delete;

  CodecId codec() const override { return CodecId::kOpus; }
  // Only a packet of exactly 960 frames decodes; the output passes clampOutput.
  bool decode(const uint8_t* payload, size_t len, float* out) override;
  // From the next packet's in-band redundancy when given, else libopus's
  // loss concealment.
  bool recover(float* out, const uint8_t* next, size_t nextLen) override;
  void reset() override;

 private:
  OpusDecoder* dec_ = nullptr;
};

// A value that is not finite becomes 0; the rest is held within ±2.0.
void clampOutput(float* block);

}  // namespace hv::plugin
