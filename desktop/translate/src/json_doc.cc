/*
 * Builds a JsonDoc from the JSON library's SAX events instead of its own object type, which would
 * keep one member per key. Each finished value goes through put, into the innermost open container
 * or, when none is open, into the root. A callback that returns false stops the parse, with the
 * reason left in `error`.
 */
#include "desktop/translate/src/json_doc.h"

#include <nlohmann/json.hpp>

#include "base/json.h"

namespace hv::translate {
namespace {

using nlohmann::json;

// Builds the tree from nlohmann's SAX events: a stack of open containers.
class Builder {
 public:
  JsonDoc root;
  std::string error;

  bool null() { return put(JsonDoc{}); }
  bool boolean(bool v) {
    JsonDoc d{.kind = JsonDoc::Kind::kBool};
    d.boolean = v;
    return put(std::move(d));
  }
  bool number_integer(json::number_integer_t v) {
    // Zero and above count as unsigned, whichever callback brings them. Of a negative number only
    // the kind is kept, not the value, and the same goes for floats.
    if (v >= 0) return number_unsigned(static_cast<uint64_t>(v));
    return put(JsonDoc{.kind = JsonDoc::Kind::kNegative});
  }
  bool number_unsigned(json::number_unsigned_t v) {
    JsonDoc d{.kind = JsonDoc::Kind::kUnsigned};
    d.unsigned_value = v;
    return put(std::move(d));
  }
  bool number_float(json::number_float_t, const json::string_t&) { return put(JsonDoc{.kind = JsonDoc::Kind::kFloat}); }
  bool string(json::string_t& v) {
    JsonDoc d{.kind = JsonDoc::Kind::kString};
    d.text = std::move(v);
    return put(std::move(d));
  }
  bool binary(json::binary_t&) { return fail("binary values are not JSON"); }
  bool start_object(std::size_t) { return open(JsonDoc::Kind::kObject); }
  bool start_array(std::size_t) { return open(JsonDoc::Kind::kArray); }
  bool key(json::string_t& k) {
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) { return fail(e.what()); }

 private:
  bool fail(std::string text) {
    if (error.empty()) error = std::move(text);
    return false;
  }
  bool open(JsonDoc::Kind kind) {
    // Tested before the push, so the container that would exceed the limit is never opened. The
    // limit also bounds how deep the tree's recursive destructor goes.
    if (stack_.size() >= static_cast<size_t>(kJsonMaxDepth)) return fail("nesting too deep");
    JsonDoc d{.kind = kind};
    stack_.push_back({std::move(d), std::move(key_)});
    return true;
  }
  // The parser reports an end only after its start, so the stack is not empty. In {"a":{"b":1}}
  // the key "b" has overwritten "a" by now; the frame brings "a" back for put to file the inner
  // object under.
  bool close() {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    key_ = std::move(f.key);
    return put(std::move(f.value));
  }
  bool put(JsonDoc v) {
    if (stack_.empty()) {
      root = std::move(v);
    } else if (JsonDoc& top = stack_.back().value; top.kind == JsonDoc::Kind::kObject) {
      // Keys and values are always added together, so the same index in both is one member.
      top.keys.push_back(std::move(key_));
      top.values.push_back(std::move(v));
    } else {
      top.items.push_back(std::move(v));
    }
    return true;
  }

  struct Frame {
    JsonDoc value;
    std::string key;  // the key under which the container sits in its parent
  };
  std::vector<Frame> stack_;
  std::string key_;
};

}  // namespace

std::string_view JsonDoc::kind_name() const {
  switch (kind) {
    case Kind::kNull: return "null";
    case Kind::kBool: return "a boolean";
    case Kind::kUnsigned: return "an unsigned integer";
    case Kind::kNegative: return "a negative integer";
    case Kind::kFloat: return "a floating-point number";
    case Kind::kString: return "a string";
    case Kind::kArray: return "an array";
    case Kind::kObject: return "an object";
  }
  return "a value";
}

Result<JsonDoc, std::string> json_doc_parse(std::string_view text) {
  Builder b;
  bool ok = false;
  try {
    ok = json::sax_parse(text, &b, json::input_format_t::json, /*strict=*/true);
  } catch (const std::exception& e) {
    return Unexpected(std::string(e.what()));
  }
  // Bad syntax arrives here as false, with the text stored by parse_error; the catch above takes
  // what was thrown instead.
  if (!ok) return Unexpected(b.error.empty() ? std::string("invalid JSON") : b.error);
  return std::move(b.root);
}

}  // namespace hv::translate
