/*
 * Finds the leading words that two successive partial texts share, and returns them when they
 * extend or contradict the prefix returned last. Both the previous words and the committed prefix
 * live in the caller's state, so partials of one utterance must be passed in order with the same
 * state.
 */
#include "desktop/translate/rules/agree.h"

#include <algorithm>

#include "base/unicode_space.h"
#include "desktop/translate/rules/glossary.h"
#include "desktop/translate/rules/src/unicode_text.h"

namespace hv::translate {
namespace {

std::string comparison_form(std::string_view word) {
  size_t begin = word.size(), end = 0;
  for_each_char(word, [&](char32_t cp, size_t b, size_t e) {
    if (!is_letter_or_digit(cp)) return;
    begin = std::min(begin, b);
    end = e;
  });
  return begin < end ? normalise_word(word.substr(begin, end - begin)) : std::string();
}

// How many leading words of `a` and `b` agree.
size_t agreeing_prefix(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  size_t h = 0;
  while (h < a.size() && h < b.size() && comparison_form(a[h]) == comparison_form(b[h])) ++h;
  return h;
}

}  // namespace

std::optional<std::string> agree_prefix(AgreeState& state, std::string_view partial) {
  std::vector<std::string> words;
  for (std::string_view w : split_unicode_space(partial)) words.emplace_back(w);
  const size_t h = agreeing_prefix(words, state.previous);
  state.previous = words;
  if (h == 0) return std::nullopt;
  const size_t c = state.committed.size();
  if (h <= c && agreeing_prefix(words, state.committed) >= h) return std::nullopt;
  words.resize(h);
  std::string out;
  for (const std::string& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  state.committed = std::move(words);
  return out;
}

}  // namespace hv::translate
