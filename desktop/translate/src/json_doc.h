// A JSON document as a tree that keeps every object member in document order,
// repeated keys included, so that each record reader decides what a repeated
// key means. The one place where the translation code parses JSON text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace hv::translate {

struct JsonDoc {
  enum class Kind { kNull, kBool, kUnsigned, kNegative, kFloat, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  uint64_t unsigned_value = 0;
  std::string text;
  std::vector<JsonDoc> items;
  std::vector<std::string> keys;  // object members in document order, beside `values`
  std::vector<JsonDoc> values;

  // "null", "a boolean", "an unsigned integer", ... for error texts.
  std::string_view kind_name() const;
};

// Parses one JSON value with white space around it; nesting is limited to 128
// levels. Fails with the parser's message.
Result<JsonDoc, std::string> json_doc_parse(std::string_view text);

}  // namespace hv::translate
