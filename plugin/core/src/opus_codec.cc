/*
 * Puts one libopus encoder and one libopus decoder behind the Encoder and Decoder interfaces, one
 * block in for one packet out. A constructor that cannot create its libopus state leaves the
 * pointer null; encode, decode and recover then return false, and the other calls skip libopus.
 * What the decoder hands out, decoded or concealed, has passed clampOutput. Both states carry
 * history from block to block, so blocks and packets must come in stream order.
 */
#include "plugin/core/src/opus_codec.h"

#include <opus/opus.h>

#include <algorithm>
#include <cmath>

namespace hv::plugin {

namespace {
int32_t clampBitrate(int32_t b) { return std::clamp(b, kOpusMinBitrate, kOpusMaxBitrate); }
}  // namespace

OpusEnc::OpusEnc(int32_t bitrate) {
  int err = OPUS_OK;
  enc_ = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &err);
  if (err != OPUS_OK) enc_ = nullptr;
  // Returns before setBitrate, so an encoder that failed to open keeps reporting
  // kOpusDefaultBitrate.
  if (!enc_) return;
  opus_encoder_ctl(enc_, OPUS_SET_SIGNAL(OPUS_SIGNAL_MUSIC));
  opus_encoder_ctl(enc_, OPUS_SET_COMPLEXITY(10));
  opus_encoder_ctl(enc_, OPUS_SET_VBR(1));
  opus_encoder_ctl(enc_, OPUS_SET_VBR_CONSTRAINT(1));
  opus_encoder_ctl(enc_, OPUS_SET_INBAND_FEC(0));
  opus_encoder_ctl(enc_, OPUS_SET_PACKET_LOSS_PERC(0));
  opus_encoder_ctl(enc_, OPUS_SET_DTX(0));
  opus_encoder_ctl(enc_, OPUS_SET_BANDWIDTH(OPUS_BANDWIDTH_FULLBAND));
  setBitrate(bitrate);
}

OpusEnc::~OpusEnc() {
  if (enc_) opus_encoder_destroy(enc_);
}

bool OpusEnc::encode(const float* block, EncodedFrame& out, bool& produced) {
  produced = false;
  if (!enc_) return false;
  // libopus writes straight into the vector, so it needs its full 1500 bytes first and is cut to
  // the packet's length afterwards.
  out.bytes.resize(kMaxOpusPacketLen);
  const opus_int32 n = opus_encode_float(enc_, block, int(kBlockFrames), out.bytes.data(),
                                         opus_int32(kMaxOpusPacketLen));
  if (n < 0) return false;
  out.bytes.resize(size_t(n));
  // Counts only packets that came out: a failed encode leaves no gap in the indices.
  out.index = next_++;
  produced = true;
  return true;
}

// encode holds no block back, so there is no last frame to hand over.
bool OpusEnc::finish(EncodedFrame&, bool& produced) {
  produced = false;
  return true;
}

void OpusEnc::setBitrate(int32_t bitsPerSecond) {
  bitrate_ = clampBitrate(bitsPerSecond);
  if (enc_) opus_encoder_ctl(enc_, OPUS_SET_BITRATE(bitrate_));
}

OpusDec::OpusDec() {
  int err = OPUS_OK;
  dec_ = opus_decoder_create(48000, 2, &err);
  if (err != OPUS_OK) dec_ = nullptr;
}

OpusDec::~OpusDec() {
  if (dec_) opus_decoder_destroy(dec_);
}

bool OpusDec::decode(const uint8_t* payload, size_t len, float* out) {
  // An empty payload would ask libopus for concealment; it is no packet.
  if (!dec_ || len == 0) return false;
  // A 10 ms packet returns 480 and a 40 ms one does not fit and returns a negative error, so this
  // one comparison refuses both.
  if (opus_decode_float(dec_, payload, opus_int32(len), out, int(kBlockFrames), 0) != int(kBlockFrames)) {
    return false;
  }
  clampOutput(out);
  return true;
}

bool OpusDec::recover(float* out, const uint8_t* next, size_t nextLen) {
  if (!dec_) return false;
  const bool fec = next && nextLen > 0;
  // With the last argument 1, libopus rebuilds the block before `next`, not `next` itself, which
  // still has to go through decode afterwards.
  const int n = opus_decode_float(dec_, fec ? next : nullptr, fec ? opus_int32(nextLen) : 0, out,
                                  int(kBlockFrames), fec ? 1 : 0);
  if (n != int(kBlockFrames)) return false;
  clampOutput(out);
  return true;
}

void OpusDec::reset() {
  if (dec_) opus_decoder_ctl(dec_, OPUS_RESET_STATE);
}

void clampOutput(float* block) {
  for (size_t i = 0; i < kBlockSamples; ++i) {
    const float v = block[i];
    // Finiteness is tested first because std::clamp passes NaN through and would turn an infinity
    // into ±2.0 instead of 0.
    block[i] = std::isfinite(v) ? std::clamp(v, -2.0f, 2.0f) : 0.0f;
  }
}

}  // namespace hv::plugin
