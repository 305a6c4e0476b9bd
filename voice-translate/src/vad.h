// Voice-activity model: one speech probability per 512 samples of 16 kHz
// audio, with the recurrent state and the last 64 samples carried from frame
// to frame. Used under the engine's VAD lock only.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "voice-translate/src/onnx.h"

namespace hv::vt {

inline constexpr size_t kVadFrameLen = 512;
inline constexpr size_t kVadContextLen = 64;
inline constexpr size_t kVadStateLen = 2 * 1 * 128;

class Vad {
 public:
  // Creates the session (one intra-op thread) with zero state. Throws ModelError.
  Vad(const Runtime& rt, const std::string& model_path);

  // The speech probability of the next 512 samples. Throws ModelError when the
  // model refuses the inputs; the context has then already moved on.
  float prob(std::span<const float, kVadFrameLen> frame);
  // Zeroes state and context.
  void reset();

 private:
  const Runtime& rt_;
  Session session_;
  std::array<float, kVadStateLen> state_{};
  std::array<float, kVadContextLen> context_{};
};

}  // namespace hv::vt
