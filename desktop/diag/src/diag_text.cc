/*
 * Recognises address-like text, cleans text for the diagnostics, and names the kind of a tunnel
 * adapter. Scrubbing first cuts the text and removes control characters, then replaces whole
 * space-separated pieces that hold an address or "://". The address tests work on ASCII bytes
 * alone and judge by shape, so a clock time such as 12:34:56 counts as an address.
 */
#include "desktop/diag/diag_text.h"

#include "base/unicode_space.h"
#include "base/utf8.h"

namespace hv::shell {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Reads 1 to 3 digits worth at most 255 at `pos`; false when there are none,
// more than three, or the value is too big.
bool read_octet(std::string_view t, size_t& pos) {
  // `pos` moves on success alone. Of "1234" just 123 is read, and the caller then fails on the 4
  // where it wants a dot.
  size_t end = pos;
  int value = 0;
  while (end < t.size() && is_digit(t[end]) && end - pos < 3) value = value * 10 + (t[end++] - '0');
  if (end == pos || value > 255) return false;
  pos = end;
  return true;
}

bool dotted_quad_at(std::string_view t, size_t start) {
  if (start > 0 && (t[start - 1] == '.' || is_digit(t[start - 1]) || is_ascii_letter(t[start - 1]))) return false;
  size_t pos = start;
  for (int group = 0; group < 4; ++group) {
    if (group > 0) {
      if (pos >= t.size() || t[pos] != '.') return false;
      ++pos;
    }
    if (!read_octet(t, pos)) return false;
  }
  return pos == t.size() || !(t[pos] == '.' || is_digit(t[pos]) || is_ascii_letter(t[pos]));
}

bool has_dotted_quad(std::string_view t) {
  for (size_t i = 0; i < t.size(); ++i) {
    if (is_digit(t[i]) && dotted_quad_at(t, i)) return true;
  }
  return false;
}

bool has_colon_group(std::string_view t) {
  size_t run = 0, colons = 0, hex = 0;
  // Goes one step past the end so that a run reaching the end of the text is judged as well.
  for (size_t i = 0; i <= t.size(); ++i) {
    const bool in_run = i < t.size() && (t[i] == ':' || is_hex(t[i]));
    if (in_run) {
      ++run;
      if (t[i] == ':') ++colons;
      else ++hex;
      continue;
    }
    // "fe80::1" passes with 2 colons, 5 hex digits and length 7; "a:b:c" fails on its length of 5,
    // and "::1" has a single hex digit.
    if (colons >= 2 && hex >= 2 && run > 5) return true;
    run = colons = hex = 0;
  }
  return false;
}

bool needs_scrub(std::string_view t) { return diag_address_like(t) || t.find("://") != t.npos; }

bool is_control(char32_t cp) { return cp <= 0x1f || (cp >= 0x7f && cp <= 0x9f); }

}  // namespace

bool diag_address_like(std::string_view text) { return has_dotted_quad(text) || has_colon_group(text); }

std::string diag_scrub_text(std::string_view text, size_t max_chars) {
  std::string kept;
  kept.reserve(std::min(text.size(), max_chars * 4));
  size_t num_chars = 0;
  for (size_t pos = 0; pos < text.size() && num_chars < max_chars;) {
    char32_t cp = 0;
    const size_t len = utf8_decode(text, pos, cp);
    // An undecodable byte becomes U+FFFD and is stepped over alone, so the loop still moves on and
    // `kept` is well-formed.
    if (len == 0) {
      cp = 0xfffd;
      ++pos;
    } else {
      pos += len;
    }
    // Skipped before counting, so controls use up none of max_chars.
    if (is_control(cp)) continue;
    utf8_append(kept, cp);
    ++num_chars;
  }
  if (!needs_scrub(kept)) return kept;

  std::string joined;
  size_t piece_start = 0;
  auto end_piece = [&](size_t end) {
    const std::string_view piece = std::string_view(kept).substr(piece_start, end - piece_start);
    joined += needs_scrub(piece) ? std::string_view("[addr]") : piece;
  };
  for (size_t pos = 0; pos < kept.size();) {
    char32_t cp = 0;
    const size_t len = utf8_decode(kept, pos, cp);  // `kept` is well-formed
    // Two spaces in a row end an empty piece between them, so both survive. Other Unicode spaces
    // come out as a plain space.
    if (is_unicode_space(cp)) {
      end_piece(pos);
      joined += ' ';
      piece_start = pos + len;
    }
    pos += len;
  }
  end_piece(kept.size());
  if (diag_address_like(joined)) return "[redacted]";
  return joined;
}

std::optional<std::string> diag_tunnel_kind(std::string_view description, uint32_t if_type) {
  std::string d(description);
  for (char& c : d) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  auto has = [&](std::string_view s) { return d.find(s) != d.npos; };
  // The order decides when several match: the description is tried before the type, so "Contoso
  // VPN" of type 23 is "vpn". The tap patterns ask for a neighbouring hyphen or space, so a word
  // such as "staple" does not match.
  if (has("wireguard") || has("wintun")) return "wireguard";
  if (has("tap-") || d.starts_with("tap ") || has(" tap ") || has("tap adapter")) return "tap";
  if (has("vpn")) return "vpn";
  constexpr uint32_t kPpp = 23;
  if (if_type == kPpp) return "ppp";
  return std::nullopt;
}

}  // namespace hv::shell
