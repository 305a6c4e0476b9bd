// Russian term repair: the chosen translation's wrong renderings of the
// English source's terms replaced by the lemma's forms, with agreement.
#include <algorithm>
#include <array>

#include "base/utf8.h"
#include "desktop/translate/rules/glossary.h"
#include "desktop/translate/rules/src/unicode_text.h"
#include "desktop/translate/rules/src/word_forms.h"

namespace hv::translate {
namespace {

// Offsets are bytes into the text as it stood before any edit of the same batch, so repair_matched
// has to apply a batch from the back.
struct Edit {
  size_t begin;
  size_t end;
  std::string replacement;
};

// `text` is a view into the scanned string and dies with it. The edits carry their own strings, so
// they stay usable while repair_matched rewrites that string.
struct Word {
  size_t begin;
  size_t end;
  std::string_view text;
};

std::vector<Word> cyrillic_words(std::string_view text) {
  std::vector<Word> out;
  for (const MatchSpan& m : cyrillic_word_pattern().find_all(text, utf8_state(text)))
    out.push_back({m.begin, m.end, text.substr(m.begin, m.end - m.begin)});
  return out;
}

bool contains_any(std::string_view text, std::u32string_view chars) {
  bool found = false;
  for_each_char(text, [&](char32_t cp, size_t, size_t) { found |= chars.find(cp) != std::u32string_view::npos; });
  return found;
}

template <size_t N>
bool one_of(std::string_view w, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), w) != list.end();
}

// The feminine gender here is just a probe: getting any form back means regender accepted the word
// as a masculine nominative singular, and the form itself is dropped.
bool is_masc_nominative_adjective(std::string_view word) {
  return regender(word, "sing", "nomn", "masc", "femn").has_value();
}

// The context word before word `i`, lower-cased: the nearest earlier word
// past any masculine nominative adjectives, unless punctuation cuts it off.
std::optional<std::string> context_word(std::string_view text, const std::vector<Word>& words, size_t i) {
  constexpr std::u32string_view kCutters = U",;:.!?-–()";
  size_t j = i;
  while (j > 0) {
    const Word& before = words[j - 1];
    // A masculine adjective can look the same in the nominative and the accusative, so it says
    // nothing about the case. In "возьми новый меч" the walk steps over "новый" and returns
    // "возьми", which choose_tag then takes for a verb.
    if (is_masc_nominative_adjective(before.text)) {
      --j;
      continue;
    }
    // `j` has moved along with the skipped adjectives, so this gap is the one directly after
    // `before`, not necessarily the one in front of word `i`.
    if (contains_any(text.substr(before.end, words[j].begin - before.end), kCutters)) return std::nullopt;
    return unicode_lower(before.text);
  }
  return std::nullopt;
}

// A guess from the ending alone; `w` must be lower-cased already. The minimum of three characters
// keeps the conjunction "и" and the pronoun "ей" from counting as verbs, since both are themselves
// listed endings.
bool is_verb_like(std::string_view w) {
  constexpr std::array<std::string_view, 18> kEndings = {"ть", "ти", "те", "ю",  "ем", "ешь", "ет", "ит", "ат",
                                                         "ят", "ут", "ют", "ай", "уй", "ей", "ой",  "ь",  "и"};
  if (utf8_length(w) < 3) return false;
  return std::any_of(kEndings.begin(), kEndings.end(), [&](std::string_view e) { return w.ends_with(e); });
}

const WordTag* first_with_case(const std::vector<WordTag>& tags, std::string_view c) {
  for (const WordTag& t : tags)
    if (t.grammatical_case == c) return &t;
  return nullptr;
}

// Picks the analysis whose case suits the word in front; among equal cases the earlier tag wins.
// `tags` must not be empty, because front() is the fallback, and the result refers into `tags`.
// After "в" the order is locative, accusative, then the first tag.
const WordTag& choose_tag(const std::vector<WordTag>& tags, const std::optional<std::string>& context) {
  constexpr std::array<std::string_view, 2> kPlace = {"в", "на"};
  constexpr std::array<std::string_view, 5> kAbout = {"о", "во", "об", "обо", "при"};
  constexpr std::array<std::string_view, 5> kThrough = {"за", "про", "под", "через", "сквозь"};
  // Without a context word `c` matches none of the lists and `verb` stays false, so the first tag
  // is chosen.
  const std::string c = context.value_or("");
  const bool verb = context && is_verb_like(c);
  const WordTag* tag = nullptr;
  if (one_of(c, kPlace)) {
    tag = first_with_case(tags, "loct");
    if (!tag) tag = first_with_case(tags, "accs");
  } else if (one_of(c, kAbout)) {
    tag = first_with_case(tags, "loct");
    // Of the words in kAbout just "при" is long enough to pass is_verb_like, so it alone gets the
    // accusative as a second choice.
    if (!tag && verb) tag = first_with_case(tags, "accs");
  } else if (one_of(c, kThrough) || verb) {
    tag = first_with_case(tags, "accs");
  }
  return tag ? *tag : tags.front();
}

