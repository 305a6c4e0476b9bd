// The speech recognisers that the engine dispatches "asr" and stream commands
// to. They are made by their own loaders; until those are built, loading one
// fails with a model error and the commands answer "not_loaded".
#pragma once

#include <memory>
#include <span>
#include <string>

#include "voice-translate/src/onnx.h"

namespace hv::vt {

class OfflineAsr {
 public:
  virtual ~OfflineAsr() = default;
  // The text of 16 kHz samples. Throws ModelError. [worker]
  virtual std::string recognize(std::span<const float> samples) = 0;
};

class StreamingAsr {
 public:
  virtual ~StreamingAsr() = default;
};

// Loaders of the pack folders; throw ModelError.
std::unique_ptr<OfflineAsr> offline_asr_load(const Runtime& rt, const std::string& folder, int threads);
std::unique_ptr<StreamingAsr> streaming_asr_load(const Runtime& rt, const std::string& folder, int threads);

}  // namespace hv::vt
