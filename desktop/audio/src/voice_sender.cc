/*
 * Turns a frame of microphone samples into a voice packet: Speex echo cancellation and
 * preprocessing, then Opus encoding behind a media header. voice_sender_new builds the processor
 * and the encoder, and voice_packet_build runs them on the caller's samples in place. Both keep
 * signal history from one frame to the next, so a sender serves one stream and must get its frames
 * in order. voice_sender_adapt_loss retunes that same encoder between packets.
 */
#include "desktop/audio/voice_sender.h"

#include <opus/opus.h>
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>

#include "base/byte_writer.h"
#include "desktop/records/media_header.h"

namespace hv::audio {
namespace {
// 10 ms at 48 kHz. Both Speex states are created for this block size, so their calls must get
// exactly this many samples.
constexpr int kHalf = 480;

// NaN goes first because std::clamp would let it through and casting it to an integer is
// undefined. The cast truncates toward zero: 0.5 gives 16383.
int16_t to_i16(float x) noexcept {
  if (std::isnan(x)) return 0;
  return static_cast<int16_t>(std::clamp(x, -1.0f, 1.0f) * 32767.0f);
}
}  // namespace

// The preprocessor goes first because it may hold a pointer to the echo state.
VoiceProcessor::~VoiceProcessor() {
  if (pre_) speex_preprocess_state_destroy(pre_);
  if (echo_) speex_echo_state_destroy(echo_);
}

std::unique_ptr<VoiceProcessor> voice_dsp_new(bool echo_cancel, bool denoise, bool agc) {
  std::unique_ptr<VoiceProcessor> p(new VoiceProcessor());
  p->echo_cancel_ = echo_cancel;
  // The 9600-sample filter tail spans 200 ms at 48 kHz, the longest echo delay it can model.
  p->echo_ = speex_echo_state_init(kHalf, 9600);
  spx_int32_t rate = 48000;
  speex_echo_ctl(p->echo_, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
  p->pre_ = speex_preprocess_state_init(kHalf, 48000);
  spx_int32_t on = denoise ? 1 : 0;
  speex_preprocess_ctl(p->pre_, SPEEX_PREPROCESS_SET_DENOISE, &on);
  spx_int32_t noise = -25;
  speex_preprocess_ctl(p->pre_, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &noise);
  spx_int32_t agc_on = agc ? 1 : 0;
  speex_preprocess_ctl(p->pre_, SPEEX_PREPROCESS_SET_AGC, &agc_on);
  float agc_level = 16000.0f;
  speex_preprocess_ctl(p->pre_, SPEEX_PREPROCESS_SET_AGC_LEVEL, &agc_level);
  spx_int32_t max_gain = 18;
  speex_preprocess_ctl(p->pre_, SPEEX_PREPROCESS_SET_AGC_MAX_GAIN, &max_gain);
  spx_int32_t dereverb = 0;
  speex_preprocess_ctl(p->pre_, SPEEX_PREPROCESS_SET_DEREVERB, &dereverb);
  // Linking the echo state lets the preprocessor suppress the echo that the canceller leaves
  // behind.
  if (echo_cancel) {
    speex_preprocess_ctl(p->pre_, SPEEX_PREPROCESS_SET_ECHO_STATE, p->echo_);
    spx_int32_t suppress = -40;
    speex_preprocess_ctl(p->pre_, SPEEX_PREPROCESS_SET_ECHO_SUPPRESS, &suppress);
    spx_int32_t active = -15;
    speex_preprocess_ctl(p->pre_, SPEEX_PREPROCESS_SET_ECHO_SUPPRESS_ACTIVE, &active);
  }
  return p;
}

// `reference` is the played sound that is to be removed from `mic`. The frame is handled as two
// 480-sample blocks in time order, as the Speex states adapt from block to block.
void voice_process_frame(VoiceProcessor& p, std::span<float, kVoiceFrame> mic,
                         std::span<const float, kVoiceFrame> reference) noexcept {
  spx_int16_t rec[kHalf], play[kHalf], out[kHalf];
  for (size_t half = 0; half < 2; ++half) {
    float* m = mic.data() + half * kHalf;
    const float* r = reference.data() + half * kHalf;
    for (int i = 0; i < kHalf; ++i) {
      rec[i] = to_i16(m[i]);
      play[i] = to_i16(r[i]);
    }
    if (p.echo_cancel_) {
      speex_echo_cancellation(p.echo_, rec, play, out);
    } else {
      std::copy(rec, rec + kHalf, out);
    }
    speex_preprocess_run(p.pre_, out);  // no voice detection: the result means nothing
    // The factor is 1/32768, so 16384 becomes 0.5.
    for (int i = 0; i < kHalf; ++i) m[i] = static_cast<float>(out[i]) * 3.0517578125e-05f;
  }
}

void OpusEncoderDeleter::operator()(OpusEncoder* e) const noexcept { opus_encoder_destroy(e); }

Result<VoiceEncoder, std::string> voice_encoder_new(uint32_t bitrate) {
  int error = 0;
  VoiceEncoder enc(opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error));
  if (!enc || error != OPUS_OK) return "opus encoder: " + std::to_string(error);
  opus_encoder_ctl(enc.get(), OPUS_SET_BITRATE(static_cast<opus_int32>(bitrate)));
  opus_encoder_ctl(enc.get(), OPUS_SET_VBR(1));
  opus_encoder_ctl(enc.get(), OPUS_SET_COMPLEXITY(8));
  // Loss protection starts off; voice_sender_adapt_loss turns it on when loss is reported.
  opus_encoder_ctl(enc.get(), OPUS_SET_INBAND_FEC(0));
  opus_encoder_ctl(enc.get(), OPUS_SET_PACKET_LOSS_PERC(0));
  opus_encoder_ctl(enc.get(), OPUS_SET_DTX(0));
  opus_encoder_ctl(enc.get(), OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
  return enc;
}

Result<std::unique_ptr<VoiceSender>, std::string> voice_sender_new(bool echo_cancel, uint32_t bitrate) {
  auto sender = std::make_unique<VoiceSender>();
  sender->processor = voice_dsp_new(echo_cancel, true, true);
  auto enc = voice_encoder_new(bitrate);
  if (!enc) return enc.error();  // the processor is released with `sender`
  sender->encoder = std::move(*enc);
  return sender;
}

// Returns the packet length, or nothing when not sending or when `out` is too short. Processing
// and the level come before that test, so the filters stay adapted and the meter live while muted,
// and no sequence number is used up.
std::optional<size_t> voice_packet_build(VoiceSender& s, std::span<float, kVoiceFrame> mic,
                                         std::span<const float, kVoiceFrame> reference, bool send,
                                         uint64_t sent_us, MutableByteSpan out) noexcept {
  voice_process_frame(*s.processor, mic, reference);
  double sum = 0.0;
  for (float x : mic) sum += static_cast<double>(x) * x;
  s.level = static_cast<float>(std::sqrt(sum / kVoiceFrame));
  if (!send || out.size() < kMaxVoicePacketLen) return std::nullopt;

  uint8_t* payload = out.data() + records::kMediaHeaderLen;
  const opus_int32 n = opus_encode_float(s.encoder.get(), mic.data(), kVoiceFrame, payload, kMaxOpusPayloadLen);
  // A negative result is an Opus error: the packet is then the header alone.
  const size_t m = n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), kMaxOpusPayloadLen);
  records::MediaHeader h;
  h.kind = records::MediaKind::kVoice;
  h.seq = s.sequence++;
  h.sent_us = sent_us;
  ByteWriter w(out.first(records::kMediaHeaderLen));
  records::media_header_write(h, w);
  return records::kMediaHeaderLen + m;
}

void voice_sender_adapt_loss(VoiceSender& s, std::optional<uint32_t> loss_percent) noexcept {
  const uint32_t p = loss_percent.value_or(0);
  // One point is added to a nonzero loss, in 64 bits so the largest input can't wrap: 5 gives 6,
  // 40 gives 41 and is capped at 30, 0 stays 0 and turns FEC off.
  const int64_t l = p > 0 ? int64_t{p} + 1 : 0;
  const int32_t c = static_cast<int32_t>(std::clamp<int64_t>(l, 0, 30));
  if (c == s.loss_percent) return;
  s.loss_percent = c;
  opus_encoder_ctl(s.encoder.get(), OPUS_SET_INBAND_FEC(l > 0 ? 1 : 0));
  opus_encoder_ctl(s.encoder.get(), OPUS_SET_PACKET_LOSS_PERC(c));
}

}  // namespace hv::audio
