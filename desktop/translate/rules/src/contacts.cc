// Removing contact details that a translation has and its source lacks.
#include <algorithm>

#include "desktop/translate/rules/numbers.h"
#include "desktop/translate/rules/src/pattern.h"
#include "desktop/translate/rules/src/unicode_text.h"

namespace hv::translate {
namespace {

const LazyPattern kWebAddress(
    R"((?i)\b(?:https?://|www\.)\S+|\b[a-z0-9-]+\.(?:com|net|org|io|ru|me|app|link|xyz|top|ly|gg)\b\S*)");
const LazyPattern kEmailAddress(R"((?i)\b[\w.+-]+@[\w-]+\.[\w.-]+\b)");
// A match needs a digit at both ends and at least seven digits, spaces, brackets or hyphens
// between them, so "555-1234" is too short and "555-12345" is taken.
const LazyPattern kPhoneNumber(R"(\+?\d[\d ()\-]{7,}\d)");

// The empty check is needed because find() matches an empty string at every position and erasing
// nothing would loop forever.
void remove_all(std::string& text, std::string_view what) {
  if (what.empty()) return;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
}

}  // namespace

std::string strip_unsourced_contacts(std::string_view source, std::string_view translation) {
  std::string text(translation);
  const Utf8 utf8 = utf8_state(text);  // removing whole matches keeps it so
  for (const LazyPattern* p : {&kWebAddress, &kEmailAddress, &kPhoneNumber}) {
    std::vector<std::string> found;
    // Matches are copied out before anything is erased, since an erase shifts the text under the
    // remaining spans.
    for (const MatchSpan& m : p->get().find_all(text, utf8)) found.emplace_back(text.substr(m.begin, m.end - m.begin));
    for (const std::string& f : found)
      if (source.find(f) == std::string_view::npos) remove_all(text, f);
  }
  return collapse_space(text);
}

}  // namespace hv::translate
