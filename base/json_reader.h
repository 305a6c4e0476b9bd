// The strict JSON reader for every text from outside: signed files, peer
// messages, settings, command arguments. It reads one document into a
// JsonValue that keeps object members in document order and the byte offset
// at which each value ends, so a record reader can name the line and column
// of a fault. Duplicate keys are refused or kept, as the caller asks; nesting
// is limited. Never throws; [any] thread, each keeping a few kilobytes of
// scratch between calls; the result owns its data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace hv {

// Nesting deeper than this many objects and arrays is refused unless the caller asks otherwise.
inline constexpr int kJsonMaxDepth = 128;

enum class JsonDuplicates {
  kRefuse,  // a repeated key in any object fails with "duplicate field `k`"
  kKeep,    // every member is kept, in document order; the caller judges repeats
};

struct JsonReadOptions {
  JsonDuplicates duplicates = JsonDuplicates::kRefuse;
  int max_depth = kJsonMaxDepth;
};

struct JsonMember;

struct JsonValue {
  enum class Kind : uint8_t { kNull, kBool, kUnsigned, kNegative, kFloat, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;  // kBool
  union {
    uint64_t unsigned_value = 0;  // kUnsigned: an integer from 0 to 2^64-1
    int64_t negative_value;       // kNegative: an integer below 0, down to -2^63
    double float_value;           // kFloat: a fraction, an exponent, or an integer too big for 64 bits
  };
  std::string text;                 // kString, valid UTF-8
  std::vector<JsonValue> items;     // kArray
  std::vector<JsonMember> members;  // kObject, in document order
  size_t end_offset = 0;            // byte offset just past the value in the text read

  bool is_object() const { return kind == Kind::kObject; }
  bool is_array() const { return kind == Kind::kArray; }
  // The first member named `key`, or nullptr.
  const JsonValue* find(std::string_view key) const;
  // "null", "boolean", "integer", "floating point", "string", "sequence" or "map", for error texts.
  const char* kind_name() const;
  // Equal kinds and contents, members in the same order; offsets are not compared.
  friend bool operator==(const JsonValue& a, const JsonValue& b);
};

struct JsonMember {
  std::string key;
  JsonValue value;
  bool operator==(const JsonMember&) const = default;
};

struct JsonReadError {
  enum class Kind { kMalformed, kDuplicateKey, kTooDeep };
  Kind kind = Kind::kMalformed;
  std::string message;  // "trailing characters", "duplicate field `a`", "recursion limit exceeded", ...
  size_t offset = 0;    // byte offset of the character at which the fault was found
  size_t line = 1;      // of that character, from 1
  size_t column = 1;    // in bytes, from 1
  // "message at line L column C".
  std::string text() const;
};

// Reads one JSON value; only space, tab, line feed and carriage return may
// surround it. Fails with the first fault in document order.
Result<JsonValue, JsonReadError> json_read(std::string_view text, const JsonReadOptions& options = {});

// A fault found in a well-formed document (a missing field), placed at
// `offset` of `text` so that its text names the line and column.
JsonReadError json_error_at(std::string_view text, size_t offset, std::string message);

}  // namespace hv
