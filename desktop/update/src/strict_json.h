// A small strict JSON reader for signed files whose every byte matters: it
// keeps each member in document order with its position, refuses duplicate
// keys, and reports faults with a line and column, so the record readers can
// say "missing field `pack` at line 3 column 1".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hv::update {

struct JsonNode {
  enum class Kind { kNull, kBool, kUnsigned, kNegative, kFloat, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  uint64_t unsigned_value = 0;  // kUnsigned
  int64_t negative_value = 0;   // kNegative (a negative integer)
  std::string text;             // kString
  std::vector<JsonNode> items;  // kArray
  std::vector<std::string> keys;    // kObject, document order
  std::vector<JsonNode> values;     // kObject, beside keys
  size_t end_offset = 0;        // byte offset just past the value

  const JsonNode* find(std::string_view key) const;
  const char* kind_name() const;
};

struct JsonFault {
  std::string message;
  size_t offset = 0;  // byte offset of the character at which the fault was found
};

// Parses one JSON value; after it only space, tab, line feed and carriage
// return may follow ("trailing characters"). Duplicate keys in any object
// fail with "duplicate field `k`". Nesting is limited to 128 levels.
std::optional<JsonNode> strict_json_parse(std::string_view text, JsonFault& fault);

// "message at line L column C", counting both from 1.
std::string json_fault_text(std::string_view text, const JsonFault& fault);

// Helpers for record readers: each sets `fault` (at the object's end) and
// returns false when the member is missing or of the wrong kind.
class JsonRecord {
 public:
  JsonRecord(const JsonNode& object, JsonFault& fault) : object_(object), fault_(fault) {}
  bool string(std::string_view key, std::string& out, bool required = true);
  bool u64(std::string_view key, uint64_t& out);
  bool u32(std::string_view key, uint32_t& out);
  bool string_array(std::string_view key, std::vector<std::string>& out, bool required = true);
  // The member's node, or nullptr when absent (a fault only if required).
  const JsonNode* member(std::string_view key, bool required);
  bool fail(std::string message);

 private:
  const JsonNode& object_;
  JsonFault& fault_;
};

}  // namespace hv::update
