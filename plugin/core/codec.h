// The plug-in's audio codecs: 20 ms blocks of 960 stereo frames at 48 kHz
// (1920 interleaved floats, full scale ±1.0) to and from 24-bit PCM, FLAC
// frames without any stream header, or Opus packets.
//
// [engine] Each encoder and decoder is used by one thread at a time; none
// locks. Failures are the false result, never an exception. An encoder fills
// the caller's `EncodedFrame`, whose buffer keeps its capacity between calls,
// so steady encoding and decoding do not allocate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/sound_frame.h"

namespace hv::plugin {

inline constexpr size_t kBlockFrames = 960;
inline constexpr size_t kBlockSamples = 2 * kBlockFrames;
inline constexpr size_t kPcmFrameLen = 3 * kBlockSamples;  // 5760
inline constexpr size_t kMaxOpusPacketLen = 1500;

inline constexpr int32_t kPcmBitrate = 2304000;
inline constexpr int32_t kFlacBitrate = 1400000;
inline constexpr int32_t kOpusMinBitrate = 128000;
inline constexpr int32_t kOpusMaxBitrate = 510000;
inline constexpr int32_t kOpusDefaultBitrate = 320000;

struct EncodedFrame {
  uint64_t index = 0;  // the block the frame carries, counted from the encoder's creation
  std::vector<uint8_t> bytes;
};

class Encoder {
 public:
  virtual ~Encoder() = default;
  virtual CodecId codec() const = 0;
  // Takes one block of kBlockSamples floats. False on failure; `produced`
  // tells whether `out` now holds a frame to send.
  virtual bool encode(const float* block, EncodedFrame& out, bool& produced) = 0;
  // Hands out what the encoder still holds.
  virtual bool finish(EncodedFrame& out, bool& produced) = 0;
  virtual void setBitrate(int32_t bitsPerSecond) = 0;
  virtual int32_t bitrate() const = 0;
};

class Decoder {
 public:
  virtual ~Decoder() = default;
  virtual CodecId codec() const = 0;
  // Decodes one frame's payload into kBlockSamples floats; false for a
  // malformed payload (the output may then be partly written).
  virtual bool decode(const uint8_t* payload, size_t len, float* out) = 0;
  // Makes a block for a lost frame, from the next frame's payload when given;
  // false when the codec cannot.
  virtual bool recover(float* out, const uint8_t* next, size_t nextLen) = 0;
  virtual void reset() = 0;
};

// PCM, FLAC or Opus (at `bitrate`, clamped; ignored by the others); nothing
// for a value that is no codec.
std::unique_ptr<Encoder> makeEncoder(CodecId codec, int32_t bitrate);
// Nothing for a value that is no codec. A decoder whose library failed to
// start is still returned; its decodes then fail.
std::unique_ptr<Decoder> makeDecoder(CodecId codec);

}  // namespace hv::plugin
