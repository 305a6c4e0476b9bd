// The label a sound share is announced with. [any]
#pragma once

#include <string>
#include <string_view>

namespace hv::audio {

inline constexpr const char* kSoundShareDefaultLabel = "Computer sound";

// The first 40 characters of `name`, trimmed of white space at both ends;
// "Computer sound" when nothing is left.
std::string sound_share_label(std::string_view name);

}  // namespace hv::audio
