/*
 * Changes the gender of a Russian singular word by table lookup and carries a capital over to a
 * replacement word. regender first compares the whole word with the pronoun table, then tries to
 * split it into a stem and a known adjective ending. In both tables the row is the gender and the
 * column the case, so a hit in the old gender's row is answered from the same column of the new
 * gender's row. match_capital is independent of this and can be applied to the result.
 */
#include "desktop/translate/rules/src/word_forms.h"

#include <array>

#include "base/utf8.h"
#include "desktop/translate/rules/glossary.h"
#include "desktop/translate/rules/src/unicode_text.h"

namespace hv::translate {
namespace {

// The position in this list is the column in the paradigms below, so the order must match theirs;
// the same holds for kGenders and the rows.
constexpr std::array<std::string_view, 6> kCases = {"nomn", "gent", "datv", "accs", "ablt", "loct"};
constexpr std::array<std::string_view, 3> kGenders = {"masc", "femn", "neut"};

template <size_t N>
int index_of(const std::array<std::string_view, N>& list, std::string_view tag) {
  for (size_t i = 0; i < N; ++i)
    if (list[i] == tag) return static_cast<int>(i);
  return -1;
}

// [gender][case]
using Paradigm = std::array<std::array<std::string_view, 6>, 3>;

// The masculine accusative repeats the nominative, as for inanimate nouns, so "этого" tagged as
// masculine accusative finds no row. Forms are stored with "ё", which the lookup folds before
// comparing.
constexpr std::array<Paradigm, 9> kPronouns = {{
    {{{"этот", "этого", "этому", "этот", "этим", "этом"},
      {"эта", "этой", "этой", "эту", "этой", "этой"},
      {"это", "этого", "этому", "это", "этим", "этом"}}},
    {{{"тот", "того", "тому", "тот", "тем", "том"},
      {"та", "той", "той", "ту", "той", "той"},
      {"то", "того", "тому", "то", "тем", "том"}}},
    {{{"мой", "моего", "моему", "мой", "моим", "моём"},
      {"моя", "моей", "моей", "мою", "моей", "моей"},
      {"моё", "моего", "моему", "моё", "моим", "моём"}}},
    {{{"твой", "твоего", "твоему", "твой", "твоим", "твоём"},
      {"твоя", "твоей", "твоей", "твою", "твоей", "твоей"},
      {"твоё", "твоего", "твоему", "твоё", "твоим", "твоём"}}},
    {{{"свой", "своего", "своему", "свой", "своим", "своём"},
      {"своя", "своей", "своей", "свою", "своей", "своей"},
      {"своё", "своего", "своему", "своё", "своим", "своём"}}},
    {{{"наш", "нашего", "нашему", "наш", "нашим", "нашем"},
      {"наша", "нашей", "нашей", "нашу", "нашей", "нашей"},
      {"наше", "нашего", "нашему", "наше", "нашим", "нашем"}}},
    {{{"ваш", "вашего", "вашему", "ваш", "вашим", "вашем"},
      {"ваша", "вашей", "вашей", "вашу", "вашей", "вашей"},
      {"ваше", "вашего", "вашему", "ваше", "вашим", "вашем"}}},
    {{{"один", "одного", "одному", "один", "одним", "одном"},
      {"одна", "одной", "одной", "одну", "одной", "одной"},
      {"одно", "одного", "одному", "одно", "одним", "одном"}}},
    {{{"весь", "всего", "всему", "весь", "всем", "всём"},
      {"вся", "всей", "всей", "всю", "всей", "всей"},
      {"всё", "всего", "всему", "всё", "всем", "всём"}}},
}};

enum class StemClass { kVelar, kSibilant, kPlain };

struct EndingSet {
  StemClass stem;
  Paradigm endings;
};

// Several sets share endings, and regender takes the first one that fits both ending and stem, so
// the order of the sets affects the result.
constexpr std::array<EndingSet, 7> kEndingSets = {{
    {StemClass::kVelar,
     {{{"ий", "ого", "ому", "ий", "им", "ом"}, {"ая", "ой", "ой", "ую", "ой", "ой"}, {"ое", "ого", "ому", "ое", "им", "ом"}}}},
    {StemClass::kVelar,
     {{{"ой", "ого", "ому", "ой", "им", "ом"}, {"ая", "ой", "ой", "ую", "ой", "ой"}, {"ое", "ого", "ому", "ое", "им", "ом"}}}},
    {StemClass::kSibilant,
     {{{"ий", "его", "ему", "ий", "им", "ем"}, {"ая", "ей", "ей", "ую", "ей", "ей"}, {"ее", "его", "ему", "ее", "им", "ем"}}}},
    {StemClass::kSibilant,
     {{{"ой", "ого", "ому", "ой", "им", "ом"}, {"ая", "ой", "ой", "ую", "ой", "ой"}, {"ое", "ого", "ому", "ое", "им", "ом"}}}},
    {StemClass::kPlain,
     {{{"ий", "его", "ему", "ий", "им", "ем"}, {"яя", "ей", "ей", "юю", "ей", "ей"}, {"ее", "его", "ему", "ее", "им", "ем"}}}},
    {StemClass::kPlain,
     {{{"ый", "ого", "ому", "ый", "ым", "ом"}, {"ая", "ой", "ой", "ую", "ой", "ой"}, {"ое", "ого", "ому", "ое", "ым", "ом"}}}},
    {StemClass::kPlain,
     {{{"ой", "ого", "ому", "ой", "ым", "ом"}, {"ая", "ой", "ой", "ую", "ой", "ой"}, {"ое", "ого", "ому", "ое", "ым", "ом"}}}},
}};

// The class is judged by the last letter of the stem. Vowels, "й" and the soft sign are in none of
// the lists, so stems ending in them are refused.
bool fits_class(char32_t c, StemClass cls) {
  constexpr std::u32string_view kVelar = U"кгх", kSibilant = U"жшчщ", kPlain = U"бвдзлмнпрстфц";
  switch (cls) {
    case StemClass::kVelar: return kVelar.find(c) != std::u32string_view::npos;
    case StemClass::kSibilant: return kSibilant.find(c) != std::u32string_view::npos;
    case StemClass::kPlain: return kPlain.find(c) != std::u32string_view::npos;
  }
  return false;
}

std::string without_yo(std::string_view s) {
  std::string out(s);
  replace_yo(out);
  return out;
}

}  // namespace

std::optional<std::string> regender(std::string_view word, std::string_view number, std::string_view grammatical_case,
                                    std::string_view from_gender, std::string_view to_gender) {
  const int c = index_of(kCases, grammatical_case);
  const int from = index_of(kGenders, from_gender);
  const int to = index_of(kGenders, to_gender);
  if (number != "sing" || c < 0 || from < 0 || to < 0) return std::nullopt;
  const std::string w = normalise_word(word);

  for (const Paradigm& row : kPronouns) {
    // The normalised word has "е" for "ё", so the table form is folded the same way for the
    // comparison, while the result keeps the table's spelling: "моя" in the nominative turns
    // neuter as "моё".
    if (without_yo(row[from][c]) == w) return std::string(row[to][c]);
  }
  // Counted in characters, since a Cyrillic letter takes two bytes in UTF-8. It follows the
  // pronoun loop because "тот" and "мой" are shorter than this.
  if (utf8_length(w) < 4) return std::nullopt;
  // For "новая", nominative from feminine to masculine, the velar and sibilant sets match "ая" but
  // not the stem letter "в". The first plain set has "яя", and the next one fits, giving "нов" +
  // "ый".
  for (const EndingSet& set : kEndingSets) {
    const std::string_view ending = set.endings[from][c];
    if (!w.ends_with(ending)) continue;
    const std::string_view stem = std::string_view(w).substr(0, w.size() - ending.size());
    // The length test stands first so that last_char does not see an empty stem.
    if (utf8_length(stem) < 2 || !fits_class(last_char(stem), set.stem)) continue;
    return std::string(stem) + std::string(set.endings[to][c]);
  }
  return std::nullopt;
}

std::string match_capital(std::string_view replaced, std::string_view replacement) {
  if (replaced.empty() || replacement.empty()) return std::string(replacement);
  char32_t first = 0;
  if (!utf8_decode(replaced, 0, first) || !is_uppercase(first)) return std::string(replacement);
  char32_t head = 0;
  // n is the byte length of the first character, so a multi-byte letter is upper-cased whole. The
  // rest is copied as it is: replacing a word in full capitals still yields one leading capital.
  const size_t n = decode_at(replacement, 0, head);
  return unicode_upper(replacement.substr(0, n)) + std::string(replacement.substr(n));
}

}  // namespace hv::translate
