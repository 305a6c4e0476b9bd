/*
 * Creates an Opus encoder for 48 kHz stereo music and encodes one block at a time. The packet is
 * placed behind a zeroed gap at the front of the frame, which the caller fills with the header
 * afterwards.
 */
#include "desktop/audio/sound_opus.h"

#include <opus.h>

#include <algorithm>
#include <cstring>

#include "desktop/audio/sound_input.h"

namespace hv::audio {

Result<SoundEncoder, std::string> sound_opus_encoder_new(int32_t bitrate, int complexity) {
  int error = 0;
  SoundEncoder enc(opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &error));
  if (error != OPUS_OK || !enc) return std::string("opus encoder");
  OpusEncoder* e = enc.get();
  // One refused setting fails the whole creation. With DTX off, silence is encoded as well. A
  // bitrate of 64000 is raised to 128000.
  const bool set = opus_encoder_ctl(e, OPUS_SET_SIGNAL(OPUS_SIGNAL_MUSIC)) == OPUS_OK &&
                   opus_encoder_ctl(e, OPUS_SET_COMPLEXITY(std::clamp(complexity, 0, 10))) == OPUS_OK &&
                   opus_encoder_ctl(e, OPUS_SET_VBR(1)) == OPUS_OK &&
                   opus_encoder_ctl(e, OPUS_SET_VBR_CONSTRAINT(1)) == OPUS_OK &&
                   opus_encoder_ctl(e, OPUS_SET_INBAND_FEC(0)) == OPUS_OK &&
                   opus_encoder_ctl(e, OPUS_SET_PACKET_LOSS_PERC(0)) == OPUS_OK &&
                   opus_encoder_ctl(e, OPUS_SET_DTX(0)) == OPUS_OK &&
                   opus_encoder_ctl(e, OPUS_SET_BANDWIDTH(OPUS_BANDWIDTH_FULLBAND)) == OPUS_OK &&
                   opus_encoder_ctl(e, OPUS_SET_BITRATE(std::clamp<int32_t>(bitrate, 128000, 510000))) == OPUS_OK;
  if (!set) return std::string("opus encoder");
  return enc;
}

bool sound_opus_encode(SoundEncoder& encoder, std::span<const float> block, std::vector<uint8_t>& frame) noexcept {
  if (block.size() != kSoundBlock) return false;
  // The previous call shrank the frame to its packet, so it must grow back before encoding.
  frame.resize(kSoundFrameBufferLen);
  std::memset(frame.data(), 0, kSoundFrameHeadLen);
  // Opus counts samples per channel, hence half the block's values.
  const opus_int32 n = opus_encode_float(encoder.get(), block.data(), static_cast<int>(kSoundBlock / 2),
                                         frame.data() + kSoundFrameHeadLen, static_cast<opus_int32>(kSoundOpusMaxLen));
  // Negative results are Opus error codes.
  if (n <= 0) return false;
  frame.resize(kSoundFrameHeadLen + static_cast<size_t>(n));
  return true;
}

}  // namespace hv::audio
