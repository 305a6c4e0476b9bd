/*
 * Reads single arguments out of the interface's JSON and checks their shape. Lookups go through
 * door_arg, which turns a missing member into JSON null, so the readers need just one type check
 * to cover missing and wrongly typed input. The id readers and the list readers return either a
 * checked copy or an error text, while clean_chat_text repairs its input and leaves the length
 * decision to its caller.
 */
#include "desktop/service/calls/src/door_args.h"

#include <nlohmann/json.hpp>

#include "base/unicode_space.h"
#include "desktop/service/calls/src/char_classes.h"

namespace hv::service {
namespace {

bool id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool id_of_length(std::string_view text, size_t len) {
  if (text.size() != len) return false;
  for (char c : text)
    if (!id_char(c)) return false;
  return true;
}

bool is_language_code(std::string_view text) {
  return text.size() == 2 && text[0] >= 'a' && text[0] <= 'z' && text[1] >= 'a' && text[1] <= 'z';
}

// Refuses the whole list at the first bad element instead of skipping it. The size is tested
// before any element, so an overlong list reports "too many" even if its elements are bad too. An
// empty list passes; callers that need an element must check for it.
template <class Check>
DoorList read_list(const nlohmann::json& value, size_t limit, Check check, const char* bad) {
  if (!value.is_array()) return Unexpected(std::string("expected a list"));
  if (value.size() > limit) return Unexpected(std::string("too many"));
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    // The is_string test has to come first: get_ref throws when the value has another type.
    if (!element.is_string() || !check(element.get_ref<const std::string&>())) return Unexpected(std::string(bad));
    out.push_back(element.get<std::string>());
  }
  return out;
}

// The first range includes the zero-width joiner U+200D, so an emoji built from joined parts falls
// apart into those parts.
bool dropped_from_stream_chat(char32_t cp) {
  return is_control_char(cp) || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2060 && cp <= 0x2069) || cp == 0xFEFF;
}

}  // namespace

const nlohmann::json& door_arg(const nlohmann::json& args, std::string_view key) {
  // Static because the function returns a reference, which must outlive the call. In the other
  // case the reference points into `args` and is valid only as long as `args` is alive and
  // unchanged.
  static const nlohmann::json kNull;
  if (!args.is_object()) return kNull;
  const auto it = args.find(key);
  return it == args.end() ? kNull : *it;
}

bool door_arg_given(const nlohmann::json& args, std::string_view key) { return !door_arg(args, key).is_null(); }

bool is_door_id(std::string_view text) { return id_of_length(text, 12); }
bool is_stream_link_id(std::string_view text) { return id_of_length(text, 11); }

bool is_slug(std::string_view text) {
  if (text.empty() || text.size() > 40) return false;
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

Result<std::string, std::string> door_arg_sid(const nlohmann::json& args) {
  const nlohmann::json& v = door_arg(args, "sid");
  if (!v.is_string() || !session_id_valid(v.get_ref<const std::string&>())) {
    return Unexpected(std::string("bad session"));
  }
  return v.get<std::string>();
}

Result<std::string, std::string> door_arg_id(const nlohmann::json& args) {
  const nlohmann::json& v = door_arg(args, "id");
  if (!v.is_string() || !is_door_id(v.get_ref<const std::string&>())) return Unexpected(std::string("bad id"));
  return v.get<std::string>();
}

DoorList read_slug_list(const nlohmann::json& value, size_t limit) {
  return read_list(value, limit, is_slug, "bad value");
}

DoorList read_language_list(const nlohmann::json& value) {
  return read_list(value, 5, is_language_code, "bad language");
}

std::string clean_chat_text(std::string_view text) {
  // Tabs and line breaks are white space between words, not characters to drop.
  const std::string kept = keep_leading_chars(
      text, 301, [](char32_t cp) { return is_unicode_space(cp) || !dropped_from_stream_chat(cp); });
  std::string out;
  for (std::string_view piece : split_unicode_space(kept)) {
    // Neighbouring white space can yield empty pieces. Skipping them and adding a blank only
    // before a later piece turns " a \t b " into "a b".
    if (piece.empty()) continue;
    if (!out.empty()) out += ' ';
    out.append(piece);
  }
  return out;
}

}  // namespace hv::service
