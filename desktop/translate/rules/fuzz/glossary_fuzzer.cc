// Glossary documents: no crash, and a document that loads serves every operation.
#include <string>
#include <string_view>
#include <vector>

#include "desktop/translate/rules/glossary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace hv::translate;
  auto g = glossary_from_json(std::string_view(reinterpret_cast<const char*>(data), size));
  // A refused document is a normal outcome and ends the run here, before any operation sees a
  // glossary.
  if (!g) return 0;
  // Both lines are fixed, so only the glossary varies between inputs: patterns and replacements
  // from the document run over constant English and Russian text.
  const std::string english = "the kick and the snare drop, bounce the tune";
  const std::string russian = "Пинок и ловушка звучали громко, ещё дуб";
  (void)glossary_prepare_english(*g, english);
  (void)glossary_prepare_russian(*g, russian);
  (void)glossary_repair_english(*g, russian, "the kik");
  (void)glossary_choose_and_repair(*g, english, std::vector<std::string>{russian, "бочка"});
  (void)glossary_omitted_count(*g, english, russian);
  (void)glossary_omitted_rewrite(*g, english);
  return 0;
}
