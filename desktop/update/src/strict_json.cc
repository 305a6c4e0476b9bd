/*
 * Reads JSON text by recursive descent into a tree of nodes, then offers typed lookups on an
 * object node. Parsing shares one cursor: value() looks at the next byte and hands over to a
 * reader, which on success leaves the cursor just past what it consumed. The first failure stores
 * a message and byte offset in the caller's fault and unwinds as false, so no partial tree is
 * returned. json_fault_text needs the same text that was parsed to turn that offset into a line
 * and column.
 */
#include "desktop/update/src/strict_json.h"

#include <unordered_set>

#include "base/utf8.h"

namespace hv::update {
namespace {

// Bounds the recursion through value(), object() and array(). The outermost container has depth 1,
// so 128 nested arrays parse and the 129th opening bracket fails. Scalars add no level.
constexpr int kMaxDepth = 128;

// One instance parses one text, since the cursor and the failure flag are not reset.
class Parser {
 public:
  Parser(std::string_view text, JsonFault& fault) : s_(text), fault_(fault) {}

  std::optional<JsonNode> document() {
    JsonNode root;
    skip_space();
    if (!value(root, 0)) return std::nullopt;
    skip_space();
    if (pos_ != s_.size()) return fail("trailing characters");
    return root;
  }

 private:
  std::nullopt_t fail(std::string message) {
    // Keeps the earliest fault, with the cursor as it stands at the call. Code that wants another
    // position, as for duplicate keys and bad UTF-8, must move the cursor first.
    if (!failed_) {
      fault_ = {std::move(message), pos_};
      failed_ = true;
    }
    return std::nullopt;
  }
  bool failb(std::string message) {
    fail(std::move(message));
    return false;
  }
  void skip_space() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }
  bool literal(std::string_view word) {
    // Near the end of the text substr returns a shorter piece, which cannot match. The cursor
    // stays on the word's first letter on failure, so "trux" is reported at the t. What follows a
    // match is left to the caller: "truex" fails there on the x.
    if (s_.substr(pos_, word.size()) != word) return failb("expected value");
    pos_ += word.size();
    return true;
  }

  // Expects a fresh node, because the readers append to text, keys and items and leave unset
  // fields at their defaults. Leading spaces must already be skipped.
  bool value(JsonNode& out, int depth) {
    if (pos_ >= s_.size()) return failb("EOF while parsing a value");
    const char c = s_[pos_];
    bool ok;
    if (c == '{') {
      ok = object(out, depth + 1);
    } else if (c == '[') {
      ok = array(out, depth + 1);
    } else if (c == '"') {
      out.kind = JsonNode::Kind::kString;
      ok = string(out.text);
    } else if (c == 't') {
      out.kind = JsonNode::Kind::kBool, out.boolean = true;
      ok = literal("true");
    } else if (c == 'f') {
      out.kind = JsonNode::Kind::kBool;
      ok = literal("false");
    } else if (c == 'n') {
      out.kind = JsonNode::Kind::kNull;
      ok = literal("null");
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      ok = number(out);
    } else {
      ok = failb("expected value");
    }
    // Taken before any following spaces are skipped, so for a parsed object end_offset - 1 is its
    // closing brace, which JsonRecord::fail relies on.
    out.end_offset = pos_;
    return ok;
  }

