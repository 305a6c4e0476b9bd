// The glossary's operations on English and Russian caption lines.
#include <algorithm>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "desktop/translate/rules/glossary.h"
#include "desktop/translate/rules/src/unicode_text.h"

namespace hv::translate {
namespace {

// Replacements keep a valid text valid, so one check serves every rule.
std::string apply_rules(std::span<const PatternRule> rules, std::string text) {
  const Utf8 utf8 = utf8_state(text);
  // Each rule works on the output of the one before, so the order of the list decides the result.
  for (const PatternRule& r : rules) text = r.expression.replace_all(text, r.replacement, utf8);
  return text;
}

// Every match of the term's pattern that passes its context test.
std::vector<MatchSpan> term_matches(const GlossaryTerm& t, std::string_view text, Utf8 utf8) {
  std::vector<MatchSpan> out = t.pattern.find_all(text, utf8);
  // The context is tested against the full text, since it looks at what follows the match.
  std::erase_if(out, [&](const MatchSpan& m) { return !context_ok(t, text, m.end, utf8); });
  return out;
}

// The same test as term_matches, but it stops at the first match that passes and keeps no list.
bool term_applies(const GlossaryTerm& t, std::string_view text, Utf8 utf8) {
  for (const MatchSpan& m : t.pattern.find_all(text, utf8))
    if (context_ok(t, text, m.end, utf8)) return true;
  return false;
}

// Bytes of multi-byte UTF-8 characters lie outside these ranges, so a Cyrillic letter ends a run.
bool is_ascii_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// The Latin words of a prepared Russian source: runs of ASCII letters, digits
// and "-" of at least 4 characters, lower-cased, in order, repeats kept.
std::vector<std::string> latin_vocabulary(std::string_view text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    if (!is_ascii_word_char(text[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < text.size() && is_ascii_word_char(text[j])) ++j;
    // Every byte of a run is one character, so the byte count is the length: "git" is dropped and
    // "docker" kept. The hyphen counts as well, so "wi-fi" has five.
    if (j - i >= 4) out.push_back(unicode_lower(text.substr(i, j - i)));
    i = j;
  }
  return out;
}

bool is_core_char(char32_t cp) { return cp == '-' || is_alphabetic(cp) || is_numeric(cp); }

// A word within edit distance 2 differs in length by at most 2 characters.
bool may_be_misspelling_of(std::string_view core, size_t core_length, std::string_view word) {
  const size_t word_length = utf8_length(word);
  const size_t gap = word_length > core_length ? word_length - core_length : core_length - word_length;
  // Each edit changes the length by one at most, so a larger gap rules the word out without the
  // costly comparison.
  if (gap > 2) return false;
  const size_t d = edit_distance(word, core);
  // The half is rounded down and must stay above the distance: words of 4 or 5 characters allow
  // one edit, and from 6 on two are allowed. This keeps short words from being swapped for
  // unrelated ones.
  return d <= 2 && d < word_length / 2;
}

// One piece of the translation with its core corrected towards the first of
// `candidates` it may be a misspelling of, unless the core is a word of the
// vocabulary already.
void repair_piece(std::string_view piece, const std::vector<std::string>& vocabulary,
                  const std::vector<std::string_view>& candidates, std::string& out) {
  size_t core_begin = std::string_view::npos, core_end = 0;
  // The core runs from the first to the last core character, so punctuation around it is set aside
  // while punctuation inside it stays.
  for_each_char(piece, [&](char32_t cp, size_t b, size_t e) {
    if (!is_core_char(cp)) return;
    if (core_begin == std::string_view::npos) core_begin = b;
    core_end = e;
  });
  // The limit is in bytes, so "to" is left alone, as is a core of one Cyrillic letter. A piece
  // with no core at all is also copied through.
  if (core_begin == std::string_view::npos || core_end - core_begin <= 2) {
    out += piece;
    return;
  }
  const std::string core = unicode_lower(piece.substr(core_begin, core_end - core_begin));
  if (std::find(vocabulary.begin(), vocabulary.end(), core) != vocabulary.end()) {
    out += piece;
    return;
  }
  const size_t core_length = utf8_length(core);
  // The first candidate that fits wins, even if a later one is closer. With "docker" as candidate
  // the piece "Dokcer, " has the core "dokcer" at distance 2, which is below 3, and becomes
  // "docker, ". The word goes in lower-cased, as the vocabulary holds it.
  for (std::string_view v : candidates) {
    if (may_be_misspelling_of(core, core_length, v)) {
      out += piece.substr(0, core_begin);
      out += v;
      out += piece.substr(core_end);
      return;
    }
  }
  out += piece;
}

}  // namespace

// Counts the insertions, deletions and substitutions of whole characters, not bytes, that turn one
// text into the other, so "кот" and "кит" are 1 apart. One row of the usual table is kept and
// overwritten for each character of `a`.
size_t edit_distance(std::string_view a, std::string_view b) {
  std::u32string bs;
  for_each_char(b, [&](char32_t cp, size_t, size_t) { bs.push_back(cp); });
  std::vector<size_t> row(bs.size() + 1);
  for (size_t j = 0; j <= bs.size(); ++j) row[j] = j;
  size_t i = 0;
  for_each_char(a, [&](char32_t ca, size_t, size_t) {
    ++i;
    // Holds the value from the previous row one column to the left, which the overwriting would
    // otherwise lose.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= bs.size(); ++j) {
      const size_t above = row[j];
      // The three choices are to drop a character of `a`, to add one of `b`, or to move along the
      // diagonal, which is free when the characters are equal.
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (ca == bs[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  });
  return row[bs.size()];
}

size_t hypothesis_hits(std::string_view hypothesis, std::span<const GlossaryTerm* const> active) {
  if (active.empty()) return 0;
  // Normalising keeps Russian words Russian and changes no other character
  // into one, so the words of the normalised text are the normalised words.
  const std::string normalised = normalise_word(hypothesis);
  // These views point into `normalised`, which must not change while they are in use.
  std::vector<std::string_view> words;
  for (const MatchSpan& m : cyrillic_word_pattern().find_all(normalised, utf8_state(normalised))) {
    words.push_back(std::string_view(normalised).substr(m.begin, m.end - m.begin));
  }
  size_t hits = 0;
  for (const GlossaryTerm* t : active) {
    // A term counts once at most, either by its key anywhere in the text or by a whole word listed
    // in `wrong`. A known wrong form counts too, since it also shows that the term was translated.
    bool scores = contains_text(normalised, t->key);
    for (size_t i = 0; !scores && i < words.size(); ++i) scores = t->wrong.find(words[i]) != t->wrong.end();
    if (scores) ++hits;
  }
  return hits;
}

size_t best_hypothesis(std::span<const std::string> hypotheses, std::span<const GlossaryTerm* const> active) {
  size_t best = 0, best_hits = 0;
  for (size_t i = 0; i < hypotheses.size(); ++i) {
    const size_t hits = hypothesis_hits(hypotheses[i], active);
    // A later hypothesis must score strictly higher, so a tie keeps the earlier one: scores 1, 2,
    // 2 give index 1. An empty list gives 0, so a caller must check for that before indexing.
    if (i == 0 || hits > best_hits) {
      best = i;
      best_hits = hits;
    }
  }
  return best;
}

// Repeats are kept: for the caption language "en" and members {en, ru} and {ru, de} the result is
// ru, ru. Languages other than these two are left out.
std::vector<std::string> other_languages(std::string_view caption_lang,
                                         std::span<const std::vector<std::string>> member_langs) {
  std::vector<std::string> out;
  for (const auto& langs : member_langs)
    for (const std::string& l : langs)
      if ((l == "en" || l == "ru") && l != caption_lang) out.push_back(l);
  return out;
}

// The pointers lead into `g.terms`, so the glossary must outlive the result and its terms must not
// be moved meanwhile.
std::vector<const GlossaryTerm*> glossary_matched_terms(const Glossary& g, std::string_view english) {
  std::vector<const GlossaryTerm*> out;
  const Utf8 utf8 = utf8_state(english);
  for (const GlossaryTerm& t : g.terms)
    if (t.is_lemma_term() && term_applies(t, english, utf8)) out.push_back(&t);
  return out;
}

std::string glossary_fix_recognition(const Glossary& g, std::string_view russian) {
  return apply_rules(g.ru_en_asr_fix, std::string(russian));
}

std::string glossary_prepare_english(const Glossary& g, std::string_view english) {
  // Slang goes first, so the terms are matched against text with the slang already replaced.
  std::string text = apply_rules(g.en_ru_slang, std::string(english));
  const Utf8 utf8 = utf8_state(text);
  for (const GlossaryTerm& t : g.terms) {
    if (!t.to) continue;
    const std::vector<MatchSpan> matches = term_matches(t, text, utf8);
    // Replacing from the last match to the first keeps the spans still to come valid, as a change
    // of length moves just the text after it.
    for (auto m = matches.rbegin(); m != matches.rend(); ++m) {
      // The pattern is run again on the matched slice alone, while the context was already tested
      // on the whole text. Running it on the full text could replace an earlier match.
      const std::string replaced =
          t.pattern.replace_first(text.substr(m->begin, m->end - m->begin), *t.to, utf8);
      text.replace(m->begin, m->end - m->begin, replaced);
    }
  }
  return text;
}

// The three lists run in this order on the same text, so slang rules see corrected recognition and
// term rules see the output of both. Spaces are collapsed last because replacements can leave
// gaps.
std::string glossary_prepare_russian(const Glossary& g, std::string_view russian) {
  std::string text = apply_rules(g.ru_en_asr_fix, std::string(russian));
  text = apply_rules(g.ru_en_slang, std::move(text));
  text = apply_rules(g.ru_en_terms, std::move(text));
  return collapse_space(text);
}

std::string glossary_repair_english(const Glossary& g, std::string_view russian_source,
                                    std::string_view english_translation) {
  // The source is prepared first so that Latin words put in by the rules also enter the
  // vocabulary. With no such words there is nothing to correct towards, and the translation is
  // returned unchanged.
  const std::vector<std::string> vocabulary = latin_vocabulary(glossary_prepare_russian(g, russian_source));
  if (vocabulary.empty()) return std::string(english_translation);
  // Words the translation holds already are never put in for another.
  const std::string lowered = unicode_lower(english_translation);
  std::vector<std::string_view> candidates;
  for (const std::string& v : vocabulary) {
    // A plain substring search: "port" counts as held when the translation contains "support".
    if (lowered.find(v) != std::string::npos) continue;
    if (std::find(candidates.begin(), candidates.end(), v) == candidates.end()) candidates.push_back(v);
  }
  std::string out;
  out.reserve(english_translation.size());
  size_t start = 0;
  // Each piece includes the space that ends it, so the pieces joined together give back the whole
  // text with its spacing. A run of spaces gives pieces without a core, which are copied through.
  for_each_char(english_translation, [&](char32_t cp, size_t, size_t end) {
    if (!is_unicode_space(cp)) return;
    repair_piece(english_translation.substr(start, end - start), vocabulary, candidates, out);
    start = end;
  });
  // The last word has no space after it and would be lost without this call.
  if (start < english_translation.size()) repair_piece(english_translation.substr(start), vocabulary, candidates, out);
  return out;
}

// Counts the terms found in the English source whose key does not appear in the Russian
// translation. Wrong forms are not consulted here, unlike in hypothesis_hits.
size_t glossary_omitted_count(const Glossary& g, std::string_view english_source,
                              std::string_view russian_translation) {
  const std::string normalised = normalise_word(russian_translation);
  size_t n = 0;
  for (const GlossaryTerm* t : glossary_matched_terms(g, english_source))
    if (!contains_text(normalised, t->key)) ++n;
  return n;
}

std::optional<std::string> glossary_omitted_rewrite(const Glossary& g, std::string_view english_source) {
  const std::string prepared = glossary_prepare_english(g, english_source);
  std::string rewritten = apply_rules(g.en_ru_omitted, prepared);
  // The comparison is with the prepared text, not the original source, so nullopt means that the
  // omitted rules changed nothing, even if the preparation did.
  if (rewritten == prepared) return std::nullopt;
  return rewritten;
}

}  // namespace hv::translate
