// UTF-8 helpers for texts from outside: validation and cutting to a whole
// number of characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hv {

// True when `text` is well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool utf8_valid(std::string_view text);

// The longest prefix of at most `max_chars` characters. Invalid input is cut
// at its first malformed byte.
std::string_view utf8_truncate_chars(std::string_view text, size_t max_chars);

// The longest prefix of at most `max_bytes` bytes that ends on a character boundary.
std::string_view utf8_truncate_bytes(std::string_view text, size_t max_bytes);

// Number of characters; counts up to the first malformed byte.
size_t utf8_length(std::string_view text);

// Decodes one character at `pos`; returns its length in bytes and sets `cp`,
// or returns 0 when the bytes there are malformed or cut short.
size_t utf8_decode(std::string_view text, size_t pos, char32_t& cp);

// `text` with every malformed sequence replaced by U+FFFD, one per byte.
std::string utf8_lossy(std::string_view text);
// Appends the UTF-8 form of `cp` (a valid scalar value).
void utf8_append(std::string& out, char32_t cp);

}  // namespace hv
