// The service's time texts: the character filter every timestamp passes
// through and the check that keeps only the shape of a UTC date and time.
// Pure functions. [any]
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hv::records {

// Keeps, in order, only ASCII letters, digits, "+", "-", "." and ":", and at
// most `max_chars` of them.
std::string time_text_filter(std::string_view text, size_t max_chars);

// The text filtered to 40 characters when it then has the shape of a date
// and time ("2025-01-31T20:15:00Z": at least 19 characters, four digits, "-"
// at the 5th and 8th place, "T" at the 11th); otherwise the empty text.
std::string parse_iso_timestamp(std::string_view text);

}  // namespace hv::records