  bool object(JsonNode& out, int depth) {
    if (depth > kMaxDepth) return failb("recursion limit exceeded");
    out.kind = JsonNode::Kind::kObject;
    ++pos_;
    skip_space();
    std::unordered_set<std::string> seen;
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      skip_space();
      // Also reached after a comma, so a trailing comma as in {"a":1,} fails here on the brace.
      if (pos_ >= s_.size() || s_[pos_] != '"') return failb("key must be a string");
      std::string key;
      if (!string(key)) return false;
      if (!seen.insert(key).second) {
        --pos_;  // point at the key's closing quote
        return failb("duplicate field `" + key + "`");
      }
      skip_space();
      if (pos_ >= s_.size() || s_[pos_] != ':') return failb("expected `:`");
      ++pos_;
      skip_space();
      JsonNode child;
      if (!value(child, depth)) return false;
      // Both vectors grow together, after the value has parsed, so keys[i] belongs to values[i],
      // as find() assumes.
      out.keys.push_back(std::move(key));
      out.values.push_back(std::move(child));
      skip_space();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == '}') {
        ++pos_;
        return true;
      }
      return failb("expected `,` or `}`");
    }
  }

  bool array(JsonNode& out, int depth) {
    if (depth > kMaxDepth) return failb("recursion limit exceeded");
    out.kind = JsonNode::Kind::kArray;
    ++pos_;
    skip_space();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      skip_space();
      JsonNode child;
      // After a comma this needs another element: in [1,] value() meets the bracket and reports
      // "expected value".
      if (!value(child, depth)) return false;
      out.items.push_back(std::move(child));
      skip_space();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == ']') {
        ++pos_;
        return true;
      }
      return failb("expected `,` or `]`");
    }
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  bool hex4(uint32_t& out) {
    if (s_.size() - pos_ < 4) return failb("EOF while parsing a string");
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = hex(s_[pos_ + i]);
      if (h < 0) return failb("invalid escape");
      // Shifts in four bits per digit: 00e9 gives 0, 0, 14, then 14 * 16 + 9 = 233.
      out = out << 4 | uint32_t(h);
    }
    pos_ += 4;
    return true;
  }

  // Appends the decoded contents to out, which must start empty since the closing UTF-8 check
  // covers all of it. Serves both keys and string values.
  bool string(std::string& out) {
    ++pos_;  // opening quote
    const size_t start = pos_;
    for (;;) {
      if (pos_ >= s_.size()) return failb("EOF while parsing a string");
      // Without the unsigned cast, bytes from 0x80 up could be negative and be refused as control
      // characters.
      const auto c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') break;
      if (c < 0x20) return failb("control character while parsing a string");
      if (c == '\\') {
        ++pos_;
        if (pos_ >= s_.size()) return failb("EOF while parsing a string");
        const char e = s_[pos_++];
        switch (e) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'u': {
            uint32_t cp;
            if (!hex4(cp)) return false;
            // A code point above 0xFFFF comes as two escapes, each carrying ten bits. D83D then
            // DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Half a pair is refused, as it
            // has no valid UTF-8 form.
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              uint32_t lo;
              if (s_.substr(pos_, 2) != "\\u") return failb("lone leading surrogate in hex escape");
              pos_ += 2;
              if (!hex4(lo)) return false;
              if (lo < 0xDC00 || lo > 0xDFFF) return failb("lone leading surrogate in hex escape");
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
              return failb("lone trailing surrogate in hex escape");
            }
            utf8_append(out, cp);
            break;
          }
          default:
            return failb("invalid escape");
        }
        continue;
      }
      out += static_cast<char>(c);
      ++pos_;
    }
    ++pos_;  // closing quote
    // Raw bytes are copied unchecked above, so one check covers the whole result. The fault is
    // placed at the first character after the opening quote, not at the bad byte.
    if (!utf8_valid(out)) {
      pos_ = start;
      return failb("invalid unicode code point");
    }
    return true;
  }

  bool number(JsonNode& out) {
    const size_t start = pos_;
    bool negative = false;
    if (s_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    auto digit = [&] { return pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9'; };
    if (!digit()) return failb("invalid number");
    // A leading zero must stand alone: 0 and 0.5 pass, 01 does not.
    if (s_[pos_] == '0') {
      ++pos_;
      if (digit()) return failb("invalid number");
    } else {
      while (digit()) ++pos_;
    }
    bool fraction = false;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      fraction = true;
      ++pos_;
      if (!digit()) return failb("invalid number");
      while (digit()) ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      fraction = true;
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (!digit()) return failb("invalid number");
      while (digit()) ++pos_;
    }
    // The spelling decides, not the value: 1.0 and 1e2 are floats too. No numeric value is stored
    // for a float, so a reader learns just the kind.
    if (fraction) {
      out.kind = JsonNode::Kind::kFloat;
      return true;
    }
    // An integer: exact when it fits 64 bits, else counted as a float.
    const std::string_view digits = s_.substr(start + (negative ? 1 : 0), pos_ - start - (negative ? 1 : 0));
    uint64_t v = 0;
    bool overflow = false;
    for (char d : digits) {
      const uint64_t next = v * 10 + uint64_t(d - '0');
      // Tests the old v, because next may already have wrapped. With v = 1844674407370955161 a
      // digit 5 still fits, reaching UINT64_MAX, while a 6 sets the flag. The flag stays set, so
      // the wrapped v is not used.
      if (v > (UINT64_MAX - uint64_t(d - '0')) / 10) overflow = true;
      v = next;
    }
    if (overflow) {
      out.kind = JsonNode::Kind::kFloat;
    } else if (!negative || v == 0) {
      // Minus zero lands here as unsigned 0, so kNegative holds values below zero.
      out.kind = JsonNode::Kind::kUnsigned, out.unsigned_value = v;
    } else if (v <= uint64_t(INT64_MAX) + 1) {
      // Negating as unsigned avoids signed overflow at the lowest value, whose magnitude 2^63 does
      // not fit int64_t.
      out.kind = JsonNode::Kind::kNegative, out.negative_value = static_cast<int64_t>(0 - v);
    } else {
      out.kind = JsonNode::Kind::kFloat;
    }
    return true;
  }

  std::string_view s_;
  JsonFault& fault_;
  size_t pos_ = 0;
  bool failed_ = false;
};

}  // namespace

