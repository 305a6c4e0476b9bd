// The per-run invoke key: made once when the shell starts, given only to the
// shell's own pages through their script interface, and carried by every
// call they make; a call without it is refused before it reaches the
// program. Never logged. [any]
#pragma once

#include <string>
#include <string_view>

namespace hv::platform {

// 32 random bytes from the system's generator, as 64 lower-case hex digits.
std::string invoke_key_new();
// Compares in time independent of where the texts differ.
bool invoke_key_matches(std::string_view key, std::string_view given);

}  // namespace hv::platform
