// The text rules on arbitrary text: no crash, and valid UTF-8 in gives valid UTF-8 out.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "desktop/translate/rules/agree.h"
#include "desktop/translate/rules/caption_text.h"
#include "desktop/translate/rules/glossary.h"
#include "desktop/translate/rules/numbers.h"
#include "desktop/translate/rules/speech_phrases.h"
#include "desktop/translate/rules/text_filters.h"
#include "desktop/translate/rules/src/word_forms.h"

namespace {

// Aborts only when valid input gave broken output. For invalid input the result is not judged, but
// the call that made it still has to return.
void check(bool valid_input, std::string_view out) {
  if (valid_input && !hv::utf8_valid(out)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace hv::translate;
  if (size > 4096) return 0;  // caption lines are short; the edit distance is quadratic
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Two texts: before and after the first line feed.
  const size_t cut = input.find('\n');
  // Without a line feed `cut` is npos, so `a` is the whole input and `b` is empty. "ab\ncd" gives
  // "ab" and "cd"; later line feeds stay in `b`.
  const std::string_view a = input.substr(0, cut);
  const std::string_view b = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
  // One flag covers both halves: a line feed is a single byte that never occurs inside a
  // multi-byte character, so cutting there leaves two valid texts.
  const bool valid = hv::utf8_valid(input);
  const Glossary& g = base_glossary();

  check(valid, glossary_prepare_english(g, a));
  check(valid, glossary_prepare_russian(g, a));
  check(valid, glossary_fix_recognition(g, a));
  check(valid, glossary_repair_english(g, a, b));
  check(valid, glossary_repair_russian(g, a, b));
  check(valid, glossary_choose_and_repair(g, a, std::vector<std::string>{std::string(b), std::string(a)}));
  if (auto r = glossary_omitted_rewrite(g, a)) check(valid, *r);
  (void)glossary_omitted_count(g, a, b);
  check(valid, strip_unsourced_contacts(a, b));
  if (auto r = accept_server_translation(a, "ru", b)) check(valid, *r);
  (void)numbers_agree(a, b);
  (void)cyrillic_share(a);
  (void)edit_distance(a, b);
  check(valid, normalise_word(a));
  check(valid, match_capital(a, b));
  if (auto r = regender(a, "sing", "nomn", "masc", "femn")) check(valid, *r);
  AgreeState state;
  (void)agree_prefix(state, a);
  // Only this second call can return text: the first one met an empty `previous`, so no word
  // agreed and it merely stored the words of `a`.
  if (auto r = agree_prefix(state, b)) check(valid, *r);
  for (const auto& p : speech_phrases(a)) check(valid, p);
  const auto words = caption_words(a);
  for (const auto& w : words) check(valid, w);
  const float overlap = word_overlap(words, caption_words(b));
  // Written as a negated range test so that a NaN, for which both comparisons are false, aborts
  // too.
  if (!(overlap >= 0.0f && overlap <= 1.0f)) std::abort();
  (void)ends_with_sentence_mark(a);
  return 0;
}
