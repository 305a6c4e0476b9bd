/*
 * Reduces caption lines to lower-cased words and uses them to tell whether a line repeats a recent
 * one. Remembered lines wait in the caller's guard, oldest first, and leave it by count when one
 * is added or by age when one is tested. Adding and testing both go through the same word
 * splitting, so case, punctuation and "ё" do not affect the match.
 */
#include "desktop/translate/rules/caption_text.h"

#include "base/unicode_space.h"
#include "desktop/translate/rules/src/unicode_text.h"

namespace hv::translate {
namespace {

constexpr size_t kEchoEntries = 32;
constexpr float kEchoAge = 10.0f;      // seconds
constexpr float kEchoOverlap = 0.6f;

}  // namespace

std::vector<std::string> caption_words(std::string_view text) {
  std::vector<std::string> words;
  size_t begin = std::string_view::npos;
  auto flush = [&](size_t end) {
    if (begin == std::string_view::npos) return;
    std::string w = unicode_lower(text.substr(begin, end - begin));
    replace_yo(w);
    words.push_back(std::move(w));
    begin = std::string_view::npos;
  };
  for_each_char(text, [&](char32_t cp, size_t b, size_t e) {
    if (is_letter_or_digit(cp)) {
      if (begin == std::string_view::npos) begin = b;
    } else {
      flush(b);
    }
    (void)e;
  });
  flush(text.size());
  return words;
}

float word_overlap(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.empty() || b.empty()) return 0.0f;
  // Each word of `b` can be matched once, so repeats count only as often as both lists hold them.
  // "a b c" against "b c d" matches two words: 2 * 2 / 6 = 0.67, above the echo limit, while "a b"
  // against "b c" gives 0.5.
  std::vector<bool> used(b.size(), false);
  size_t matched = 0;
  for (const std::string& w : a) {
    for (size_t i = 0; i < b.size(); ++i) {
      if (!used[i] && b[i] == w) {
        used[i] = true;
        ++matched;
        break;
      }
    }
  }
  return 2.0f * static_cast<float>(matched) / static_cast<float>(a.size() + b.size());
}

bool ends_with_sentence_mark(std::string_view text) {
  const std::string_view t = trim_unicode_space(text);
  if (t.empty()) return false;
  const char32_t last = last_char(t);
  return last == U'.' || last == U'!' || last == U'?' || last == U'\u2026';
}

size_t count_letters_or_digits(std::string_view text) {
  size_t n = 0;
  for_each_char(text, [&](char32_t cp, size_t, size_t) { n += is_letter_or_digit(cp) ? 1 : 0; });
  return n;
}

void echo_remember(EchoGuard& guard, std::string_view text, Clock::TimePoint now) {
  guard.entries.push_back({now, caption_words(text)});
  while (guard.entries.size() > kEchoEntries) guard.entries.pop_front();
}

bool is_echo(EchoGuard& guard, std::string_view text, Clock::TimePoint now) {
  while (!guard.entries.empty()) {
    const auto age = now - guard.entries.front().time;
    // An entry stamped later than `now` counts as age 0 and stays. The loop stops at the first
    // entry young enough, so it relies on entries being added in time order.
    const float secs = age.count() <= 0 ? 0.0f : std::chrono::duration<float>(age).count();
    if (secs <= kEchoAge) break;
    guard.entries.pop_front();
  }
  const std::vector<std::string> words = caption_words(text);
  if (words.empty()) return false;
  for (const auto& e : guard.entries) {
    if (word_overlap(words, e.words) > kEchoOverlap) return true;
  }
  return false;
}

}  // namespace hv::translate
