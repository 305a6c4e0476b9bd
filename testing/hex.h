// from_hex("4d 01 0a"): bytes written as hex in test tables; blanks ignored.
#pragma once

#include <string_view>

#include "base/bytes.h"

namespace hv::testing {

// Aborts on a malformed table entry (a bug in the test).
Bytes from_hex(std::string_view hex);

}  // namespace hv::testing
