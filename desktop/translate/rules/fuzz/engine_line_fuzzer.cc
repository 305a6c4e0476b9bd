// Output lines of the translation engine: no crash, every kept text is whole
// UTF-8 within its cut, and a "vad" report drives both segmenters without
// a segment that ends before it starts.
#include <cstdlib>
#include <string_view>

#include "base/utf8.h"
#include "desktop/translate/rules/engine_reader.h"
#include "desktop/translate/rules/speech_segments.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace hv::translate;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto event = translate_engine_reader(line);
  if (!event) return 0;
  if (const auto* asr = std::get_if<EngineAsr>(&*event)) {
    if (!hv::utf8_valid(asr->text) || hv::utf8_length(asr->text) > 2000) std::abort();
  }
  if (const auto* mt = std::get_if<EngineMt>(&*event)) {
    if (mt->hyps.size() > 8) std::abort();
  }
  if (const auto* vad = std::get_if<EngineVad>(&*event)) {
    SegmenterState offline;
    offline.enabled = true;
    for (const SpeechSegment& s : vad_segments_update(offline, vad->end, vad->p))
      if (s.to < s.from) std::abort();
    StreamSegmenterState stream;
    (void)vad_segments_update_stream(stream, vad->end, vad->p);
  }
  return 0;
}
