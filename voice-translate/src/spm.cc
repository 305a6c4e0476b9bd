/*
 * Reads a SentencePiece model from its protobuf bytes and cuts text into the best-scoring pieces.
 * Parsing walks the top-level fields, reads each piece message into a temporary and keeps the
 * matchable ones in a map, along with the longest length and lowest score. The encoder depends on
 * both figures: the first bounds its search and the second prices characters without a piece. The
 * field readers work on a cursor that moves forward up to a fixed end.
 */
#include "voice-translate/src/spm.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "base/file_io.h"

namespace hv::vt {
namespace {

enum WireType : uint64_t { kVarint = 0, kFixed64 = 1, kLengthDelimited = 2, kFixed32 = 5 };

// A length-delimited value: a varint length, then that many bytes.
bool read_delimited(const uint8_t*& pos, const uint8_t* end, std::string_view& out) {
  // Work on a copy so that a failed read leaves the caller's cursor where it was.
  const uint8_t* p = pos;
  uint64_t len = 0;
  if (!read_varint(p, end, len) || len > static_cast<uint64_t>(end - p)) return false;
  out = std::string_view(reinterpret_cast<const char*>(p), len);
  pos = p + len;
  return true;
}

enum class Skip { kOk, kPastEnd, kMalformed };

// Skips one field's value of `wire` type. A fixed-size value cut short by
// `end` is reported apart, since the model level tolerates it.
Skip skip_field(uint64_t wire, const uint8_t*& pos, const uint8_t* end) {
  uint64_t v = 0;
  switch (wire) {
    case kVarint:
      return read_varint(pos, end, v) ? Skip::kOk : Skip::kMalformed;
    case kFixed64:
    case kFixed32: {
      size_t len = wire == kFixed64 ? 8 : 4;
      if (static_cast<size_t>(end - pos) < len) return Skip::kPastEnd;
      pos += len;
      return Skip::kOk;
    }
    case kLengthDelimited: {
      std::string_view bytes;
      return read_delimited(pos, end, bytes) ? Skip::kOk : Skip::kMalformed;
    }
    default:
      return Skip::kMalformed;  // groups (3, 4) and the unassigned types 6, 7
  }
}

// The defaults apply when a field is absent: type 1 is a normal piece. The text is a view into the
// file's bytes.
struct Piece {
  std::string_view text;
  float score = 0;
  uint64_t type = 1;
};

bool parse_piece(const uint8_t* pos, const uint8_t* end, Piece& piece) {
  while (pos < end) {
    uint64_t key = 0;
    if (!read_varint(pos, end, key)) return false;
    uint64_t field = key >> 3, wire = key & 7;
    if (field == 1 && wire == kLengthDelimited) {
      if (!read_delimited(pos, end, piece.text)) return false;
    } else if (field == 2 && wire == kFixed32) {
      if (end - pos < 4) return false;
      // Assembled byte by byte from little-endian order, so the result doesn't depend on the host.
      uint32_t bits = uint32_t{pos[0]} | uint32_t{pos[1]} << 8 | uint32_t{pos[2]} << 16 | uint32_t{pos[3]} << 24;
      std::memcpy(&piece.score, &bits, sizeof(bits));
      pos += 4;
    } else if (field == 3 && wire == kVarint) {
      if (!read_varint(pos, end, piece.type)) return false;
    } else if (skip_field(wire, pos, end) != Skip::kOk) {
      return false;
    }
  }
  return true;
}

// A stray continuation byte counts as one character, so a walk over malformed UTF-8 still
// advances.
size_t char_len(uint8_t lead) {
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

}  // namespace

bool read_varint(const uint8_t*& pos, const uint8_t* end, uint64_t& value) {
  const uint8_t* p = pos;
  uint64_t v = 0;
  for (int i = 0; i < 10; ++i) {
    if (p == end) return false;
    uint8_t b = *p++;
    // Nine bytes carry 63 bits, so the tenth adds bit 63 alone and must end the number.
    if (i == 9) {
      if (b & 0x80) return false;
      v |= uint64_t{b & 1u} << 63;
    } else {
      v |= uint64_t{b & 0x7Fu} << (7 * i);
      if (!(b & 0x80)) {
        pos = p;
        value = v;
        return true;
      }
      continue;
    }
    pos = p;
    value = v;
    return true;
  }
  return false;
}

bool spm_parse(std::string_view bytes, SpmModel& model) {
  // Built aside, so the caller's model is untouched when parsing fails.
  SpmModel out;
  const uint8_t* pos = reinterpret_cast<const uint8_t*>(bytes.data());
  const uint8_t* end = pos + bytes.size();
  while (pos < end) {
    uint64_t key = 0;
    if (!read_varint(pos, end, key)) return false;
    uint64_t field = key >> 3, wire = key & 7;
    if (field == 1 && wire == kLengthDelimited) {
      std::string_view message;
      Piece piece;
      if (!read_delimited(pos, end, message)) return false;
      const auto* first = reinterpret_cast<const uint8_t*>(message.data());
      if (!parse_piece(first, first + message.size(), piece)) return false;
      // Only normal (1) and user-defined (4) pieces may match text. If a piece text repeats, the
      // later score wins.
      if (piece.type == 1 || piece.type == 4) {
        out.scores.insert_or_assign(std::string(piece.text), piece.score);
        out.longest = std::max(out.longest, piece.text.size());
        out.lowest = std::min(out.lowest, piece.score);
      }
      continue;
    }
    Skip s = skip_field(wire, pos, end);
    if (s == Skip::kPastEnd) break;  // a cut-short fixed field ends the model, as the format's reader does
    if (s == Skip::kMalformed) return false;
  }
  if (out.scores.empty()) return false;
  model = std::move(out);
  return true;
}

bool spm_load(const std::string& path, SpmModel& model) {
  auto bytes = read_file(path, kSpmMaxFileLen);
  if (!bytes || bytes->empty()) return false;
  return spm_parse(*bytes, model);
}

std::string normalize_spaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      // Nothing written yet means a leading run, which is dropped. A trailing run sets the flag,
      // but no character follows to write the space.
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.push_back(c);
  }
  return out;
}

