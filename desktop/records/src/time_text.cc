/*
 * Reduces text to the characters a timestamp may use and accepts it only if the result has the
 * shape of an ISO date and time.
 */
#include "desktop/records/time_text.h"

#include "desktop/records/src/keep_chars.h"

namespace hv::records {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_time_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '+' || c == '-' || c == '.' ||
         c == ':';
}

}  // namespace

std::string time_text_filter(std::string_view text, size_t max_chars) {
  return keep_chars(text, is_time_char, max_chars);
}

std::string parse_iso_timestamp(std::string_view text) {
  std::string t = time_text_filter(text, 40);
  // The length test must stay first, as it keeps the indexing within the string.
  // "2024-05-06T07:08:09" has exactly the 19 characters needed.
  const bool shaped = t.size() >= 19 && is_digit(t[0]) && is_digit(t[1]) && is_digit(t[2]) && is_digit(t[3]) &&
                      t[4] == '-' && t[7] == '-' && t[10] == 'T';
  return shaped ? t : std::string();
}

}  // namespace hv::records