// A past-tense verb of `tag_gender` re-formed for `lemma_gender`, or none.
std::optional<std::string> regender_past_tense(std::string_view word, std::string_view tag_gender,
                                               std::string_view lemma_gender) {
  // Works on a lower-cased copy with "ё" folded to "е", so the result comes back in that spelling.
  // For masculine to feminine, "появился" loses "ся", gives the stem "появи", and returns as
  // "появилась".
  std::string w = unicode_lower(word);
  if (utf8_length(w) <= 2) return std::nullopt;
  const bool reflexive = w.ends_with("сь") || w.ends_with("ся");
  // "ся" and "сь" are both four bytes long, so one size serves for either.
  if (reflexive) w.resize(w.size() - std::string_view("ся").size());
  replace_yo(w);
  std::string stem;
  if (tag_gender == "femn") {
    if (w.ends_with("ла")) stem = w.substr(0, w.size() - std::string_view("ла").size());
  } else if (tag_gender == "neut") {
    if (w.ends_with("ло")) stem = w.substr(0, w.size() - std::string_view("ло").size());
  } else if (w.ends_with("шел")) {
    stem = w.substr(0, w.size() - std::string_view("шел").size()) + "ш";
  } else if (w.ends_with("л")) {
    stem = w.substr(0, w.size() - std::string_view("л").size());
  }
  const char32_t last = last_char(stem);
  // Also the exit for a word whose ending did not fit `tag_gender`: its stem is empty, last_char
  // gives 0, and 0 is not in the list.
  if (std::u32string_view(U"аеиоуыяэш").find(last) == std::u32string_view::npos) return std::nullopt;
  std::string form;
  if (lemma_gender == "femn") {
    form = stem + "ла";
  } else if (lemma_gender == "neut") {
    form = stem + "ло";
  } else {
    form = stem + (last == U'ш' ? "ел" : "л");
  }
  // The particle is "ся" after the consonant that closes the masculine form and "сь" after the
  // vowel that closes the other two.
  if (reflexive) form += lemma_gender == "masc" ? "ся" : "сь";
  return form;
}

// A short-form adjective or participle of `tag_gender` re-formed for `lemma_gender`, or none.
std::optional<std::string> regender_short_form(std::string_view word, std::string_view tag_gender,
                                               std::string_view lemma_gender) {
  const std::string w = unicode_lower(word);
  std::string_view stem = w;
  // A masculine short form has no ending, so there the whole word is the stem. "открыта" is cut to
  // "открыт" and becomes "открыто" for a neuter lemma.
  if (tag_gender == "femn" || tag_gender == "neut") {
    const std::string_view ending = tag_gender == "femn" ? "а" : "о";
    if (!stem.ends_with(ending)) return std::nullopt;
    stem.remove_suffix(ending.size());
  }
  // Measured after the ending is gone: "она" leaves "он" and is refused.
  if (utf8_length(stem) <= 2) return std::nullopt;
  if (std::u32string_view(U"швртдз").find(last_char(stem)) == std::u32string_view::npos) return std::nullopt;
  if (lemma_gender == "femn") return std::string(stem) + "а";
  if (lemma_gender == "neut") return std::string(stem) + "о";
  return std::string(stem);
}

// The regendered verbs and short forms arrive in lower case, so the old word goes to match_capital
// along with the new form.
void add_edit(std::vector<Edit>& edits, const Word& w, std::string_view form) {
  edits.push_back({w.begin, w.end, match_capital(w.text, form)});
}

