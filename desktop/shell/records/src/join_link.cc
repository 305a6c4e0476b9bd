/*
 * Reads join links and handles the short-lived rejoin record. A link is reduced to its session id,
 * which must pass the same validity check as the id in a rejoin record. The record is written with
 * a timestamp, and the reader uses that to drop old ones before it looks at the other members.
 */
#include "desktop/shell/records/join_link.h"

#include "base/json_reader.h"
#include "base/utf8.h"
#include "desktop/records/session_records.h"
#include "desktop/shell/records/device_token_record.h"

namespace hv::shell {

std::optional<std::string> parse_deep_link(std::string_view text) {
  if (text.size() <= 22 || !text.starts_with(kJoinLinkPrefix)) return std::nullopt;
  std::string_view rest = text.substr(kJoinLinkPrefix.size());
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  // Only slashes at the very end were stripped, so an id followed by "/?x" still fails here.
  if (!records::session_id_valid(rest)) return std::nullopt;
  return std::string(rest);
}

std::string rejoin_json(std::string_view sid, std::string_view title, bool share, uint64_t ts_ms) {
  std::string out = "{\"sid\":";
  json_string_append(out, sid);
  out += ",\"title\":";
  json_string_append(out, title);
  out += ",\"share\":";
  out += share ? "true" : "false";
  out += ",\"ts\":" + std::to_string(ts_ms) + "}";
  return out;
}

std::optional<Rejoin> rejoin_read(std::string_view text, uint64_t now_ms) {
  auto doc = json_read(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  const JsonValue* ts = doc->find("ts");
  if (!ts || ts->kind != JsonValue::Kind::kUnsigned) return std::nullopt;
  // The comparison keeps the unsigned subtraction from wrapping: at 1,000,000 a stamp of 999,999
  // gives age 1, and 1,000,001 gives 0. An age of 299,999 passes below and 300,000 does not.
  const uint64_t age = now_ms > ts->unsigned_value ? now_ms - ts->unsigned_value : 0;
  if (age >= kRejoinMaxAgeMs) return std::nullopt;
  const JsonValue* sid = doc->find("sid");
  if (!sid || sid->kind != JsonValue::Kind::kString || !records::session_id_valid(sid->text)) return std::nullopt;
  Rejoin r;
  r.sid = sid->text;
  if (const JsonValue* t = doc->find("title"); t && t->kind == JsonValue::Kind::kString)
    r.title = std::string(utf8_truncate_chars(t->text, kRejoinTitleChars));
  if (const JsonValue* s = doc->find("share"); s && s->kind == JsonValue::Kind::kBool) r.share = s->boolean;
  return r;
}

}  // namespace hv::shell
