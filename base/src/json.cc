/*
 * Turns JSON text into nlohmann trees and writes such trees back as text. Parsing goes through
 * json_read, whose JsonValue is then rebuilt recursively as a plain or ordered tree; nlohmann's
 * own parser is not used. The plain tree sorts its keys, the ordered one keeps them as they came.
 */
#include "base/json.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace hv {
namespace {

// Builds a tree of `value`; from an rvalue the strings are moved, not copied.
template <class J, class V>
J tree(V&& value) {
  using Kind = JsonValue::Kind;
  switch (value.kind) {
    case Kind::kNull: return nullptr;
    case Kind::kBool: return value.boolean;
    case Kind::kUnsigned: return value.unsigned_value;
    case Kind::kNegative: return value.negative_value;
    case Kind::kFloat: return value.float_value;
    case Kind::kString: return std::forward<V>(value).text;
    case Kind::kArray: {
      J out = J::array();
      auto& items = out.template get_ref<typename J::array_t&>();
      items.reserve(value.items.size());
      for (auto& item : value.items) items.push_back(tree<J>(std::forward<V>(item)));
      return out;
    }
    case Kind::kObject: {
      J out = J::object();
      // Assignment by key lets the last duplicate win: {"a":1,"a":2} gives a = 2. The ordered tree
      // keeps the place of the first.
      for (auto& member : value.members) out[member.key] = tree<J>(std::forward<V>(member.value));
      return out;
    }
  }
  return nullptr;
}

template <class J>
Result<J, std::string> parse(std::string_view text, int max_depth) {
  auto doc = json_read(text, {.duplicates = JsonDuplicates::kKeep, .max_depth = max_depth});
  if (!doc) {
    // This fault gets a fixed text without line and column; the others carry both.
    if (doc.error().kind == JsonReadError::Kind::kTooDeep) return Unexpected(std::string("nesting too deep"));
    return Unexpected(doc.error().text());
  }
  return tree<J>(std::move(*doc));
}

}  // namespace

Result<nlohmann::json, std::string> json_parse(std::string_view text, int max_depth) {
  return parse<nlohmann::json>(text, max_depth);
}
Result<nlohmann::ordered_json, std::string> json_parse_ordered(std::string_view text, int max_depth) {
  return parse<nlohmann::ordered_json>(text, max_depth);
}

nlohmann::json json_tree(const JsonValue& value) { return tree<nlohmann::json>(value); }

std::string json_compact(const nlohmann::json& value) {
  // An indent of -1 keeps everything on one line, and false leaves non-ASCII characters unescaped.
  // The replace handler puts U+FFFD for invalid UTF-8, where the default handler would throw.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
std::string json_compact(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
std::string json_pretty(const nlohmann::json& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}
std::string json_pretty(const nlohmann::ordered_json& value) {
  return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace hv
