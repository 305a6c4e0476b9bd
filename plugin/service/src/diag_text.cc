/*
 * Decides what text may go into a diagnostics report. cleanDiagText() makes a short printable
 * copy, then looksLikeAddress() judges that copy by two scans, one for dotted IPv4 forms and one
 * for runs of colons and hexadecimal digits. A hit replaces the whole text, not just the matching
 * part.
 */
#include <cstdint>
#include <string>
#include <string_view>

#include "plugin/service/src/diag_collector.h"

namespace hv::plugin {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Four dot-separated groups of 1 to 3 digits, each at most 255, from `p`,
// not followed by a dot, letter or digit.
bool dottedQuadAt(std::string_view text, size_t p) {
  size_t i = p;
  for (int group = 0; group < 4; ++group) {
    const size_t start = i;
    // At most four digits are read: enough to see that a group is too long, and few enough that
    // value cannot overflow.
    int value = 0;
    while (i < text.size() && isDigit(text[i]) && i - start < 4) value = value * 10 + (text[i++] - '0');
    const size_t len = i - start;
    if (len < 1 || len > 3 || value > 255) return false;
    if (group < 3) {
      if (i >= text.size() || text[i] != '.') return false;
      ++i;
    }
  }
  return i == text.size() || (text[i] != '.' && !isAlnum(text[i]));
}

bool hasDottedQuad(std::string_view text) {
  for (size_t p = 0; p < text.size(); ++p) {
    if (!isDigit(text[p])) continue;
    if (p > 0 && (text[p - 1] == '.' || isAlnum(text[p - 1]))) continue;
    if (dottedQuadAt(text, p)) return true;
  }
  return false;
}

bool hasColonRun(std::string_view text) {
  size_t colons = 0, digits = 0, length = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    // A made-up space after the last character closes a run that reaches the end of the text.
    const char c = i < text.size() ? text[i] : ' ';
    if (c == ':') {
      ++colons;
      ++length;
    } else if (isHex(c)) {
      ++digits;
      ++length;
    } else {
      // "12:30:45" matches with 2 colons, 6 digits and length 8; "12:30" has too few colons and
      // "1:2:3" is too short.
      if (colons >= 2 && digits >= 2 && length > 5) return true;
      colons = digits = length = 0;
    }
  }
  return false;
}

}  // namespace

bool looksLikeAddress(std::string_view text) { return hasDottedQuad(text) || hasColonRun(text); }

std::string cleanDiagText(std::string_view text, size_t limit) {
  std::string out;
  for (const char c : text) {
    if (out.size() >= limit) break;
    if (c >= 0x20 && c <= 0x7E) out.push_back(c);
  }
  // Checked after the unprintable bytes are gone, so an address they had split is still found.
  return looksLikeAddress(out) ? "[redacted]" : out;
}

}  // namespace hv::plugin
