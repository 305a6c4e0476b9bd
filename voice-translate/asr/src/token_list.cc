/*
 * Parses token lists into texts whose index is the token id, and holds the helpers that work on
 * those texts and on score vectors. The id is the line's position: what follows the last space is
 * dropped unread, and an empty line still takes up an id.
 */
#include "voice-translate/asr/token_list.h"

#include "base/file_io.h"

namespace hv::vt {

std::vector<std::string> parse_token_list(std::string_view bytes) {
  std::vector<std::string> texts;
  while (!bytes.empty()) {
    const size_t end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    // The last space splits the line, so a text with spaces inside stays whole: "a b 7" gives "a
    // b".
    const size_t space = line.rfind(' ');
    texts.emplace_back(space == std::string_view::npos ? line : line.substr(0, space));
    if (end == std::string_view::npos) break;
    bytes.remove_prefix(end + 1);
  }
  return texts;
}

std::optional<std::vector<std::string>> read_token_list(const std::string& path) {
  auto bytes = read_file(path, kMaxTokenFileLen);
  if (!bytes) return std::nullopt;
  return parse_token_list(*bytes);
}

std::string word_marks_to_spaces(std::string_view joined, bool collapse) {
  std::string out;
  while (!joined.empty()) {
    if (joined.starts_with(kWordMark)) {
      if (!collapse || out.empty() || out.back() != ' ') out.push_back(' ');
      joined.remove_prefix(kWordMark.size());
    } else {
      out.push_back(joined.front());
      joined.remove_prefix(1);
    }
  }
  const size_t first = out.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

// The strict comparison gives a tie to the lowest index; an empty span gives 0, so callers must
// check for that before indexing.
size_t arg_max(std::span<const float> values) {
  size_t best = 0;
  for (size_t i = 1; i < values.size(); ++i) {
    if (values[i] > values[best]) best = i;
  }
  return best;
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
