// The characters of a text that a test keeps, at most `max` of them. Private
// to hv_records.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hv::records {

inline std::string keep_chars(std::string_view text, bool (*keep)(char), size_t max) {
  std::string out;
  for (char c : text) {
    if (out.size() == max) break;
    if (keep(c)) out.push_back(c);
  }
  return out;
}

}  // namespace hv::records
