// Local agreement of partial texts: while a caption is still being spoken,
// a word counts as settled once two consecutive partial texts agree on it and
// on every word before it. Words agree when they are equal after stripping
// non-alphanumeric characters from both ends, full lower-casing and reading
// "ё" as "е". Owned by the caption's record on the translator thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hv::translate {

struct AgreeState {
  std::vector<std::string> previous;   // words of the last partial text
  std::vector<std::string> committed;  // words of the prefix last returned
  bool operator==(const AgreeState&) const = default;
};

// Feeds the next partial text of a caption; returns the settled prefix (its
// words as this text has them, joined by single blanks) when it is new, and
// none otherwise.
std::optional<std::string> agree_prefix(AgreeState& state, std::string_view partial);

}  // namespace hv::translate
