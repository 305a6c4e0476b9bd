/*
 * Turns a token file into a list of texts whose index is the zero-based line number, and picks out
 * the indices of word marks and punctuation.
 */
#include "voice-translate/src/token_list.h"

#include "base/file_io.h"

namespace hv::vt {

std::vector<std::string> parse_token_list(std::string_view bytes) {
  std::vector<std::string> texts;
  while (!bytes.empty()) {
    const size_t end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    // Cuts at the last space, so a text may hold spaces itself: "a b 7" gives "a b".
    const size_t space = line.rfind(' ');
    texts.emplace_back(space == std::string_view::npos ? line : line.substr(0, space));
    if (end == std::string_view::npos) break;
    // A final newline leaves nothing and adds no entry; a blank line between others adds an empty
    // text, which keeps later indices in step.
    bytes.remove_prefix(end + 1);
  }
  return texts;
}

std::optional<std::vector<std::string>> read_token_list(const std::string& path) {
  auto bytes = read_file(path, kMaxTokenFileLen);
  if (!bytes) return std::nullopt;
  return parse_token_list(*bytes);
}

std::vector<int32_t> boundary_token_ids(const std::vector<std::string>& texts) {
  std::vector<int32_t> ids;
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string& t = texts[i];
    if (t == kWordMark || t == "." || t == "," || t == "!" || t == "?") ids.push_back(static_cast<int32_t>(i));
  }
  return ids;
}

}  // namespace hv::vt
