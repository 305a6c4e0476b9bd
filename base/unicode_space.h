// Unicode white space (the White_Space property) for the trimming and word
// splitting of version texts, key lines and signature armor.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hv {

bool is_unicode_space(char32_t cp);
// `text` without white space at both ends (invalid UTF-8 is kept as it is).
std::string_view trim_unicode_space(std::string_view text);
// The words between runs of white space.
std::vector<std::string_view> split_unicode_space(std::string_view text);
// `text` with every white-space character removed.
std::string remove_unicode_space(std::string_view text);

}  // namespace hv
