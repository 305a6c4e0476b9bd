// SentencePiece unigram models: a reader of the model file that keeps only the
// matchable pieces and their scores, and a Viterbi encoder that cuts a text
// into the piece sequence of highest total score. Read-only after loading.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "voice-translate/asr/text_hash.h"

namespace hv::vt {

struct SpmModel {
  TextMap<float> scores;  // normal and user-defined pieces
  size_t longest = 1;     // bytes of the longest matchable piece
  float lowest = 0;       // lowest score of the matchable pieces, never above 0
};

// Largest model file read.
inline constexpr size_t kSpmMaxFileLen = 64u << 20;

// Reads a protobuf varint of at most 10 bytes from [*pos, end); advances *pos.
// False when it runs past `end` or past its tenth byte.
bool read_varint(const uint8_t*& pos, const uint8_t* end, uint64_t& value);

// Parses a model from the file's bytes; false when malformed or when no
// matchable piece is left.
bool spm_parse(std::string_view bytes, SpmModel& model);
// Reads and parses the file at `path` (1 byte to 64 MiB).
bool spm_load(const std::string& path, SpmModel& model);

// Runs of tab, line feed, carriage return and space become one space; leading
// and trailing runs are removed.
std::string normalize_spaces(std::string_view text);

// The pieces of `text`; a character no piece covers becomes a piece alone.
std::vector<std::string> spm_encode(const SpmModel& model, std::string_view text);

}  // namespace hv::vt
