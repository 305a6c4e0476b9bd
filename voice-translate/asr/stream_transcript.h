// The running transcript of a recognition stream: the tokens of the current
// utterance, the language detected from language-tag tokens, the boundary
// tokens dropped at an utterance's start, and the echo queue that drops the
// tokens a cut's flush already reported when the live stream decodes the same
// audio again. Owned by the streaming recogniser. [worker]
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace hv::vt {

// The token texts of a recogniser with its blank and boundary ids.
struct TokenTable {
  std::vector<std::string> texts;
  int32_t blank = 0;
  std::vector<int32_t> boundary_ids;
};

// The text of `ids`: blank, out-of-range and bracketed special tokens are
// skipped, byte-fallback tokens ("<0x41>") give their byte, each word mark
// becomes one space (none doubled), and the ends are trimmed of spaces.
// nullopt when a byte-fallback token does not start with a hexadecimal digit.
std::optional<std::string> stream_detokenize(std::span<const int32_t> ids, const TokenTable& table);

class StreamTranscript {
 public:
  explicit StreamTranscript(const TokenTable& table) : table_(table) {}

  // Empties the segment and the echo queue and forgets the language.
  void reset();
  // Applies the token rules to one new token from the live stream.
  void accept(int32_t id);
  // Ends the utterance at a cut: returns the segment's tokens followed by the
  // flush's tokens, loads the echo queue with the flush's tokens and starts a
  // new utterance. The language is kept.
  std::vector<int32_t> cut(std::span<const int32_t> flush);

  const std::vector<int32_t>& tokens() const { return tokens_; }
  const std::deque<int32_t>& echo() const { return echo_; }
  const std::string& lang() const { return lang_; }

 private:
  bool is_boundary(int32_t id) const;

  const TokenTable& table_;
  std::vector<int32_t> tokens_;
  std::deque<int32_t> echo_;
  bool at_start_ = true;
  std::string lang_;
};

}  // namespace hv::vt
