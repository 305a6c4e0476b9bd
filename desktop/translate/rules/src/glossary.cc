// Compiling the glossary document, and the small building blocks of its rules.
#include "desktop/translate/rules/glossary.h"

#include <cstdio>
#include <cstdlib>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "desktop/translate/rules/src/base_glossary_data.h"
#include "desktop/translate/rules/src/unicode_text.h"

namespace hv::translate {
namespace {

using Fail = Unexpected<std::string>;

// A term without `to` has nothing to check and passes.
Result<bool, std::string> check_term_replacement(const RawTerm& t) {
  if (!t.to) return true;
  return check_replacement(*t.to);
}

// Compiles the three patterns and checks the replacement before building anything, so the first
// bad part gives the error and no half-made term escapes.
Result<GlossaryTerm, std::string> compile_term(const RawTerm& raw) {
  auto pattern = compile_ci(raw.rx);
  if (!pattern) return Fail(pattern.error());
  auto after = compile_context(raw.after);
  if (!after) return Fail(after.error());
  auto not_after = compile_context(raw.not_after);
  if (!not_after) return Fail(not_after.error());
  if (auto ok = check_term_replacement(raw); !ok) return Fail(ok.error());
  std::string lemma = raw.lemma.value_or("");
  // Must be worked out before `lemma` is moved into the term below.
  std::string key = term_key(lemma);
  return GlossaryTerm{
      .lemma = std::move(lemma),
      .gender = raw.gender.value_or("masc"),
      .key = std::move(key),
      .to = raw.to,
      .pattern = std::move(*pattern),
      .forms = raw.forms.value_or(FormMap{}),
      .wrong = raw.wrong ? wrong_map_normalise(*raw.wrong) : WrongMap{},
      .after = std::move(*after),
      .not_after = std::move(*not_after),
  };
}

}  // namespace

// Words have to pass through here on both sides of a comparison: the keys of a term's `wrong` map
// and the hypothesis text searched for them.
std::string normalise_word(std::string_view word) {
  std::string out = unicode_lower(word);
  replace_yo(out);
  return out;
}

Result<Pattern, std::string> compile_ci(std::string_view pattern) {
  return Pattern::compile("(?i)" + std::string(pattern));
}

// No pattern gives an empty optional, which context_ok reads as no condition. The group makes "^"
// cover the whole pattern: without it "a|b" would become "^a|b" and leave the second branch
// unanchored.
Result<std::optional<Pattern>, std::string> compile_context(const std::optional<std::string>& pattern) {
  if (!pattern) return std::optional<Pattern>();
  auto p = compile_ci("^(?:" + *pattern + ")");
  if (!p) return Fail(p.error());
  return std::optional<Pattern>(std::move(*p));
}

// The rules keep the order of the pairs, which matters because they are later applied one after
// another. The first bad pattern or replacement ends the work with its error.
Result<std::vector<PatternRule>, std::string> compile_rules(std::span<const RawPair> pairs, bool case_insensitive) {
  std::vector<PatternRule> rules;
  rules.reserve(pairs.size());
  for (const RawPair& pair : pairs) {
    auto p = case_insensitive ? compile_ci(pair.pattern) : Pattern::compile(pair.pattern);
    if (!p) return Fail(p.error());
    if (auto ok = check_replacement(pair.replacement); !ok) return Fail(ok.error());
    rules.push_back({std::move(*p), pair.replacement});
  }
  return rules;
}

// Words that become equal once normalised share one entry, and the one visited later replaces the
// tags of the earlier.
WrongMap wrong_map_normalise(const WrongMap& wrong) {
  WrongMap out;
  out.reserve(wrong.size());
  for (const auto& [word, tags] : wrong) out[normalise_word(word)] = tags;
  return out;
}

// Takes the first four characters of the last word as a rough stem, so that inflected forms still
// contain it: "новый сервер" gives "серв", which is found in "сервера" and "серверу". A blank
// lemma gives an empty key.
std::string term_key(std::string_view lemma) {
  const auto words = split_unicode_space(lemma);
  if (words.empty()) return {};
  return unicode_lower(utf8_truncate_chars(words.back(), 4));
}

bool context_ok(const GlossaryTerm& term, std::string_view text, size_t match_end, Utf8 utf8) {
  // The end is limited to the text's size because `substr` throws past it. The rest starts right
  // after the match, so a space there is part of what `after` and `not_after` see.
  const std::string_view rest = text.substr(std::min(match_end, text.size()));
  if (term.after && !term.after->matches_at_start(rest, utf8)) return false;
  if (term.not_after && term.not_after->matches_at_start(rest, utf8)) return false;
  return true;
}

// Works in place because each replacement is two bytes for two bytes, so the length does not
// change. It suits words found by cyrillic_word_pattern, made of two-byte letters and ASCII
// hyphens.
void normalise_cyrillic_word(std::string_view word, std::string& out) {
  out.assign(word);
  // "А".."П" (D0 90..D0 9F) become "а".."п" (D0 B0..D0 BF), "Р".."Я" (D0 A0..D0 AF) become
  // "р".."я" (D1 80..D1 8F), and "Ё" (D0 81) and "ё" (D1 91) become "е" (D0 B5).
  for (size_t i = 0; i + 1 < out.size(); ++i) {
    auto& lead = reinterpret_cast<unsigned char&>(out[i]);
    auto& tail = reinterpret_cast<unsigned char&>(out[i + 1]);
    if (lead == 0xD0 && tail >= 0x90 && tail <= 0x9F) {
      tail += 0x20;
    } else if (lead == 0xD0 && tail >= 0xA0 && tail <= 0xAF) {
      lead = 0xD1;
      tail -= 0x20;
    } else if ((lead == 0xD0 && tail == 0x81) || (lead == 0xD1 && tail == 0x91)) {
      lead = 0xD0;
      tail = 0xB5;
    } else if (lead < 0x80) {
      // An ASCII byte stands alone, so the loop moves on by one here and by two after a letter.
      // Stepping wrongly would pair the tail of one letter with the lead of the next.
      continue;  // the hyphen
    }
    ++i;
  }
}

// "Ё" and "ё" are listed apart because they lie outside the ranges А-Я and а-я. A hyphen joins
// letters but cannot begin or end a match, so "кто-то" is one word.
const Pattern& cyrillic_word_pattern() {
  static const LazyPattern kPattern("[А-Яа-яЁё]+(?:-[А-Яа-яЁё]+)*");
  return kPattern.get();
}

Result<Glossary, std::string> glossary_from_json(std::string_view json) {
  auto raw = glossary_raw_deserialize(json);
  if (!raw) return Fail(raw.error());
  Glossary g;
  g.terms.reserve(raw->en_ru.terms.size());
  for (const RawTerm& t : raw->en_ru.terms) {
    auto term = compile_term(t);
    if (!term) return Fail(term.error());
    g.terms.push_back(std::move(*term));
  }
  // Holds references into `raw` and `g`: writing to `out` fills the glossary directly, and the
  // table must not outlive either of them.
  struct List {
    const std::vector<RawPair>& pairs;
    bool case_insensitive;
    std::vector<PatternRule>& out;
  };
  // The Russian slang list alone is compiled with case kept; a change of flag here changes what
  // the rules match.
  const List lists[] = {
      {raw->en_ru.slang, true, g.en_ru_slang},   {raw->en_ru.omitted, true, g.en_ru_omitted},
      {raw->ru_en.asr_fix, true, g.ru_en_asr_fix}, {raw->ru_en.slang, false, g.ru_en_slang},
      {raw->ru_en.terms, true, g.ru_en_terms},
  };
  for (const List& l : lists) {
    auto rules = compile_rules(l.pairs, l.case_insensitive);
    if (!rules) return Fail(rules.error());
    l.out = std::move(*rules);
  }
  g.version = raw->version;
  return g;
}

// Built on the first call; the language makes the initialisation of a local static run once even
// with several threads. Bad built-in data ends the process, so callers get a usable reference and
// have no error to handle.
const Glossary& base_glossary() {
  static const Glossary* const kGlossary = [] {
    auto g = glossary_from_json(base_glossary_json());
    if (!g) {
      std::fprintf(stderr, "built-in glossary: %s\n", g.error().c_str());
      std::abort();
    }
    return new Glossary(std::move(*g));  // lives until the process ends
  }();
  return *kGlossary;
}

}  // namespace hv::translate
