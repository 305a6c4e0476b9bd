// Text tests of the member's own captions: their words, the overlap of two
// word lists, the echo guard that keeps recognised dubbed speech out of the
// room, and the sentence mark that shortens the streaming recogniser's pause.
// Pure functions and a plain state the translator owns. [any]
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"

namespace hv::translate {

// The maximal runs of letters and digits, lower-cased (full Unicode mapping)
// with "ё" read as "е", in text order.
std::vector<std::string> caption_words(std::string_view text);

// 2m / (|a| + |b|), where m counts the words of `a` that match a word of `b`
// not matched yet; 0 when either list is empty.
float word_overlap(const std::vector<std::string>& a, const std::vector<std::string>& b);

// Whether, ignoring white space at the end, the text ends in ".", "!", "?" or "…".
bool ends_with_sentence_mark(std::string_view text);

// How many letters and digits the text holds.
size_t count_letters_or_digits(std::string_view text);

// The texts queued for dubbing in the last 10 s (at most 32).
struct EchoGuard {
  struct Entry {
    Clock::TimePoint time;
    std::vector<std::string> words;
  };
  std::deque<Entry> entries;
};

void echo_remember(EchoGuard& guard, std::string_view text, Clock::TimePoint now);
// True when the text's words overlap more than 0.6 with a text remembered in
// the last 10 s; forgets older entries first.
bool is_echo(EchoGuard& guard, std::string_view text, Clock::TimePoint now);

}  // namespace hv::translate
