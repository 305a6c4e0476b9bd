/*
 * Makes a new encoder or decoder for a codec id and hands its ownership to the caller, or gives
 * null for an id that no case names.
 */
#include "plugin/core/codec.h"

#include "plugin/core/src/flac_codec.h"
#include "plugin/core/src/opus_codec.h"
#include "plugin/core/src/pcm_codec.h"

namespace hv::plugin {

// The bitrate reaches Opus only; the PCM and FLAC encoders are made without it.
std::unique_ptr<Encoder> makeEncoder(CodecId codec, int32_t bitrate) {
  switch (codec) {
    case CodecId::kPcm24: return std::make_unique<PcmEncoder>();
    case CodecId::kFlac: return std::make_unique<FlacEnc>();
    case CodecId::kOpus: return std::make_unique<OpusEnc>(bitrate);
  }
  return nullptr;
}

std::unique_ptr<Decoder> makeDecoder(CodecId codec) {
  switch (codec) {
    case CodecId::kPcm24: return std::make_unique<PcmDecoder>();
    case CodecId::kFlac: return std::make_unique<FlacDec>();
    case CodecId::kOpus: return std::make_unique<OpusDec>();
  }
  return nullptr;
}

}  // namespace hv::plugin
