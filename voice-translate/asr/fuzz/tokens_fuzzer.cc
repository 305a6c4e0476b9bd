// Token lists and their text: any bytes parse, and any ids detokenise without
// reading outside the list.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "voice-translate/asr/stream_transcript.h"
#include "voice-translate/asr/token_list.h"

// Uses the same bytes twice, as the text of a token list and as ids into the table parsed from it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  hv::vt::TokenTable table;
  table.texts = hv::vt::parse_token_list(bytes);
  table.blank = static_cast<int32_t>(table.texts.size()) - 1;
  table.boundary_ids = hv::vt::boundary_token_ids(table.texts);
  std::vector<int32_t> ids;
  // Ids run from -2 to 253, so negative ids and ids past a short table both occur.
  for (size_t i = 0; i < size && i < 64; ++i) ids.push_back(static_cast<int32_t>(data[i]) - 2);
  (void)hv::vt::stream_detokenize(ids, table);
  hv::vt::StreamTranscript transcript(table);
  for (int32_t id : ids) transcript.accept(id);
  (void)transcript.cut(ids);
  // Repeats the ids after the cut, so the skipping of echoed ids runs too.
  for (int32_t id : ids) transcript.accept(id);
  return 0;
}
