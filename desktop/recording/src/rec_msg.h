// The messages that the media taps send to the recording writer thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "desktop/recording/src/sample_pool.h"

namespace hv::recording {

struct RecMsg {
  enum class Kind : uint8_t { kPlayback = 0, kMic = 1, kPicture = 2, kCamera = 3, kStop = 4 };

  Kind kind = Kind::kStop;
  // kPlayback: the room sound as stereo pairs (2n values), then the n voice
  // values; kMic: the microphone samples. All at the recording's rate.
  SampleBlock samples;
  size_t stereo_len = 0;
  // kPicture
  uint8_t key = 0;
  bool after_gap = false;  // a picture before this one was dropped on its way
  uint16_t width = 0;
  uint16_t height = 0;
  Clock::TimePoint time{};
  // kPicture and kCamera: one H.264 access unit.
  Bytes data;
  uint32_t peer = 0;  // kCamera

  std::span<const float> stereo() const { return samples.span().first(stereo_len); }
  std::span<const float> voices() const { return samples.span().subspan(stereo_len); }

  // Messages with samples of their own, for control code and tests.
  static RecMsg playback(std::span<const float> stereo, std::span<const float> voices);
  static RecMsg mic(std::span<const float> samples);
  static RecMsg picture(ByteSpan data, uint8_t key, uint16_t width, uint16_t height, Clock::TimePoint time);
  static RecMsg camera(uint32_t peer, ByteSpan data);
  static RecMsg stop() { return RecMsg{}; }
};

}  // namespace hv::recording
