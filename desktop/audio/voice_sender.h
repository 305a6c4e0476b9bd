// The send half of the session's voice: echo cancellation and preprocessing
// of the 20 ms microphone frame (SpeexDSP), its level, and Opus voice packets
// behind a media header with a running sequence number.
//
// A VoiceSender belongs to one session, which keeps it behind its `voice_tx`
// lock; the voice step [hv-voice] and the status report's loss adaptation
// are its only users. voice_packet_build writes into a caller-owned buffer
// and never allocates.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/bytes.h"
#include "base/result.h"
#include "desktop/audio/voice_session.h"

struct SpeexEchoState_;
struct SpeexPreprocessState_;
struct OpusEncoder;

namespace hv::audio {

inline constexpr size_t kMaxOpusPayloadLen = 1275;
inline constexpr size_t kMaxVoicePacketLen = 20 + kMaxOpusPayloadLen;

class VoiceProcessor {
 public:
  ~VoiceProcessor();
  VoiceProcessor(const VoiceProcessor&) = delete;
  VoiceProcessor& operator=(const VoiceProcessor&) = delete;
  bool echo_cancel() const { return echo_cancel_; }

 private:
  friend std::unique_ptr<VoiceProcessor> voice_dsp_new(bool, bool, bool);
  friend void voice_process_frame(VoiceProcessor&, std::span<float, kVoiceFrame>,
                                  std::span<const float, kVoiceFrame>) noexcept;
  VoiceProcessor() = default;
  SpeexEchoState_* echo_ = nullptr;
  SpeexPreprocessState_* pre_ = nullptr;
  bool echo_cancel_ = false;
};

// Echo canceller (480-sample frames, 9600-sample tail, 48 kHz) and
// preprocessor (noise suppression -25 dB, gain control to 16000 with at most
// 18 dB; residual echo suppression -40/-15 dB with echo cancelling).
std::unique_ptr<VoiceProcessor> voice_dsp_new(bool echo_cancel, bool denoise, bool agc);
// Cleans `mic` in place in two halves of 480, using `reference` (what the
// program played) as the echo to remove. Samples are clamped to -1..1, NaN is 0.
void voice_process_frame(VoiceProcessor& p, std::span<float, kVoiceFrame> mic,
                         std::span<const float, kVoiceFrame> reference) noexcept;

struct OpusEncoderDeleter {
  void operator()(OpusEncoder* e) const noexcept;
};
using VoiceEncoder = std::unique_ptr<OpusEncoder, OpusEncoderDeleter>;

// Opus voice, 48 kHz mono, VBR, complexity 8, FEC off, DTX off; fails with
// "opus encoder: <code>".
Result<VoiceEncoder, std::string> voice_encoder_new(uint32_t bitrate);

struct VoiceSender {
  std::unique_ptr<VoiceProcessor> processor;
  VoiceEncoder encoder;
  uint32_t sequence = 0;
  float level = 0.0f;     // RMS of the last processed frame
  int32_t loss_percent = 0;
};

// The processor first, then the encoder at `bitrate`; fails with the encoder's text.
Result<std::unique_ptr<VoiceSender>, std::string> voice_sender_new(bool echo_cancel, uint32_t bitrate);

// Processes `mic` in place and stores `level`; when `send` holds, encodes it
// and writes the packet (20-byte header of kind 1, then Opus) into `out`
// (at least kMaxVoicePacketLen bytes) and returns its length, using up one
// sequence number. An encoder error gives the header alone. [hv-voice]
std::optional<size_t> voice_packet_build(VoiceSender& sender, std::span<float, kVoiceFrame> mic,
                                         std::span<const float, kVoiceFrame> reference, bool send,
                                         uint64_t sent_us, MutableByteSpan out) noexcept;

// Loss adaptation from the media path's loss in whole percent (nothing when
// unmeasured): expected loss = p + 1 for p > 0, clamped to 30, FEC on with
// loss; the encoder is touched only when the value changes. [network]
void voice_sender_adapt_loss(VoiceSender& sender, std::optional<uint32_t> loss_percent) noexcept;

}  // namespace hv::audio
