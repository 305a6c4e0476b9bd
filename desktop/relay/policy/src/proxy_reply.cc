/*
 * Judges a proxy's answer to a connection request: one function tells when the reply head has
 * ended, the other reads its status word and turns a refusal into a one-line text.
 */
#include "desktop/relay/policy/proxy_reply.h"

#include <vector>

#include "base/utf8.h"

namespace hv::relay {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

}  // namespace

// Looks only at the end of the buffer: bytes after the blank line make it false again, so test it
// as bytes arrive.
bool proxy_head_complete(std::string_view head) { return head.ends_with("\r\n\r\n"); }

std::optional<std::string> proxy_reply_refusal(std::string_view raw) {
  // The words and the line below are views into this string, so it must outlive them.
  const std::string head = utf8_lossy(raw);
  std::vector<std::string_view> words;
  std::string_view rest = head;
  while (words.size() < 2) {
    while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
    if (rest.empty()) break;
    size_t end = 0;
    while (end < rest.size() && !is_space(rest[end])) ++end;
    words.push_back(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  // The whole word must match, so "2000" is a refusal; so is a reply with fewer than two words.
  if (words.size() == 2 && words[1] == "200") return std::nullopt;
  std::string_view line = head;
  if (const size_t lf = line.find('\n'); lf != std::string_view::npos) line = line.substr(0, lf);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return "proxy refused: " + std::string(line);
}

}  // namespace hv::relay
