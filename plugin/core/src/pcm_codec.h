// Uncompressed 24-bit PCM: 5760 bytes a block, 3 bytes a sample, least
// significant first, interleaved.
#pragma once

#include <array>

#include "plugin/core/codec.h"

namespace hv::plugin {

class PcmEncoder final : public Encoder {
 public:
  CodecId codec() const override { return CodecId::kPcm24; }
  bool encode(const float* block, EncodedFrame& out, bool& produced) override;
  bool finish(EncodedFrame& out, bool& produced) override;
  void setBitrate(int32_t) override {}
  int32_t bitrate() const override { return kPcmBitrate; }

 private:
  uint64_t next_ = 0;
  std::array<int32_t, kBlockSamples> ints_{};
};

class PcmDecoder final : public Decoder {
 public:
  CodecId codec() const override { return CodecId::kPcm24; }
  // Any length other than 5760 fails with `out` untouched.
  bool decode(const uint8_t* payload, size_t len, float* out) override;
  bool recover(float*, const uint8_t*, size_t) override { return false; }
  void reset() override {}
};

}  // namespace hv::plugin
