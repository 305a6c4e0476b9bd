/*
 * Collects a stream of token ids into segments and turns ids into text through the token table.
 * accept keeps each id unless it repeats an expected one or is a boundary token at the start of a
 * segment. cut hands out the segment with the flush ids appended and remembers those ids, so that
 * accept can drop them when the stream delivers them again.
 */
#include "voice-translate/asr/stream_transcript.h"

#include <algorithm>

#include "voice-translate/asr/token_list.h"

namespace hv::vt {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "<0xHH>": the byte it stands for, -1 when the digits do not start with a
// hexadecimal digit; a second digit that is none ends the number early.
std::optional<int> byte_fallback(const std::string& t) {
  if (t.size() != 6 || t[0] != '<' || t[1] != '0' || t[2] != 'x' || t[5] != '>') return std::nullopt;
  const int hi = hex_digit(t[3]);
  if (hi < 0) return -1;
  const int lo = hex_digit(t[4]);
  return lo < 0 ? hi : hi * 16 + lo;
}

}  // namespace

std::optional<std::string> stream_detokenize(std::span<const int32_t> ids, const TokenTable& table) {
  std::string joined;
  for (int32_t id : ids) {
    if (id < 0 || static_cast<size_t>(id) >= table.texts.size() || id == table.blank) continue;
    const std::string& t = table.texts[static_cast<size_t>(id)];
    // Must come before the bracket test below, which "<0x41>" would also pass and so lose its "A".
    if (auto byte = byte_fallback(t)) {
      if (*byte < 0) return std::nullopt;
      joined.push_back(static_cast<char>(*byte));
    } else if (t.size() >= 2 && t.front() == '<' && t.back() == '>') {
      continue;
    } else {
      joined += t;
    }
  }
  return word_marks_to_spaces(joined, true);
}

void StreamTranscript::reset() {
  tokens_.clear();
  echo_.clear();
  at_start_ = true;
  lang_.clear();
}

bool StreamTranscript::is_boundary(int32_t id) const {
  return std::find(table_.boundary_ids.begin(), table_.boundary_ids.end(), id) != table_.boundary_ids.end();
}

void StreamTranscript::accept(int32_t id) {
  if (id >= 0 && static_cast<size_t>(id) < table_.texts.size()) {
    const std::string& t = table_.texts[static_cast<size_t>(id)];
    // "<en-US>" sets the language to "en". This runs before the echo check, so a skipped repeat
    // still counts.
    if (t.size() == 7 && t[0] == '<' && t[3] == '-' && t[6] == '>') lang_ = t.substr(1, 2);
  }
  if (!echo_.empty()) {
    // With 5 and 6 expected, 5 then 7 drops the 5, forgets the 6 and goes on to handle the 7 as
    // new.
    if (echo_.front() == id) {
      echo_.pop_front();
      return;
    }
    echo_.clear();
  }
  if (at_start_ && is_boundary(id)) return;
  at_start_ = false;
  tokens_.push_back(id);
}

std::vector<int32_t> StreamTranscript::cut(std::span<const int32_t> flush) {
  std::vector<int32_t> final_tokens = std::move(tokens_);
  final_tokens.insert(final_tokens.end(), flush.begin(), flush.end());
  tokens_.clear();
  echo_.assign(flush.begin(), flush.end());
  at_start_ = true;
  return final_tokens;
}

}  // namespace hv::vt
