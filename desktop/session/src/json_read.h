// The relay's JSON value rules: a missing or mistyped field takes its default
// and never makes a message fail; texts are cut to whole characters.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hv::session {

// The member's value, or nullptr when `v` is not an object or lacks `key`.
const nlohmann::json* json_member(const nlohmann::json& v, std::string_view key);
// Low 32 bits of a non-negative integer, else 0.
uint32_t json_peer(const nlohmann::json& v, std::string_view key);
// A signed 64-bit integer (non-negative up to 2^63-1, or negative), else 0.
int64_t json_uid(const nlohmann::json& v, std::string_view key);
// A non-negative integer, else nothing.
std::optional<uint64_t> json_count(const nlohmann::json& v, std::string_view key);
// True only for JSON true.
bool json_flag(const nlohmann::json& v, std::string_view key);
// Any number as a 64-bit float, else nothing.
std::optional<double> json_number_f64(const nlohmann::json& v, std::string_view key);
// The string cut to `max_chars` characters, else `fallback`.
std::string json_text(const nlohmann::json& v, std::string_view key, size_t max_chars,
                      std::string_view fallback = {});
// The string's characters that `keep` accepts, at most `max_chars` of them.
std::string json_text_filtered(const nlohmann::json& v, std::string_view key, size_t max_chars,
                               bool (*keep)(char32_t));
std::string text_filtered(std::string_view text, size_t max_chars, bool (*keep)(char32_t));
std::string text_cut(std::string_view text, size_t max_chars);

// Character classes the relay's texts are filtered by.
bool is_ascii_letter(char32_t c);
bool is_version_char(char32_t c);  // digits and "."
bool is_tag_char(char32_t c);      // digits, ":" and "."

// The room's "lock" list: whether it holds "screen" and "control" (both false
// when the value is not an array).
struct LockList {
  bool screen = false;
  bool control = false;
};
LockList lock_list_parse(const nlohmann::json* value);

}  // namespace hv::session
