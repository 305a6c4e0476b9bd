/*
 * Decides whether a server's translation is accepted. The text is first cleaned, then checked for
 * length, for its share of Cyrillic and for wording that the source does not account for; the
 * first failed check rejects it.
 */
#include "desktop/translate/rules/text_filters.h"

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "desktop/translate/rules/numbers.h"
#include "desktop/translate/rules/src/unicode_text.h"

namespace hv::translate {

// Built on the first call and shared afterwards; C++ makes the initialisation of a local static
// thread-safe.
const TextFilters& text_filters() {
  static const TextFilters kFilters{
      .role_translation = builtin_pattern(
          R"((?i)(?:^|[.!?]\s+|[\[(«"'])\s*(?:system|assistant|admin(?:istrator)?|moderator|система|ассистент|админ(?:истратор)?|модератор)\s*[:\]])"),
      .role_source = builtin_pattern("(?i)system|assistant|admin|moderator|систем|ассистент|админ|модератор"),
      .brand_translation = builtin_pattern("(?i)halvern|халверн|халвер"),
      .brand_source = builtin_pattern("(?i)halvern|халверн|халвер"),
      .leak_translation = builtin_pattern(
          R"((?i)<\s*/?\s*(?:line|context)|glossary|глоссари|as an ai|как ии\b|language model|языковая модель)"),
      .leak_source = builtin_pattern(R"((?i)glossary|глоссари|\bai\b|\bии\b|language model|языков\w* модел)"),
  };
  return kFilters;
}

// A hit in the translation counts against it when the paired source pattern finds nothing.
// "System: ready" passes for the source "Система: готово" but not for "Привет".
bool filter_contamination(std::string_view source, std::string_view translation) {
  const TextFilters& f = text_filters();
  const std::pair<const Pattern*, const Pattern*> pairs[] = {
      {&f.role_translation, &f.role_source},
      {&f.brand_translation, &f.brand_source},
      {&f.leak_translation, &f.leak_source},
  };
  const Utf8 source_utf8 = utf8_state(source), translation_utf8 = utf8_state(translation);
  for (const auto& [in_translation, in_source] : pairs)
    if (in_translation->matches(translation, translation_utf8) && !in_source->matches(source, source_utf8)) return true;
  return false;
}

float cyrillic_share(std::string_view text) {
  size_t letters = 0, cyrillic = 0;
  for_each_char(text, [&](char32_t cp, size_t, size_t) {
    const bool ascii_letter = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    // U+00AA is the first alphabetic character beyond ASCII, so lower code points skip the lookup.
    // "Привет ok" gives 6 of 8 letters, 0.75.
    if (!ascii_letter && !(cp >= 0xAA && is_alphabetic(cp))) return;
    ++letters;
    if (cp >= 0x400 && cp <= 0x4FF) ++cyrillic;
  });
  return letters ? static_cast<float>(cyrillic) / static_cast<float>(letters) : 0.0f;
}

std::optional<std::string> accept_server_translation(std::string_view source, std::string_view target_language,
                                                     std::string_view translation) {
  std::string cleaned = strip_unsourced_contacts(source, trim_unicode_space(translation));
  if (cleaned.empty()) return std::nullopt;
  // Counted in characters, since a Cyrillic letter takes two bytes. A source of 10 characters
  // allows 10 * 5 / 2 + 20 = 45.
  if (utf8_length(cleaned) > utf8_length(source) * 5 / 2 + 20) return std::nullopt;
  // Text without letters has a share of 0, so a bare number is refused for "ru" and passes the
  // "en" check.
  if (target_language == "ru" && cyrillic_share(cleaned) < 0.5f) return std::nullopt;
  if (target_language == "en" && cyrillic_share(cleaned) > 0.2f) return std::nullopt;
  if (filter_contamination(source, cleaned)) return std::nullopt;
  return cleaned;
}

}  // namespace hv::translate
