/*
 * Turns a relay's "move" message into a RelayMove, or nothing when a required field is wrong. The
 * target URL comes from "ws" or is derived from "media", and each of the two that is given as text
 * goes through url_policy_check. A bad relay id alone does not refuse the move.
 */
#include "desktop/relay/policy/relay_move.h"

#include <nlohmann/json.hpp>

#include "desktop/relay/policy/url_policy.h"

namespace hv::relay {
namespace {

constexpr std::string_view kMediaSuffix = "/session/media";
constexpr std::string_view kWsSuffix = "/session/ws";

bool valid_relay_id(const std::string& id) {
  if (id.empty() || id.size() > 16) return false;
  for (char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> relay_ws_url_from_media(const std::string* ws, const nlohmann::json& move) {
  // A "ws" text wins even when it is empty; the policy check in relay_parse_move then refuses it.
  if (ws) return *ws;
  const auto media = move.find("media");
  if (media == move.end() || !media->is_string()) return std::nullopt;
  std::string url = media->get<std::string>();
  // Only a suffix is replaced; a media URL with another ending is returned unchanged and serves as
  // the WebSocket URL.
  if (url.ends_with(kMediaSuffix)) {
    url.replace(url.size() - kMediaSuffix.size(), kMediaSuffix.size(), kWsSuffix);
  }
  return url;
}

std::optional<RelayMove> relay_parse_move(const nlohmann::json& value, std::string_view service_domain) {
  if (!value.is_object()) return std::nullopt;
  const auto t = value.find("t");
  if (t == value.end() || !t->is_string() || t->get_ref<const std::string&>() != "move") {
    return std::nullopt;
  }
  const auto epoch = value.find("epoch");
  if (epoch == value.end()) return std::nullopt;
  uint64_t epoch_value;
  // The unsigned form is read first because values above INT64_MAX, up to 18446744073709551615,
  // fit only there. The signed branch takes the remaining non-negative integers; -1, 2.5 and "3"
  // end in nullopt.
  if (epoch->is_number_unsigned()) {
    epoch_value = epoch->get<uint64_t>();
  } else if (epoch->is_number_integer() && epoch->get<int64_t>() >= 0) {
    epoch_value = uint64_t(epoch->get<int64_t>());
  } else {
    return std::nullopt;
  }
  std::string relay_id;
  if (const auto r = value.find("relay"); r != value.end() && r->is_string()) {
    // An id that fails the test, such as "EU2", leaves relay_id empty and the move still stands.
    if (valid_relay_id(r->get_ref<const std::string&>())) relay_id = r->get<std::string>();
  }
  const auto ws_it = value.find("ws");
  // Points into `value`, so it is valid only while `value` lives. A "ws" that is not a string
  // counts as absent, and "media" is used.
  const std::string* ws =
      (ws_it != value.end() && ws_it->is_string()) ? &ws_it->get_ref<const std::string&>() : nullptr;
  auto url = relay_ws_url_from_media(ws, value);
  if (!url || !url_policy_check(*url, "wss", "ws", service_domain)) return std::nullopt;
  // Checked as it was sent, even when "ws" supplied the URL: a good "ws" does not excuse a bad
  // "media".
  if (const auto media = value.find("media"); media != value.end() && media->is_string()) {
    if (!url_policy_check(media->get_ref<const std::string&>(), "wss", "ws", service_domain)) return std::nullopt;
  }
  return RelayMove{std::move(relay_id), epoch_value, std::move(*url)};
}

}  // namespace hv::relay
