// The video quality preset of the shared screen, stored in the user's
// settings and chosen per session: its five words in their fixed order.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace hv::records {

enum class Quality : uint8_t { kSaver = 0, kAuto = 1, kMax = 2, kSharp = 3, kSmooth = 4 };

// "saver", "auto", "max", "sharp", "smooth".
std::string_view quality_value(Quality mode);
// The preset of exactly one of the five words; none for anything else.
std::optional<Quality> quality_from_word(std::string_view word);

}  // namespace hv::records
