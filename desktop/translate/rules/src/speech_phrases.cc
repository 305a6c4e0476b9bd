/*
 * Cuts text into sentences and each sentence into phrases of a few words. A sentence is first
 * split into chunks at connectors, standalone dashes and commas, colons or semicolons; chunks that
 * are too short are then joined to their neighbours. Chunks hold views into the sentence, while
 * the returned phrases are strings of their own.
 */
#include "desktop/translate/rules/speech_phrases.h"

#include <array>

#include "base/unicode_space.h"
#include "desktop/translate/rules/src/unicode_text.h"

namespace hv::translate {
namespace {

// Entries must be in lower case, because is_connector compares them with the output of
// stripped_lower.
constexpr std::array<std::string_view, 21> kConnectors = {
    "so",   "but",   "while",  "which",   "though",  "unless",  "because", "whereas", "although", "но",     "хотя",
    "если", "чтобы", "когда",  "потому",  "однако",  "поэтому", "который", "которая", "которое",  "которые"};
constexpr std::array<std::string_view, 3> kDashes = {"-", "\u2014", "\u2013"};
constexpr size_t kMinPhraseWords = 3;

bool is_sentence_mark(char32_t cp) { return cp == U'.' || cp == U'!' || cp == U'?' || cp == U'\u2026'; }

bool has_letter_or_digit(std::string_view text) {
  bool found = false;
  for_each_char(text, [&](char32_t cp, size_t, size_t) { found = found || is_letter_or_digit(cp); });
  return found;
}

// The word without leading and trailing characters that are not letters or digits, lower-cased.
std::string stripped_lower(std::string_view word) {
  // `first == word.size()` stands for "no letter or digit yet", an offset at which no character
  // can begin. Punctuation inside the word survives: "(Don't," gives "don't".
  size_t first = word.size(), last = 0;
  for_each_char(word, [&](char32_t cp, size_t b, size_t e) {
    if (!is_letter_or_digit(cp)) return;
    if (first == word.size()) first = b;
    last = e;
  });
  if (first == word.size()) return {};
  return unicode_lower(word.substr(first, last - first));
}

bool is_connector(std::string_view word) {
  const std::string w = stripped_lower(word);
  for (std::string_view c : kConnectors)
    if (w == c) return true;
  return false;
}

bool is_dash(std::string_view word) {
  for (std::string_view d : kDashes)
    if (word == d) return true;
  return false;
}

// `word` must not be empty. Comparing the last byte is enough, as bytes of a multi-byte UTF-8
// character are never ASCII.
bool opens_new_chunk_after(std::string_view word) {
  const char c = word.back();
  return c == ',' || c == ':' || c == ';';
}

using Chunk = std::vector<std::string_view>;

size_t wordy_count(const Chunk& chunk) {
  size_t n = 0;
  for (std::string_view w : chunk) n += has_letter_or_digit(w) ? 1 : 0;
  return n;
}

void sentence_phrases(std::string_view sentence, std::vector<std::string>& out) {
  std::vector<Chunk> chunks(1);
  for (std::string_view word : split_unicode_space(sentence)) {
    // A connector begins the new chunk, while a dash or a comma stays at the end of the old one.
    if (!chunks.back().empty() && is_connector(word)) chunks.emplace_back();
    if (is_dash(word)) {
      chunks.back().push_back(word);
      chunks.emplace_back();
      continue;
    }
    chunks.back().push_back(word);
    if (opens_new_chunk_after(word)) chunks.emplace_back();
  }
  std::vector<Chunk> merged;
  for (Chunk& c : chunks) {
    if (c.empty()) continue;
    // Both sides need three real words to stay apart; a lone dash does not count as one. In "Yes,
    // but he stayed there, because it rained" the one-word "Yes," absorbs the next chunk, and
    // "because it rained" then stands as a second phrase.
    if (merged.empty() || (wordy_count(c) >= kMinPhraseWords && wordy_count(merged.back()) >= kMinPhraseWords)) {
      merged.push_back(std::move(c));
    } else {
      merged.back().insert(merged.back().end(), c.begin(), c.end());
    }
  }
  for (const Chunk& c : merged) {
    std::string phrase;
    for (std::string_view w : c) {
      if (!phrase.empty()) phrase += ' ';
      phrase += w;
    }
    if (has_letter_or_digit(phrase)) out.push_back(std::move(phrase));
  }
}

}  // namespace

std::vector<std::string> split_sentences(std::string_view text) {
  std::vector<std::string> out;
  size_t begin = 0;
  bool after_mark = false;
  auto finish = [&](size_t end) {
    const std::string_view s = trim_unicode_space(text.substr(begin, end - begin));
    if (has_letter_or_digit(s)) out.emplace_back(s);
    begin = end;
  };
  for_each_char(text, [&](char32_t cp, size_t b, size_t) {
    // White space must directly follow the mark, so "3.5" stays whole and "Wait... 3.5 is fine."
    // splits after the last dot of the ellipsis.
    if (after_mark && is_unicode_space(cp)) finish(b);
    after_mark = is_sentence_mark(cp);
  });
  finish(text.size());
  return out;
}

std::vector<std::string> speech_phrases(std::string_view text) {
  std::vector<std::string> out;
  for (const std::string& s : split_sentences(text)) sentence_phrases(s, out);
  return out;
}

}  // namespace hv::translate
