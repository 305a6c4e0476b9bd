// What a member typed into a search becomes in the query of a service path:
// a filter that keeps only what a name or handle can hold, and the query's
// percent-encoding. Pure functions. [any]
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hv::service {

// Keeps, in order, letters and digits of any script, blanks, "-", "." and
// "_", at most `limit` of them; everything else is dropped and not counted.
std::string handle_query_filter(std::string_view text, size_t limit);

// Every UTF-8 byte other than ASCII letters, digits, "-", "." and "_" as "%"
// and two upper-case hexadecimal digits.
std::string query_percent_encode(std::string_view text);

// The text of a member search before encoding: trimmed, leading at signs
// dropped, then filtered to `limit` characters; may be empty.
std::string member_search_text(std::string_view text, size_t limit);

}  // namespace hv::service
