// Readers of the fields of one JSON object (signed update lists, pack
// manifests, bookkeeping files) for the record readers, with error texts that
// name the field and the place: "missing field `pack` at line 3 column 1".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_reader.h"

namespace hv::update {

struct JsonFault {
  std::string message;
  size_t offset = 0;  // byte offset of the character at which the fault was found
};

// "message at line L column C", counting both from 1.
std::string json_fault_text(std::string_view text, const JsonFault& fault);

// Each reader sets `fault` (at the object's end) and returns false when the
// member is missing or of the wrong kind.
class JsonRecord {
 public:
  JsonRecord(const JsonValue& object, JsonFault& fault) : object_(object), fault_(fault) {}
  bool string(std::string_view key, std::string& out, bool required = true);
  bool u64(std::string_view key, uint64_t& out);
  bool u32(std::string_view key, uint32_t& out);
  bool string_array(std::string_view key, std::vector<std::string>& out, bool required = true);
  // The member's value, or nullptr when absent (a fault only if required).
  const JsonValue* member(std::string_view key, bool required);
  bool fail(std::string message);

 private:
  const JsonValue& object_;
  JsonFault& fault_;
};

}  // namespace hv::update
