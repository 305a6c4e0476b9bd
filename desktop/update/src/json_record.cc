/*
 * Reads typed members out of one parsed JSON object. Each reader looks its key up through member,
 * checks the kind and writes the output only on success; on failure it records a message through
 * fail and returns false. fault_ keeps just the latest failure, so a caller that wants the first
 * one must stop there.
 */
#include "desktop/update/src/json_record.h"

namespace hv::update {

std::string json_fault_text(std::string_view text, const JsonFault& fault) {
  return json_error_at(text, fault.offset, fault.message).text();
}

bool JsonRecord::fail(std::string message) {
  // Faults are placed at the object's end, not at the member. The test for 0 avoids a position
  // before the start of the text.
  fault_ = {std::move(message), object_.end_offset ? object_.end_offset - 1 : 0};  // the closing brace
  return false;
}

const JsonValue* JsonRecord::member(std::string_view key, bool required) {
  const JsonValue* n = object_.find(key);
  if (!n && required) fail("missing field `" + std::string(key) + "`");
  return n;
}

bool JsonRecord::string(std::string_view key, std::string& out, bool required) {
  const JsonValue* n = member(key, required);
  // An absent optional member is a success that leaves out as it was, so the caller's default
  // survives; an absent required one has already recorded its fault in member.
  if (!n) return !required;
  if (n->kind != JsonValue::Kind::kString)
    return fail(std::string("invalid type: ") + n->kind_name() + ", expected a string for `" + std::string(key) + "`");
  out = n->text;
  return true;
}

bool JsonRecord::u64(std::string_view key, uint64_t& out) {
  const JsonValue* n = member(key, true);
  if (!n) return false;
  if (n->kind != JsonValue::Kind::kUnsigned)
    return fail(std::string("invalid type: ") + n->kind_name() + ", expected u64 for `" + std::string(key) + "`");
  out = n->unsigned_value;
  return true;
}

bool JsonRecord::u32(std::string_view key, uint32_t& out) {
  uint64_t v = 0;
  if (!u64(key, v)) return false;
  // Checked before the narrowing cast: 4294967295 fits, while 4294967296 would turn into 0.
  if (v > UINT32_MAX) return fail("invalid value: integer `" + std::to_string(v) + "`, expected u32 for `" + std::string(key) + "`");
  out = static_cast<uint32_t>(v);
  return true;
}

bool JsonRecord::string_array(std::string_view key, std::vector<std::string>& out, bool required) {
  const JsonValue* n = member(key, required);
  if (!n) return !required;
  if (n->kind != JsonValue::Kind::kArray)
    return fail(std::string("invalid type: ") + n->kind_name() + ", expected a sequence for `" + std::string(key) + "`");
  // Collected aside first, so a wrong item halfway through leaves out untouched.
  std::vector<std::string> items;
  for (const auto& item : n->items) {
    if (item.kind != JsonValue::Kind::kString)
      return fail(std::string("invalid type: ") + item.kind_name() + ", expected a string in `" + std::string(key) + "`");
    items.push_back(item.text);
  }
  out = std::move(items);
  return true;
}

}  // namespace hv::update
