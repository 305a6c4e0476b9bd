/*
 * Reads chat files and messages out of the service's JSON and brings their fields into range for
 * later code. An entry without a usable id is dropped whole, while other missing fields fall back
 * to a default or stay empty. chat_message_read uses chat_file_read for the attached file.
 */
#include "desktop/service/calls/chat_records.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "desktop/service/calls/chat_text_rules.h"
#include "desktop/service/calls/lenient_json.h"
#include "desktop/service/calls/src/char_classes.h"
#include "desktop/service/calls/text_checks.h"

namespace hv::service {
namespace {

using nlohmann::json;

constexpr size_t kMaxTextChars = 4000;

}  // namespace

// Allows 1 to 40 characters from a set that needs no escaping, since chat_file_download puts the
// id straight into a URL.
bool chat_file_id_valid(std::string_view id) {
  if (id.empty() || id.size() > 40) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::optional<ChatFile> chat_file_read(const json& value) {
  const std::string* id = string_member(value, "id");
  if (!id || !chat_file_id_valid(*id)) return std::nullopt;
  ChatFile f;
  f.id = *id;
  f.name = chat_file_name_clean(string_or(value, "name", "file"));
  f.size = std::min(unsigned_member(value, "size").value_or(0), kChatFileMaxSize);
  // Bounded by the size already clamped above: size 100 with received 250 gives 100.
  f.received = std::min(unsigned_member(value, "received").value_or(0), f.size);
  f.complete = literal_true(value, "complete");
  f.uploader = std::max<int64_t>(signed_member(value, "uploader").value_or(0), 0);
  f.deleted = literal_true(value, "deleted");
  return f;
}

std::optional<ChatMessage> chat_message_read(const json& value, std::string_view service_domain) {
  const auto id = signed_member(value, "id");
  if (!id || *id < 1) return std::nullopt;
  ChatMessage m;
  m.id = *id;
  if (const json* author = member(value, "author")) m.author = user_parse(*author, service_domain);
  const std::string text = remove_chars(string_or(value, "text", ""), dropped_from_chat_text);
  // Cut after the removal, so dropped characters do not use up the limit.
  m.text = std::string(utf8_truncate_chars(text, kMaxTextChars));
  if (const json* file = member(value, "file")) m.file = chat_file_read(*file);
  m.created = parse_iso_timestamp(string_or(value, "created", ""));
  // A file that could not be read counts as none here, so a message with a bad file and blank text
  // is dropped too.
  if (!m.file && trim_unicode_space(m.text).empty()) return std::nullopt;
  return m;
}

}  // namespace hv::service
