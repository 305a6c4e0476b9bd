/*
 * Packs a block into 24-bit little-endian samples and unpacks it again. The encoder rounds through
 * floatsTo24 into ints_, a member so that no block needs its own scratch buffer, then writes the
 * low three bytes of each integer. Frames stand alone, so the decoder keeps no state.
 */
#include "plugin/core/src/pcm_codec.h"

#include "plugin/core/src/sample_format.h"

namespace hv::plugin {

bool PcmEncoder::encode(const float* block, EncodedFrame& out, bool& produced) {
  floatsTo24(block, ints_.data(), kBlockSamples);
  out.bytes.resize(kPcmFrameLen);
  uint8_t* p = out.bytes.data();
  for (size_t i = 0; i < kBlockSamples; ++i, p += 3) {
    const auto v = static_cast<uint32_t>(ints_[i]);
    // Two's complement survives dropping the top byte: -8388608 is 0xFF800000 and goes out as 00
    // 00 80.
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
  }
  out.index = next_++;
  produced = true;
  return true;
}

bool PcmEncoder::finish(EncodedFrame&, bool& produced) {
  produced = false;
  return true;
}

bool PcmDecoder::decode(const uint8_t* payload, size_t len, float* out) {
  if (len != kPcmFrameLen) return false;
  constexpr float kScale = 1.0f / 8388608.0f;
  for (size_t i = 0; i < kBlockSamples; ++i, payload += 3) {
    const uint32_t u = uint32_t(payload[0]) | uint32_t(payload[1]) << 8 | uint32_t(payload[2]) << 16;
    // The bytes 00 00 80 give u = 0x800000; shifted up that is 0x80000000, and the signed shift
    // back gives -8388608, which scales to -1.0.
    const int32_t v = static_cast<int32_t>(u << 8) >> 8;  // sign-extend from bit 23
    // Exact, since a 24-bit integer fits a float's significand and the scale is a power of two.
    out[i] = float(v) * kScale;
  }
  return true;
}

}  // namespace hv::plugin