// Scans in document order and returns a pointer into this node, valid while the node lives and its
// values are unchanged. A node that is not an object has no keys and gives nullptr.
const JsonNode* JsonNode::find(std::string_view key) const {
  for (size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == key) return &values[i];
  return nullptr;
}

const char* JsonNode::kind_name() const {
  switch (kind) {
    case Kind::kNull: return "null";
    case Kind::kBool: return "boolean";
    case Kind::kUnsigned:
    case Kind::kNegative: return "integer";
    case Kind::kFloat: return "floating point";
    case Kind::kString: return "string";
    case Kind::kArray: return "sequence";
    case Kind::kObject: return "map";
  }
  return "value";
}

// The fault is written on failure and left as it was on success.
std::optional<JsonNode> strict_json_parse(std::string_view text, JsonFault& fault) {
  return Parser(text, fault).document();
}

std::string json_fault_text(std::string_view text, const JsonFault& fault) {
  // The column is that of the character at the fault (1-based).
  size_t line = 1, column = 1;
  const size_t end = std::min(fault.offset, text.size());
  for (size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return fault.message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

bool JsonRecord::fail(std::string message) {
  fault_ = {std::move(message), object_.end_offset ? object_.end_offset - 1 : 0};  // the closing brace
  return false;
}

const JsonNode* JsonRecord::member(std::string_view key, bool required) {
  const JsonNode* n = object_.find(key);
  if (!n && required) fail("missing field `" + std::string(key) + "`");
  return n;
}

// A missing optional member returns true and leaves out untouched, so the caller's default stands.
// A member that is present but null is a type fault even when optional.
bool JsonRecord::string(std::string_view key, std::string& out, bool required) {
  const JsonNode* n = member(key, required);
  if (!n) return !required;
  if (n->kind != JsonNode::Kind::kString)
    return fail(std::string("invalid type: ") + n->kind_name() + ", expected a string for `" + std::string(key) + "`");
  out = n->text;
  return true;
}

bool JsonRecord::u64(std::string_view key, uint64_t& out) {
  const JsonNode* n = member(key, true);
  if (!n) return false;
  // Refuses -1 and also 1.0, which the parser marks as a float.
  if (n->kind != JsonNode::Kind::kUnsigned)
    return fail(std::string("invalid type: ") + n->kind_name() + ", expected u64 for `" + std::string(key) + "`");
  out = n->unsigned_value;
  return true;
}

bool JsonRecord::u32(std::string_view key, uint32_t& out) {
  uint64_t v;
  if (!u64(key, v)) return false;
  if (v > UINT32_MAX) return fail("invalid value: integer `" + std::to_string(v) + "`, expected u32 for `" + std::string(key) + "`");
  out = static_cast<uint32_t>(v);
  return true;
}

bool JsonRecord::string_array(std::string_view key, std::vector<std::string>& out, bool required) {
  const JsonNode* n = member(key, required);
  if (!n) return !required;
  if (n->kind != JsonNode::Kind::kArray)
    return fail(std::string("invalid type: ") + n->kind_name() + ", expected a sequence for `" + std::string(key) + "`");
  // Collected aside so that a wrong item leaves out unchanged.
  std::vector<std::string> items;
  for (const auto& item : n->items) {
    if (item.kind != JsonNode::Kind::kString)
      return fail(std::string("invalid type: ") + item.kind_name() + ", expected a string in `" + std::string(key) + "`");
    items.push_back(item.text);
  }
  out = std::move(items);
  return true;
}

}  // namespace hv::update
