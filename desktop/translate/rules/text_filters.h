// Checks of translations that come back from the translation server before
// they are shown: cleaned of contact details the source lacks, and refused
// when much longer than the source, in the wrong script for the target
// language, or contaminated (a chat-role label, the brand name, request
// markup, the word glossary, a remark about being an AI) where the source
// mentions nothing of the kind. Pure functions; the patterns are compiled
// once per process and shared by every thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desktop/translate/rules/src/pattern.h"

namespace hv::translate {

// Three pairs of patterns: the first of each is tested on the translation,
// the second on the source.
struct TextFilters {
  Pattern role_translation, role_source;
  Pattern brand_translation, brand_source;
  Pattern leak_translation, leak_source;
};

// The filter patterns, compiled by the first call. [any]
const TextFilters& text_filters();

// True when some pair's translation pattern matches the translation while
// its source pattern matches nowhere in the source.
bool filter_contamination(std::string_view source, std::string_view translation);

// Share of Cyrillic letters (U+0400..U+04FF) among the letters of `text`
// (ASCII letters and alphabetic characters from U+00AA up); 0 without letters.
float cyrillic_share(std::string_view text);

// The trimmed translation without unsourced contacts, or none when it is
// empty, longer than source * 5 / 2 + 20 characters, in the wrong script for
// a two-letter "ru" or "en" target, or contaminated.
std::optional<std::string> accept_server_translation(std::string_view source, std::string_view target_language,
                                                     std::string_view translation);

}  // namespace hv::translate