// The words after a replaced nominative made to agree: past-tense verbs, then
// one short form or adjective.
void agree_following(const std::vector<Word>& words, size_t i, const WordTag& tag, std::string_view gender,
                     std::vector<Edit>& edits) {
  bool verb_changed = false;
  // Looks at no more than three words; a word that fits nothing still uses up one of them. With a
  // masculine tag and a feminine lemma, "был готов" becomes "была готова": the verb lets the loop
  // go on, the short form ends it.
  for (size_t k = i + 1; k < words.size() && k <= i + 3; ++k) {
    const Word& w = words[k];
    if (auto form = regender_past_tense(w.text, tag.gender, gender)) {
      add_edit(edits, w, *form);
      verb_changed = true;
      continue;
    }
    if (verb_changed) {
      if (auto form = regender_short_form(w.text, tag.gender, gender)) {
        add_edit(edits, w, *form);
        return;
      }
    }
    // After a changed verb the adjective may be a predicate in the instrumental, as in "был
    // старым", so that case is tried before the nominative.
    auto form = regender(w.text, "sing", verb_changed ? "ablt" : "nomn", tag.gender, gender);
    if (!form) form = regender(w.text, "sing", "nomn", tag.gender, gender);
    if (form) {
      add_edit(edits, w, *form);
      return;
    }
  }
}

// The edits that repair the first wrong rendering of `t` that has a form, or none.
std::vector<Edit> repair_term(const GlossaryTerm& t, std::string_view text) {
  const std::vector<Word> words = cyrillic_words(text);
  std::string key;
  for (size_t i = 0; i < words.size(); ++i) {
    normalise_cyrillic_word(words[i].text, key);
    const auto entry = t.wrong.find(key);
    if (entry == t.wrong.end() || entry->second.empty()) continue;  // an entry without analyses is no rendering
    const WordTag& tag = choose_tag(entry->second, context_word(text, words, i));
    const auto form = t.forms.find(tag.number + "/" + tag.grammatical_case);
    // The lemma has no form for this number and case, so the search moves on to the next wrong
    // rendering in the text.
    if (form == t.forms.end()) continue;
    std::vector<Edit> edits;
    add_edit(edits, words[i], form->second);
    // Russian adjectives and past-tense verbs show gender in the singular alone, so a plural
    // rendering needs no agreement.
    if (tag.number == "sing" && tag.gender != t.gender) {
      // Up to two words in front are adapted, nearest first. The first one that regender refuses
      // ends the run, so an adjective beyond it stays as it is. `back <= i` keeps the index from
      // wrapping below zero.
      for (size_t back = 1; back <= 2 && back <= i; ++back) {
        const Word& w = words[i - back];
        auto value = regender(w.text, tag.number, tag.grammatical_case, tag.gender, t.gender);
        if (!value) break;
        add_edit(edits, w, *value);
      }
      // A past-tense verb agrees with its subject, and the subject stands in the nominative; in
      // other cases the words after the noun are left alone.
      if (tag.grammatical_case == "nomn") agree_following(words, i, tag, t.gender, edits);
    }
    return edits;
  }
  return {};
}

std::string repair_matched(std::span<const GlossaryTerm* const> matched, std::string_view russian) {
  std::string text(russian);
  // Terms are handled in order, and each one searches the text as the earlier repairs left it.
  for (const GlossaryTerm* t : matched) {
    if (unicode_lower(text).find(t->key) != std::string::npos) continue;  // rendered already
    std::vector<Edit> edits = repair_term(*t, text);
    // The edits come as noun, words before, words after. Sorting them by falling offset means a
    // replacement of another length shifts just the part that is already finished, so the
    // remaining offsets stay right.
    std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.begin > b.begin; });
    for (const Edit& e : edits) text.replace(e.begin, e.end - e.begin, e.replacement);
  }
  return text;
}

}  // namespace

std::string glossary_repair_russian(const Glossary& g, std::string_view english_source, std::string_view russian) {
  return repair_matched(glossary_matched_terms(g, english_source), russian);
}

std::string glossary_choose_and_repair(const Glossary& g, std::string_view english_source,
                                       std::span<const std::string> candidates) {
  if (candidates.empty()) return {};
  // The same list of matched terms serves to pick the candidate and then to repair it, so both
  // steps judge by the same terms.
  const std::vector<const GlossaryTerm*> matched = glossary_matched_terms(g, english_source);
  return repair_matched(matched, candidates[best_hypothesis(candidates, matched)]);
}

}  // namespace hv::translate
