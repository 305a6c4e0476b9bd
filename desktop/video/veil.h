// The veil: applications covered in a shared monitor picture. This part holds
// the list rules -- the default names and the cleaning of a list from the
// settings -- and the process-wide list the capture reads. Covering the
// pixels comes with the screen capture (a stand-in until then keeps the list
// only). [any]
#pragma once

#include <string>
#include <vector>

namespace hv::video {

inline constexpr size_t kMaxVeilNames = 200;
inline constexpr size_t kMaxVeilNameLen = 128;

// The 27 default names, in their fixed order.
const std::vector<std::string>& veil_default_apps();

// Each name trimmed of surrounding (Unicode) white space; a name of 0 or more than 128
// bytes, or with a character other than a letter, a digit, a blank, ".", "_"
// or "-", is dropped, and so is one equal to an earlier kept name when ASCII
// case is ignored; names keep their case; at most 200 are kept.
std::vector<std::string> veil_rules_from_names(const std::vector<std::string>& names);

// Replaces the process-wide list of veiled applications; empty covers nothing.
void veil_configure(std::vector<std::string> names);
// The list in force.
std::vector<std::string> veil_configured();

}  // namespace hv::video
