/*
 * Checks and tidies text that crosses the boundary with the service: names, handles, tokens, media
 * addresses, versions and language codes. Most functions return the accepted value, or nullopt
 * when the input breaks a rule, so callers cannot mistake refused text for an empty result.
 * user_parse combines several of them to turn a JSON user object into a record. Nothing here keeps
 * state or does any I/O.
 */
#include "desktop/service/calls/text_checks.h"

#include <nlohmann/json.hpp>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "desktop/service/calls/src/char_classes.h"

namespace hv::service {
namespace {

// Spelled out as ranges so the answer does not depend on the locale and bytes outside ASCII are
// refused.
bool ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

std::string strip_control_chars(std::string_view text, size_t max_chars) {
  return keep_leading_chars(text, max_chars, [](char32_t cp) { return !is_control_char(cp); });
}

std::string clean_text(std::string_view text, size_t max_chars) {
  // Trimming comes after the cut, so a space left at the cut point is removed too and the result
  // may be shorter than max_chars.
  return std::string(trim_unicode_space(strip_control_chars(text, max_chars)));
}

// Gives the one spelling used for a handle: " @@Ann.B " becomes "ann.b". Spaces go before the "@"
// signs, so "@ ann" is refused because its inner space remains.
std::optional<std::string> handle_normalize(std::string_view text) {
  text = trim_unicode_space(text);
  while (!text.empty() && text.front() == '@') text.remove_prefix(1);
  // The limit applies after trimming, so surrounding spaces and leading "@" signs do not count
  // towards the 40.
  if (text.empty() || text.size() > 40) return std::nullopt;
  std::string out;
  for (char c : text) {
    if (!ascii_alnum(c) && c != '_' && c != '.' && c != '-') return std::nullopt;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

std::optional<std::string> json_token_field(const nlohmann::json& value, std::string_view key, size_t max_len) {
  if (!value.is_object()) return std::nullopt;
  const auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  const auto& s = it->get_ref<const std::string&>();
  // A token that is too long is refused and not shortened, since a cut token would be a different
  // value.
  if (s.empty() || s.size() > max_len) return std::nullopt;
  for (char c : s)
    if (!ascii_alnum(c) && c != '.' && c != '_' && c != '-') return std::nullopt;
  return s;
}

std::optional<std::string> media_url_path(std::string_view address, std::string_view service_domain) {
  const std::string prefix = "https://" + std::string(service_domain) + "/";
  if (!address.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = address.substr(prefix.size());
  if (rest.size() < 6 || rest.size() > 300 || !rest.starts_with("media/")) return std::nullopt;
  if (rest.find("..") != std::string_view::npos || rest.find("//") != std::string_view::npos) return std::nullopt;
  // "?" and "#" are not in the list, so an address with a query or fragment is refused.
  for (char c : rest)
    if (!ascii_alnum(c) && c != '%' && c != '-' && c != '.' && c != '/' && c != '_' && c != '~') return std::nullopt;
  return "/" + std::string(rest);
}

// A valid handle is the one requirement. A bad name, uid or avatar falls back or is left unset,
// and the user is still returned.
std::optional<records::User> user_parse(const nlohmann::json& value, std::string_view service_domain) {
  if (!value.is_object()) return std::nullopt;
  const auto h = value.find("handle");
  if (h == value.end() || !h->is_string()) return std::nullopt;
  auto handle = handle_normalize(h->get_ref<const std::string&>());
  if (!handle) return std::nullopt;
  records::User u;
  u.handle = *handle;
  const auto n = value.find("name");
  // The handle stands in when the name is missing or not a string. An empty string counts as a
  // name and stays empty.
  u.name = strip_control_chars(n != value.end() && n->is_string() ? n->get_ref<const std::string&>() : u.handle, 80);
  if (const auto id = value.find("uid"); id != value.end()) {
    // In nlohmann::json is_number_integer is also true for unsigned numbers, so those are excluded
    // here and range-checked in the next branch.
    if (id->is_number_integer() && !id->is_number_unsigned()) {
      u.uid = id->get<int64_t>();
    } else if (id->is_number_unsigned()) {
      const uint64_t v = id->get<uint64_t>();
      u.uid = v <= uint64_t(INT64_MAX) ? static_cast<int64_t>(v) : 0;
    }
  }
  // media_url_path serves as a test here; the record keeps the full address, not the path.
  if (const auto a = value.find("avatar"); a != value.end() && a->is_string() &&
                                           media_url_path(a->get_ref<const std::string&>(), service_domain))
    u.avatar = a->get<std::string>();
  return u;
}

std::optional<std::string> relay_name_check(std::string_view text) {
  if (text.empty() || text.size() > 16) return std::nullopt;
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return std::nullopt;
  return std::string(text);
}

// Accepts exactly three dot-separated groups of one to six digits. "1.20.3" passes; "1.2" has too
// few groups, and "1.2." fails on the empty group after the last dot.
bool version_text_check(std::string_view text) {
  int parts = 0;
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find('.', start);
    const std::string_view part = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    if (part.empty() || part.size() > 6) return false;
    for (char c : part)
      if (c < '0' || c > '9') return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 3;
}

// Gives the candidate back when it is a supported language other than the given one, so text is
// not translated into the language it is already in.
std::optional<std::string> target_language_filter(std::string_view candidate, std::string_view given) {
  if ((candidate == "en" || candidate == "ru") && candidate != given) return std::string(candidate);
  return std::nullopt;
}

}  // namespace hv::service
