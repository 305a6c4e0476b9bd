// The one scrubber of every free text that leaves this computer in
// diagnostics, the test for texts that look like they hold a network
// address, and the classifier of tunnel adapters. Pure functions. [any]
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hv::shell {

// Whether `text` holds a dotted quad (each group at most 255, not part of a
// longer dotted or alphanumeric run) or a run of hex digits and colons with
// at least two colons, two hex digits and more than five characters (IPv6,
// MAC addresses, clock times).
bool diag_address_like(std::string_view text);

// `text` without control characters, cut to `max_chars` characters; words
// that look like addresses or hold "://" become "[addr]", and a text that
// still looks address-like after that becomes "[redacted]". Malformed UTF-8
// bytes become U+FFFD.
std::string diag_scrub_text(std::string_view text, size_t max_chars);

// "wireguard", "tap", "vpn" or "ppp" for an adapter that carries a tunnel,
// from its description and interface type number; nothing otherwise.
std::optional<std::string> diag_tunnel_kind(std::string_view description, uint32_t if_type);

}  // namespace hv::shell
