// Small checks of texts that come from the service or the user, used before
// they become handles, tokens, addresses or times. Pure functions.
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/records/session_records.h"
#include "desktop/records/time_text.h"

namespace hv::service {

using records::session_id_valid;
// Removes the control characters U+0000..U+001F and U+007F..U+009F and keeps
// at most `max_chars` of the others; nothing is trimmed.
std::string strip_control_chars(std::string_view text, size_t max_chars);
// The same, then white space (Unicode White_Space) trimmed at both ends: the
// result has at most `max_chars` characters and may be empty.
std::string clean_text(std::string_view text, size_t max_chars);

std::optional<std::string> handle_normalize(std::string_view text);
std::optional<std::string> json_token_field(const nlohmann::json& value, std::string_view key, size_t max_len);
// The request path of a media address on the service ("https://" and
// `service_domain`), or nothing.
std::optional<std::string> media_url_path(std::string_view address, std::string_view service_domain);
// A user record; an avatar address that is not a media address of the service is dropped.
std::optional<records::User> user_parse(const nlohmann::json& value, std::string_view service_domain);
// The timestamp cleanup of every service time: time_text_filter(text, 40)
// kept only in the shape of a UTC date and time, else the empty text.
using records::parse_iso_timestamp;
using records::time_text_filter;

std::optional<std::string> relay_name_check(std::string_view text);
bool version_text_check(std::string_view text);
std::optional<std::string> target_language_filter(std::string_view candidate, std::string_view given);

}  // namespace hv::service
