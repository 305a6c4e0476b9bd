// Text encodings of bytes: Base64 (RFC 4648 section 4, padded), Base64url
// (section 5, no padding), lower-case hex, and URL percent-escaping. The
// decoders are strict: they accept only the canonical text of some bytes
// (no white space, no stray padding, zero trailing bits) and give nullopt
// for anything else.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace hv {

std::string base64_encode(ByteSpan data);
std::optional<Bytes> base64_decode(std::string_view text);

std::string base64url_encode(ByteSpan data);
std::optional<Bytes> base64url_decode(std::string_view text);

std::string hex_encode(ByteSpan data);
// Accepts upper- and lower-case digits; an odd length or another character fails.
std::optional<Bytes> hex_decode(std::string_view text);

// Percent-escapes every byte except the unreserved "A-Z a-z 0-9 - . _ ~".
std::string url_escape(std::string_view text);
// Decodes "%XX" escapes ("+" stays "+"); a broken escape fails.
std::optional<std::string> url_unescape(std::string_view text);

}  // namespace hv
