// The speech recognisers that the engine dispatches "asr" and stream commands
// to, made by their loaders from a checked pack folder. Failures inside a
// model are raised as ModelError with its text.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "voice-translate/src/onnx.h"

namespace hv::vt {

// Offline token-and-duration transducer over one finished stretch of speech.
class OfflineAsr {
 public:
  virtual ~OfflineAsr() = default;
  // The text of 16 kHz samples; empty below 1,600 samples. Throws ModelError. [worker]
  virtual std::string recognize(std::span<const float> samples) = 0;
};

// Cache-aware streaming transducer with its running transcript. Used by one
// thread at a time, under the engine's streaming-recogniser lock. Every
// method may throw ModelError. [worker]
class StreamingAsr {
 public:
  struct ChunkRun {
    int num_chunks = 0;
    double ms = 0;  // total processing time of those chunks
  };
  struct Final {
    std::string text;
    double ms = 0;
  };

  virtual ~StreamingAsr() = default;
  // "en" and "ru" give their prompts; any other text the automatic one.
  virtual int64_t prompt_for_lang(std::string_view lang) const = 0;
  // Starts a new stream: chunk length (80, 160, 320, 560 or 1120 ms; others
  // act as 320), prompt, empty buffers, transcript and caches.
  virtual void stream_reset(int chunk_ms, int64_t prompt) = 0;
  // Appends 16 kHz samples (pre-emphasised across calls).
  virtual void push_audio(std::span<const float> samples) = 0;
  // Encodes and decodes every complete chunk.
  virtual ChunkRun process_chunks() = 0;
  // The current utterance's text.
  virtual std::string current_text() const = 0;
  // Ends the utterance at a cut, also decoding the audio short of a chunk on
  // a copy of the encoder state; the running stream is unchanged.
  virtual Final finish_segment() = 0;
  virtual int chunk_ms() const = 0;
  // The language of the latest language tag; empty until one is seen.
  virtual const std::string& lang() const = 0;
};

// Loaders of the pack folders; throw ModelError.
std::unique_ptr<OfflineAsr> offline_asr_load(const Runtime& rt, const std::string& folder, int threads);
// The streaming recogniser times its chunks on `clock`, which must outlive it.
std::unique_ptr<StreamingAsr> streaming_asr_load(const Runtime& rt, const std::string& folder, int threads,
                                                 const Clock& clock = SystemClock::instance());

}  // namespace hv::vt
