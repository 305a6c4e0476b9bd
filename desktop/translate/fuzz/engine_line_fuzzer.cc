// Output lines of the translation engine: no crash, and every kept text is
// whole UTF-8 within its cut.
#include <cstdlib>
#include <string_view>

#include "base/utf8.h"
#include "desktop/translate/engine_reader.h"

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
  return 0;
}
