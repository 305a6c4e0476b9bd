// The glossary of live translation: studio, DJ and street vocabulary for the
// English-Russian pair. One read-only `Glossary` per process, built on first
// use from the JSON document embedded in the program (`base_glossary`); the
// reader also serves any other document (`glossary_from_json`). The
// operations rewrite recognised and translated caption lines: English and
// Russian sources before translation, the choice among translation
// hypotheses, Russian term repair with agreeing words re-inflected, English
// term repair and the second try for a term the translation left out.
//
// Every operation is a pure function of its inputs and the glossary: callable
// from any thread, never fails, never changes its inputs, and keeps every
// offset it edits on a character boundary. The glossary owns its compiled
// patterns; term pointers handed out stay valid as long as the glossary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.h"
#include "desktop/translate/rules/src/pattern.h"

namespace hv::translate {

// One analysis of a Russian word: number ("sing", "plur"), case ("nomn",
// "gent", "datv", "accs", "ablt", "loct") and gender ("masc", "femn", "neut").
struct WordTag {
  std::string number;
  std::string grammatical_case;
  std::string gender;
  bool operator==(const WordTag&) const = default;
};

// Hashes text so that maps keyed by std::string can be searched with a std::string_view.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Known wrong renderings of a term: word to the analyses it can stand for.
using WrongMap = std::unordered_map<std::string, std::vector<WordTag>, TextHash, std::equal_to<>>;
// A lemma's forms keyed by number, "/" and case ("sing/gent").
using FormMap = std::map<std::string, std::string>;

// ---- The document as read ----

struct RawPair {
  std::string pattern;
  std::string replacement;
  bool operator==(const RawPair&) const = default;
};

struct RawTerm {
  std::string rx;
  std::optional<std::string> after;
  std::optional<std::string> not_after;
  std::optional<std::string> to;
  std::optional<std::string> lemma;
  std::optional<std::string> gender;
  std::optional<FormMap> forms;
  std::optional<WrongMap> wrong;
  bool operator==(const RawTerm&) const = default;
};

struct RawSide {  // English sources
  std::vector<RawPair> slang;
  std::vector<RawTerm> terms;
  std::vector<RawPair> omitted;
  bool operator==(const RawSide&) const = default;
};

struct RawRuSide {  // Russian sources
  std::vector<RawPair> asr_fix;
  std::vector<RawPair> slang;
  std::vector<RawPair> terms;
  bool operator==(const RawRuSide&) const = default;
};

struct Raw {
  uint32_t version = 0;
  RawSide en_ru;
  RawRuSide ru_en;
  bool operator==(const Raw&) const = default;
};

// Reads a glossary document. Refuses a missing required member (`version`,
// `en_ru`, `ru_en`, a term's `rx`), a record member given twice, a wrong JSON
// kind, a pair or analysis of the wrong length and a `version` outside
// 0..4294967295. Unknown members are skipped; null reads as absent for the
// optional members of a term; inside `forms` and `wrong` a repeated key keeps
// its later value.
Result<Raw, std::string> glossary_raw_deserialize(std::string_view json);

// ---- The compiled glossary ----

struct PatternRule {
  Pattern expression;
  std::string replacement;
};
using GlossaryRule = PatternRule;

struct GlossaryTerm {
  std::string lemma;   // empty when absent
  std::string gender;  // "masc" when absent
  // The first four characters of the lemma's last word, lower-cased: every
  // form of the lemma contains it ("малый барабан" gives "бара").
  std::string key;
  std::optional<std::string> to;
  Pattern pattern;
  FormMap forms;
  WrongMap wrong;  // keys normalised
  std::optional<Pattern> after;
  std::optional<Pattern> not_after;

