// Hash-table helpers keyed by byte strings, looked up by string_view without a copy.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace hv::vt {

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

// U+2581, the mark of a word start in piece and token lists.
inline constexpr std::string_view kWordMark = "\xE2\x96\x81";

}  // namespace hv::vt
