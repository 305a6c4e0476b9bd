// Codec payloads from the network into the PCM and FLAC decoders (the first
// byte picks one). Nothing may crash; a decoded PCM block re-encodes to the
// same payload, and a FLAC decoder that refused a payload still decodes a
// good frame.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "plugin/core/codec.h"

namespace {

using namespace hv;
using namespace hv::plugin;

const std::vector<uint8_t>& goodFlacFrame() {
  static const std::vector<uint8_t> frame = [] {
    auto enc = makeEncoder(CodecId::kFlac, 0);
    std::vector<float> block(kBlockSamples);
    for (size_t i = 0; i < kBlockSamples; ++i) block[i] = float(i % 97) / 97.0f - 0.5f;
    EncodedFrame out;
    bool produced = false;
    enc->encode(block.data(), out, produced);
    enc->finish(out, produced);
    return out.bytes;
  }();
  return frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool flac = data[0] & 1;
  ++data, --size;
  static auto pcm = makeDecoder(CodecId::kPcm24);
  static auto flacDec = makeDecoder(CodecId::kFlac);
  std::vector<float> out(kBlockSamples);
  if (!flac) {
    if (pcm->decode(data, size, out.data())) {
      static auto enc = makeEncoder(CodecId::kPcm24, 0);
      EncodedFrame again;
      bool produced = false;
      enc->encode(out.data(), again, produced);
      if (again.bytes.size() != size || std::memcmp(again.bytes.data(), data, size) != 0) std::abort();
    }
    return 0;
  }
  if (flacDec->decode(data, size, out.data())) return 0;
  const auto& good = goodFlacFrame();
  if (!flacDec->decode(good.data(), good.size(), out.data())) std::abort();
  return 0;
}
