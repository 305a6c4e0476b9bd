/*
 * Builds the request bodies and one query for what happens in and around a room: events, splits,
 * contributions, broadcasts, stream links and stream chat. Functions that return plain JSON or
 * text cannot fail; they drop unusable input or fall back to a default. Those that return a
 * DoorBody can refuse, and the split is the strictest of them because its parts must fit together.
 */
#include "desktop/service/calls/src/door_room_bodies.h"

#include <array>
#include <charconv>
#include <limits>
#include <string_view>

#include "base/utf8.h"
#include "desktop/service/calls/src/door_args.h"
#include "desktop/service/calls/lenient_json.h"

namespace hv::service {
namespace {

constexpr std::array<std::string_view, 12> kEventKinds = {
    "connected",  "disconnected", "mic_on",     "mic_off",    "camera_on",   "camera_off",
    "screen_on",  "screen_off",   "screen_ask", "control_on", "control_off", "control_ask"};
// A subset of kEventKinds: only for these does door_events_body pass on a "uid". A new kind that
// concerns another member must be added to both lists.
constexpr std::array<std::string_view, 4> kEventKindsWithMember = {"screen_ask", "control_on", "control_off",
                                                                   "control_ask"};
constexpr std::array<std::string_view, 5> kContributionKinds = {"beat", "vocal", "melody", "lyrics", "mix"};

template <size_t N>
bool one_of(const std::array<std::string_view, N>& set, std::string_view text) {
  for (std::string_view s : set)
    if (s == text) return true;
  return false;
}

// A whole number from 1 to 2^63 - 1.
std::optional<int64_t> positive_whole(const nlohmann::json& v) {
  auto n = whole_signed(v);
  if (!n || *n <= 0) return std::nullopt;
  return n;
}

// The decimal text of a signed 64-bit integer ("+07", "-3"), rewritten plainly.
std::optional<std::string> plain_decimal(std::string_view name) {
  // The sign is taken off by hand because from_chars accepts a "-" but not a "+". Equal numbers
  // get equal text: "+007" becomes "7" and "-0" becomes "0".
  std::string_view digits = name;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // Parse the whole signed text so that -9223372036854775808 fits.
  const std::string text = (negative ? "-" : "") + std::string(digits);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // All characters are digits by now, so this catches numbers that do not fit in 64 bits, such as
  // 9223372036854775808.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return std::to_string(value);
}

}  // namespace

nlohmann::json door_again_body(const nlohmann::json& args) {
  const nlohmann::json& again = door_arg(args, "again");
  return {{"again", again.is_boolean() ? again.get<bool>() : true}};
}

nlohmann::json door_room_skip_body(const nlohmann::json& args) {
  nlohmann::json body = nlohmann::json::object();
  // A uid that is missing or not positive leaves the body as {} and is not reported.
  if (auto uid = positive_whole(door_arg(args, "uid"))) body["uid"] = *uid;
  return body;
}

DoorBody door_events_body(const nlohmann::json& args) {
  const nlohmann::json& events = door_arg(args, "events");
  if (!events.is_array()) return Unexpected(std::string("no events"));
  nlohmann::json out = nlohmann::json::array();
  size_t seen = 0;
  for (const auto& e : events) {
    // The limit counts the elements looked at, including skipped ones. If the first 50 are all
    // unknown, a good event in place 51 is not reached.
    if (seen++ == 50) break;
    const std::string* kind = string_member(e, "kind");
    if (!kind || !one_of(kEventKinds, *kind)) continue;
    nlohmann::json event = {{"kind", *kind}};
    const std::string* at = string_member(e, "at");
    // An event without a readable time is still sent, just without "at".
    if (std::string time = parse_iso_timestamp(at ? *at : ""); !time.empty()) event["at"] = time;
    if (one_of(kEventKindsWithMember, *kind)) {
      if (const nlohmann::json* uid = member(e, "uid")) {
        if (auto n = positive_whole(*uid)) event["uid"] = *n;
      }
    }
    out.push_back(std::move(event));
  }
  // A list in which no event was usable gives the same error as no list at all, so an empty list
  // is never sent.
  if (out.empty()) return Unexpected(std::string("no events"));
  return nlohmann::json{{"events", std::move(out)}};
}

DoorBody door_version_body(const nlohmann::json& args) {
  auto version = whole_unsigned(door_arg(args, "version"));
  if (!version) return Unexpected(std::string("bad version"));
  return nlohmann::json{{"version", *version}};
}

DoorBody door_split_body(const nlohmann::json& args) {
  // A missing or null split is sent as an explicit null, which differs from an empty object: that
  // one is refused below.
  if (!door_arg_given(args, "split")) return nlohmann::json{{"split", nullptr}};
  const nlohmann::json& split = door_arg(args, "split");
  if (!split.is_object() || split.empty() || split.size() > 10) return Unexpected(std::string("bad split"));
  nlohmann::json shares = nlohmann::json::object();
  // Shares are whole numbers with 10000 for 100%, so 2500 is 25%. With at most 10 entries of at
  // most 10000 each, the sum cannot overflow.
  uint64_t sum = 0;
  for (const auto& [name, value] : split.items()) {
    auto uid = plain_decimal(name);
    auto share = whole_unsigned(value);
    // "+7" and "7" name one member: counting both would send a share the sum never saw.
    if (!uid || !share || *share > 10000 || shares.contains(*uid)) return Unexpected(std::string("bad split"));
    // Stored under the rewritten number, so {"7": 6000, "+9": 4000} is sent as {"7": 6000, "9":
    // 4000}.
    shares[*uid] = *share;
    sum += *share;
  }
  if (sum != 10000) return Unexpected(std::string("The shares must add up to exactly 100%."));
  return nlohmann::json{{"split", std::move(shares)}};
}

DoorBody door_contribution_body(const nlohmann::json& args) {
  const nlohmann::json& list = door_arg(args, "contributions");
  if (!list.is_array()) return Unexpected(std::string("bad list"));
  nlohmann::json kinds = nlohmann::json::array();
  for (const auto& e : list) {
    // Unknown entries are skipped without an error, while order and repeats are kept. An empty
    // result is valid and is sent as [].
    if (e.is_string() && one_of(kContributionKinds, e.get_ref<const std::string&>())) kinds.push_back(e);
  }
  return nlohmann::json{{"contributions", std::move(kinds)}};
}

nlohmann::json door_broadcast_body(const nlohmann::json& args) {
  nlohmann::json ids = nlohmann::json::array();
  if (const nlohmann::json& list = door_arg(args, "destinations"); list.is_array()) {
    for (const auto& e : list) {
      // This limit counts the ids kept, so unusable elements do not use up places, unlike the
      // limit on events.
      if (ids.size() == 10) break;
      if (auto id = whole_unsigned(e)) ids.push_back(*id);
    }
  }
  // "destinations" is always present, even when empty; "page" and "link" appear only when given as
  // booleans.
  nlohmann::json body = {{"destinations", std::move(ids)}};
  for (const char* key : {"page", "link"}) {
    if (auto b = bool_member(args, key)) body[key] = *b;
  }
  return body;
}

nlohmann::json door_stream_link_body(const nlohmann::json& args) {
  const nlohmann::json& ttl = door_arg(args, "ttl");
  std::string kept = "24h";
  // Any other lifetime falls back to a day without an error: "2h" gives "24h".
  if (ttl.is_string() && (ttl == "1h" || ttl == "24h" || ttl == "7d")) kept = ttl.get<std::string>();
  const nlohmann::json& label = door_arg(args, "label");
  return {{"ttl", kept}, {"label", clean_text(label.is_string() ? label.get_ref<const std::string&>() : "", 40)}};
}

std::string door_stream_chat_query(const nlohmann::json& args) {
  // "after" is always sent and starts at 0 when it is missing or unusable, while "rev" is left
  // out. Both are numbers, so neither needs encoding.
  std::string query = "?after=" + std::to_string(whole_unsigned(door_arg(args, "after")).value_or(0));
  if (auto rev = whole_unsigned(door_arg(args, "rev"))) query += "&rev=" + std::to_string(*rev);
  return query;
}

DoorBody door_stream_say_body(const nlohmann::json& args) {
  const nlohmann::json& text = door_arg(args, "text");
  const std::string line = clean_chat_text(text.is_string() ? text.get_ref<const std::string&>() : "");
  // clean_chat_text keeps up to 301 characters, which is what lets this test notice an overlong
  // line. The line is refused, not sent in shortened form.
  if (line.empty() || utf8_length(line) > 300) return Unexpected(std::string("bad text"));
  return nlohmann::json{{"text", line}};
}

}  // namespace hv::service