  bool is_lemma_term() const { return !to && !lemma.empty(); }
};

struct Glossary {
  std::vector<PatternRule> en_ru_slang;
  std::vector<GlossaryTerm> terms;
  std::vector<PatternRule> en_ru_omitted;
  std::vector<PatternRule> ru_en_asr_fix;
  std::vector<PatternRule> ru_en_slang;  // case-sensitive
  std::vector<PatternRule> ru_en_terms;
  uint32_t version = 0;
};

// Reads and compiles a document; the first reading or pattern error ends it.
Result<Glossary, std::string> glossary_from_json(std::string_view json);

// The glossary built from the embedded document on the first call; a build
// that fails stops the program ("built-in glossary: ..."). [any]
const Glossary& base_glossary();

// ---- Building blocks ----

// Full Unicode lower-casing, then every "ё" replaced by "е".
std::string normalise_word(std::string_view word);
// "(?i)" + pattern.
Result<Pattern, std::string> compile_ci(std::string_view pattern);
// Absent stays absent; otherwise "^(?:" + pattern + ")" through compile_ci.
Result<std::optional<Pattern>, std::string> compile_context(const std::optional<std::string>& pattern);
Result<std::vector<PatternRule>, std::string> compile_rules(std::span<const RawPair> pairs, bool case_insensitive);
// The same map keyed by normalise_word; of two keys that normalise alike the later one in
// the map's iteration order stays.
WrongMap wrong_map_normalise(const WrongMap& wrong);
// The first four characters of the last white-space separated word of `lemma`, lower-cased.
std::string term_key(std::string_view lemma);

// The `after` / `not_after` test of one match of the term's pattern that ends
// at `match_end` (a character boundary of `text`).
bool context_ok(const GlossaryTerm& term, std::string_view text, size_t match_end, Utf8 utf8 = Utf8::kCheck);

// `cyrillic_word_pattern`: "[А-Яа-яЁё]+(?:-[А-Яа-яЁё]+)*", compiled on first use.
const Pattern& cyrillic_word_pattern();
// normalise_word of one match of cyrillic_word_pattern, without the general case mapping.
void normalise_cyrillic_word(std::string_view word, std::string& out);

// Levenshtein distance in Unicode scalar values.
size_t edit_distance(std::string_view a, std::string_view b);

// How many of `active` terms a hypothesis renders: it contains the term's key
// (normalised) or one of its Russian words is a `wrong` key of the term.
size_t hypothesis_hits(std::string_view hypothesis, std::span<const GlossaryTerm* const> active);
// Index of the hypothesis with the most hits, the earliest among equals; 0 for an empty list.
size_t best_hypothesis(std::span<const std::string> hypotheses, std::span<const GlossaryTerm* const> active);

// The languages, "en" or "ru", of the members' lists that differ from the
// caption's, in list order with repeats.
std::vector<std::string> other_languages(std::string_view caption_lang,
                                         std::span<const std::vector<std::string>> member_langs);

// ---- Operations on caption lines ----

// The lemma terms whose pattern matches the English source with the context test passed,
// in glossary order.
std::vector<const GlossaryTerm*> glossary_matched_terms(const Glossary& g, std::string_view english);
// Russian recognition fixes (ru_en asr_fix, in order).
std::string glossary_fix_recognition(const Glossary& g, std::string_view russian);
// English source for the engine: slang rules, then the rewrite terms.
std::string glossary_prepare_english(const Glossary& g, std::string_view english);
// Russian source for the engine: recognition fixes, slang, terms, white space collapsed.
std::string glossary_prepare_russian(const Glossary& g, std::string_view russian);
// Misspelt English studio words of a translation from Russian corrected
// towards the Latin words of the prepared source.
std::string glossary_repair_english(const Glossary& g, std::string_view russian_source,
                                    std::string_view english_translation);
// How many matched lemma terms the Russian translation lacks (key not contained).
size_t glossary_omitted_count(const Glossary& g, std::string_view english_source, std::string_view russian_translation);
// The prepared source with the `omitted` rewrites applied, or none when they change nothing.
std::optional<std::string> glossary_omitted_rewrite(const Glossary& g, std::string_view english_source);

// Picks the best candidate translation of an English line and repairs it;
// empty text for no candidates.
std::string glossary_choose_and_repair(const Glossary& g, std::string_view english_source,
                                       std::span<const std::string> candidates);
// For each matched lemma term the translation lacks: its first known wrong
// word replaced by the lemma's form in that word's number and case, and up to
// two adjectives before it and three predicate words after it made to agree
// with the lemma's gender.
std::string glossary_repair_russian(const Glossary& g, std::string_view english_source, std::string_view russian);

}  // namespace hv::translate
