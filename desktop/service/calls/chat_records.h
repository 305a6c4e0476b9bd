// The chat's records as the service describes them: one file of a session's
// chat and one message. Lenient readers: a bad field takes its default, a
// record without a usable id is refused whole. Pure functions. [any]
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/records/session_records.h"

namespace hv::service {

inline constexpr uint64_t kChatFileMaxSize = 1073741824;  // 1 GiB

struct ChatFile {
  std::string id;         // 1 to 40 of "A"-"Z", "a"-"z", "0"-"9", "-", "_"
  std::string name;       // cleaned by chat_file_name_clean
  uint64_t size = 0;      // bytes, at most 1 GiB
  uint64_t received = 0;  // bytes, at most `size`
  bool complete = false;
  int64_t uploader = 0;   // the sender's member id, or 0
  bool deleted = false;
  bool operator==(const ChatFile&) const = default;
};

struct ChatMessage {
  int64_t id = 0;  // from 1 up
  std::optional<records::User> author;
  std::string text;  // at most 4000 characters, not trimmed
  std::optional<ChatFile> file;
  std::string created;  // a timestamp or empty
  bool operator==(const ChatMessage&) const = default;
};

// 1 to 40 bytes of "A"-"Z", "a"-"z", "0"-"9", "-" and "_".
bool chat_file_id_valid(std::string_view id);

// Nothing when the value is not an object or its "id" is refused.
std::optional<ChatFile> chat_file_read(const nlohmann::json& value);
// Nothing when its "id" is refused, or when it has neither a file nor a text
// that is more than white space.
std::optional<ChatMessage> chat_message_read(const nlohmann::json& value, std::string_view service_domain);

}  // namespace hv::service
