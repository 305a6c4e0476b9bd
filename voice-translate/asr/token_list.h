// The recognisers' "tokens.txt": one token per line (a line ends at a line
// feed), the token's text being the bytes before the line's last space, or
// the whole line when it has none; the id is the line number from 0.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "voice-translate/asr/text_hash.h"

namespace hv::vt {

// The largest "tokens.txt" the engine reads.
inline constexpr size_t kMaxTokenFileLen = 16u << 20;

// Splits the file's bytes into token texts. Empty lines are tokens; a last
// line without a line feed is a token when it is not empty.
std::vector<std::string> parse_token_list(std::string_view bytes);

// Reads and parses the file; nullopt when it cannot be read.
std::optional<std::vector<std::string>> read_token_list(const std::string& path);

// The text of joined token texts: each word mark becomes a space (with
// `collapse`, none where the text so far already ends in one), and spaces are
// trimmed from both ends.
std::string word_marks_to_spaces(std::string_view joined, bool collapse);

// The index of the largest value; the lowest among equals; 0 when empty.
size_t arg_max(std::span<const float> values);

// Ids of the tokens that are exactly the word mark, ".", ",", "!" or "?".
std::vector<int32_t> boundary_token_ids(const std::vector<std::string>& texts);

}  // namespace hv::vt
