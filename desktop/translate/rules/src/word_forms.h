// Russian word forms for glossary repair: re-inflecting an agreeing word
// (pronoun, the numeral "один", adjective or participle) in the singular from
// one gender to another, and carrying a replaced word's capital over to its
// replacement. Two fixed tables, no dictionary; pure functions, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hv::translate {

// The word re-inflected from `from_gender` to `to_gender` in `grammatical_case`,
// lower-cased with "ё" read as "е" (table pronouns keep their "ё"); none when
// the number is not "sing", a tag is not one of the known ones, or the word
// is not such a form of `from_gender` in that case.
std::optional<std::string> regender(std::string_view word, std::string_view number, std::string_view grammatical_case,
                                    std::string_view from_gender, std::string_view to_gender);

// `replacement` with its first character upper-cased (full Unicode upper case)
// when the first character of `replaced` is upper case; unchanged otherwise.
std::string match_capital(std::string_view replaced, std::string_view replacement);

}  // namespace hv::translate
