// The engine link as the translator uses it: requests to the translation
// engine process. The local engine implements it; the link locks inside, so
// the operations may be called from any thread. A false answer means the
// request could not be written (the link has failed). [any]
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace hv::translate {

class TranslateEngine {
 public:
  virtual ~TranslateEngine() = default;
  // Asks the engine to load the recogniser (`asr`) and the translation pair.
  virtual bool ensure_loaded(bool asr, std::optional<std::string> pair) = 0;
  // Asks for the streaming recogniser (or the classic one); answers the flag it set.
  virtual bool use_streaming(bool want) = 0;
  virtual bool stream_begin(uint64_t from, uint32_t chunk_ms, std::string_view lang) = 0;
  virtual bool stream_cut(uint64_t id, uint32_t seq) = 0;
  virtual bool stream_end() = 0;
  // 16-bit samples at 16 kHz.
  virtual bool audio(std::span<const int16_t> samples) = 0;
  // Recognition of the samples [from, to) counted since the link started.
  virtual bool asr(uint64_t id, uint64_t from, uint64_t to) = 0;
  virtual bool mt(uint64_t id, std::string_view pair, std::string_view text, uint32_t n) = 0;
};

}  // namespace hv::translate
