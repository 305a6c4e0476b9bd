// Version texts: three dot-separated decimal parts of 1 to 6 ASCII digits,
// no leading zero in a part of two or more digits, white space around the
// text ignored; compared part by part.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hv::update {

struct Version {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t patch = 0;
  auto operator<=>(const Version&) const = default;
};

// The running program's own version.
inline constexpr const char* kProgramVersion = "0.4.12";

// nullopt for any text that breaks a rule.
std::optional<Version> version_parse(std::string_view text);
// "1.2.3".
std::string version_text(const Version& v);

}  // namespace hv::update