// Every word starts with kWordMark, the first one included, so even an empty text encodes the
// mark.
std::vector<std::string> spm_encode(const SpmModel& model, std::string_view text) {
  std::string s(kWordMark);
  for (char c : normalize_spaces(text)) {
    if (c == ' ') {
      s.append(kWordMark);
    } else {
      s.push_back(c);
    }
  }
  // Byte offsets of the character starts plus the end, so pieces begin and end on character
  // boundaries.
  std::vector<size_t> p;
  for (size_t i = 0; i < s.size(); i += char_len(static_cast<uint8_t>(s[i]))) p.push_back(i);
  p.push_back(s.size());
  const size_t n = p.size() - 1;

  constexpr float kNone = -std::numeric_limits<float>::infinity();
  // best[i] is the highest score of any split of the first i characters, and back[i] is where its
  // last piece starts.
  std::vector<float> best(n + 1, kNone);
  std::vector<size_t> back(n + 1, 0);
  best[0] = 0;
  const std::string_view sv(s);
  for (size_t g = 0; g < n; ++g) {
    if (!std::isfinite(best[g])) continue;
    for (size_t i = g + 1; i <= n && p[i] - p[g] <= model.longest; ++i) {
      auto it = model.scores.find(sv.substr(p[g], p[i] - p[g]));
      if (it == model.scores.end()) continue;
      float c = best[g] + it->second;
      // The strict comparison keeps the earlier start on a tie, which means the longer last piece.
      if (c > best[i]) {
        best[i] = c;
        back[i] = g;
      }
    }
    // A single character can be taken at 10 below the lowest score, so a gap in the vocabulary
    // doesn't cut the path. With a lowest score of -12 it costs -22.
    float c = best[g] + model.lowest - 10.0f;
    if (c > best[g + 1]) {
      best[g + 1] = c;
      back[g + 1] = g;
    }
  }
  std::vector<std::string> pieces;
  // Following back from the end yields the pieces last to first, hence the reversal below.
  for (size_t i = n; i > 0; i = back[i]) pieces.emplace_back(sv.substr(p[back[i]], p[i] - p[back[i]]));
  return {pieces.rbegin(), pieces.rend()};
}

}  // namespace hv::vt
