/*
 * Reads fields out of JSON values without throwing on a missing or mistyped one. The typed readers
 * go through json_member for the lookup, test the type before converting, and fall back to zero,
 * false, nothing or a given text. Text readers then cut or filter by whole characters.
 */
#include "desktop/session/src/json_read.h"

#include <nlohmann/json.hpp>

#include "base/utf8.h"

namespace hv::session {

const nlohmann::json* json_member(const nlohmann::json& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  // The pointer refers into `v`, so it must not outlive or survive a change of that object.
  return it == v.end() ? nullptr : &*it;
}

// Larger numbers lose their high bits: 4294967301 gives 5. Zero also stands for a missing field,
// and callers treat it as no peer.
uint32_t json_peer(const nlohmann::json& v, std::string_view key) {
  auto n = json_count(v, key);
  return n ? static_cast<uint32_t>(*n) : 0;
}

int64_t json_uid(const nlohmann::json& v, std::string_view key) {
  const auto* m = json_member(v, key);
  if (!m) return 0;
  // The unsigned test comes first because is_number_integer is true for unsigned values too, and
  // reading one above INT64_MAX as signed would turn it negative.
  if (m->is_number_unsigned()) {
    const uint64_t u = m->get<uint64_t>();
    return u > static_cast<uint64_t>(INT64_MAX) ? 0 : static_cast<int64_t>(u);
  }
  if (m->is_number_integer()) return m->get<int64_t>();
  return 0;
}

std::optional<uint64_t> json_count(const nlohmann::json& v, std::string_view key) {
  const auto* m = json_member(v, key);
  if (!m) return std::nullopt;
  if (m->is_number_unsigned()) return m->get<uint64_t>();
  // The parser stores non-negative integers as unsigned, but a value built in code from a signed
  // int lands here.
  if (m->is_number_integer()) {
    const int64_t i = m->get<int64_t>();
    if (i >= 0) return static_cast<uint64_t>(i);
  }
  return std::nullopt;
}

bool json_flag(const nlohmann::json& v, std::string_view key) {
  const auto* m = json_member(v, key);
  return m && m->is_boolean() && m->get<bool>();
}

std::optional<double> json_number_f64(const nlohmann::json& v, std::string_view key) {
  const auto* m = json_member(v, key);
  if (!m || !m->is_number()) return std::nullopt;
  return m->get<double>();
}

std::string text_cut(std::string_view text, size_t max_chars) {
  return std::string(utf8_truncate_chars(text, max_chars));
}

std::string json_text(const nlohmann::json& v, std::string_view key, size_t max_chars, std::string_view fallback) {
  const auto* m = json_member(v, key);
  if (!m || !m->is_string()) return std::string(fallback);
  return text_cut(m->get_ref<const std::string&>(), max_chars);
}

// The limit counts kept characters, not those read: "v1.2b3" with is_version_char and a limit of 3
// skips the "v" and gives "1.2".
std::string text_filtered(std::string_view text, size_t max_chars, bool (*keep)(char32_t)) {
  std::string out;
  size_t kept = 0;
  for (size_t pos = 0; pos < text.size() && kept < max_chars;) {
    char32_t cp = 0;
    const size_t n = utf8_decode(text, pos, cp);
    // A zero length would leave `pos` in place and loop forever, so reading ends with what was
    // kept so far.
    if (n == 0) break;
    if (keep(cp)) {
      out.append(text.substr(pos, n));
      ++kept;
    }
    pos += n;
  }
  return out;
}

std::string json_text_filtered(const nlohmann::json& v, std::string_view key, size_t max_chars,
                               bool (*keep)(char32_t)) {
  const auto* m = json_member(v, key);
  if (!m || !m->is_string()) return {};
  return text_filtered(m->get_ref<const std::string&>(), max_chars, keep);
}

bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_version_char(char32_t c) { return (c >= '0' && c <= '9') || c == '.'; }
bool is_tag_char(char32_t c) { return (c >= '0' && c <= '9') || c == ':' || c == '.'; }

// Takes a null pointer so that json_member's result can be passed straight in; entries that are
// not strings or are other words are skipped.
LockList lock_list_parse(const nlohmann::json* value) {
  LockList out;
  if (!value || !value->is_array()) return out;
  for (const auto& v : *value) {
    if (!v.is_string()) continue;
    const auto& s = v.get_ref<const std::string&>();
    if (s == "screen") out.screen = true;
    if (s == "control") out.control = true;
  }
  return out;
}

}  // namespace hv::session
