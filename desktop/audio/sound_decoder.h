// The decoders of received sound streams, one per CodecId, behind one
// interface. Each decodes one codec frame of a SoundFrame into 1920 floats
// (960 stereo frames interleaved, full scale +-1.0) and may conceal a lost
// frame. A decoder belongs to the one reader that made it and is used from
// one thread at a time; after its first frame it never allocates.
#pragma once

#include <memory>
#include <optional>
#include <span>

#include "base/bytes.h"
#include "desktop/audio/sound_frame.h"

struct OpusDecoder;

namespace hv::audio {

class SoundDecoder {
 public:
  virtual ~SoundDecoder() = default;
  // Decodes one codec frame into the first 1920 values of `out`; false (out
  // undefined) when the frame does not decode or `out` is shorter.
  virtual bool decode(ByteSpan codec_frame, std::span<float> out) noexcept = 0;
  // Fills `out` in place of a lost frame, from the next frame when given
  // (in-band error correction); false when this codec cannot.
  virtual bool conceal(std::optional<ByteSpan> next, std::span<float> out) noexcept = 0;
  // Forgets the stream state.
  virtual void reset() noexcept = 0;
};

// Signed 24-bit little-endian sample pairs, exactly 5760 bytes.
class PcmSoundDecoder final : public SoundDecoder {
 public:
  bool decode(ByteSpan codec_frame, std::span<float> out) noexcept override;
  bool conceal(std::optional<ByteSpan>, std::span<float>) noexcept override { return false; }
  void reset() noexcept override {}
};

// One FLAC frame without a stream header: block size 960, one or two
// channels (a mono frame plays on both), the sample size stated in the frame
// header (a frame that refers it to the stream header is refused).
class FlacSoundDecoder final : public SoundDecoder {
 public:
  FlacSoundDecoder();
  ~FlacSoundDecoder() override;
  bool decode(ByteSpan codec_frame, std::span<float> out) noexcept override;
  bool conceal(std::optional<ByteSpan>, std::span<float>) noexcept override { return false; }
  void reset() noexcept override {}

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// One 20 ms stereo Opus packet at 48 kHz; conceals with in-band error
// correction from the next packet, else with packet-loss concealment. A
// decoder that could not be made decodes nothing.
class OpusSoundDecoder final : public SoundDecoder {
 public:
  OpusSoundDecoder();
  ~OpusSoundDecoder() override;
  bool decode(ByteSpan codec_frame, std::span<float> out) noexcept override;
  bool conceal(std::optional<ByteSpan> next, std::span<float> out) noexcept override;
  void reset() noexcept override;

 private:
  OpusDecoder* decoder_ = nullptr;
};

std::unique_ptr<SoundDecoder> sound_decoder_new(CodecId codec);

// What the Opus decoder does to its output: a value that is not finite
// becomes 0, the rest are clamped to -2.0 .. +2.0. [any] No allocation.
void sound_block_clean(std::span<float> block) noexcept;

}  // namespace hv::audio
