// str_cat: joins texts into one string, sized once.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace hv {

// In place of `+` chains that start from a literal or a temporary: GCC 12 at
// -O2 and up reads their inlined insert at the front, or the move of a
// short temporary, as a copy out of bounds or past the largest object.
inline std::string str_cat(std::initializer_list<std::string_view> parts) {
  size_t len = 0;
  for (std::string_view p : parts) len += p.size();
  std::string out;
  out.reserve(len);
  for (std::string_view p : parts) out.append(p);
  return out;
}

}  // namespace hv
