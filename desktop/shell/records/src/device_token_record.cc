/*
 * Converts the token record to and from its stored JSON. Parsing runs the strict reader, copies
 * the wanted texts into a record and then wipes the parsed tree, whatever the verdict on its
 * content. Writing emits fixed keys and passes each value through json_string_append, which
 * escapes straight into the caller's string.
 */
#include "desktop/shell/records/device_token_record.h"

#include "base/json_reader.h"
#include "base/secure_wipe.h"
#include "base/utf8.h"

namespace hv::shell {
namespace {

// Wipes every text a parsed document holds (best effort: the reader's own
// temporaries are gone already).
void wipe(JsonValue& v) {
  if (!v.text.empty()) secure_wipe(v.text.data(), v.text.size());
  // Arrays and objects nest, so the wipe recurses; member keys are covered too, since an
  // unexpected document may carry anything there.
  for (JsonValue& item : v.items) wipe(item);
  for (JsonMember& m : v.members) {
    if (!m.key.empty()) secure_wipe(m.key.data(), m.key.size());
    wipe(m.value);
  }
}

}  // namespace

void json_string_append(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    const size_t len = utf8_decode(text, i, cp);
    // Length 0 means no valid sequence starts at `i`. Stepping one byte guarantees progress and
    // gives each bad byte its own replacement character.
    if (len == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD for a malformed byte
      ++i;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (cp < 0x20) {
          out += "\\u00";
          out.push_back(kHex[cp >> 4]);
          out.push_back(kHex[cp & 15]);
        } else {
          out.append(text.substr(i, len));
        }
    }
    i += len;
  }
  out.push_back('"');
}

std::optional<DeviceTokenRecord> device_token_parse(std::string_view text) {
  auto doc = json_read(text);
  if (!doc) return std::nullopt;
  std::optional<DeviceTokenRecord> out;
  if (doc->is_object()) {
    const JsonValue* t = doc->find("t");
    if (t && t->kind == JsonValue::Kind::kString) {
      DeviceTokenRecord r;
      r.t = t->text;
      if (const JsonValue* n = doc->find("n"); n && n->kind == JsonValue::Kind::kString) r.n = n->text;
      if (const JsonValue* h = doc->find("h"); h && h->kind == JsonValue::Kind::kString) r.h = h->text;
      out = std::move(r);
    }
  }
  // This must follow the copies above, because `t`, `n` and `h` point into the tree being wiped.
  wipe(*doc);
  return out;
}

std::string device_token_stored_form(const DeviceTokenRecord& record) {
  std::string out;
  out.reserve(16 + 2 * (record.h.size() + record.n.size() + record.t.size()));  // no regrowth copies
  out += "{\"h\":";
  json_string_append(out, record.h);
  out += ",\"n\":";
  json_string_append(out, record.n);
  out += ",\"t\":";
  json_string_append(out, record.t);
  out += "}";
  return out;
}

}  // namespace hv::shell
