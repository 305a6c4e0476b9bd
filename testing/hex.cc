/*
 * Drops spaces, newlines, tabs and underscores before decoding, so "4d 01" and "4d_01" both decode
 * as "4d01".
 */
#include "testing/hex.h"

#include <string>

#include "base/check.h"
#include "base/encoding.h"

namespace hv::testing {

Bytes from_hex(std::string_view hex) {
  std::string digits;
  for (char c : hex)
    if (c != ' ' && c != '\n' && c != '\t' && c != '_') digits += c;
  auto bytes = hex_decode(digits);
  HV_CHECK(bytes.has_value());
  return *bytes;
}

}  // namespace hv::testing
