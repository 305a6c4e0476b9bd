/*
 * Converts between Quality and its word by using the enum's number as an index into kWords.
 */
#include "desktop/records/quality.h"

#include <array>

namespace hv::records {
namespace {
constexpr std::array<std::string_view, 5> kWords = {"saver", "auto", "max", "sharp", "smooth"};
}

// A number outside the table gives "auto", whereas quality_from_word gives nullopt for an unknown
// word.
std::string_view quality_value(Quality mode) {
  const size_t i = static_cast<size_t>(mode);
  return i < kWords.size() ? kWords[i] : kWords[1];
}

std::optional<Quality> quality_from_word(std::string_view word) {
  for (size_t i = 0; i < kWords.size(); ++i)
    if (kWords[i] == word) return static_cast<Quality>(i);
  return std::nullopt;
}

}  // namespace hv::records
