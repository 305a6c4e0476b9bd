// The chat calls of the service: start a file upload, send one chunk of it,
// post a text message, list a session's messages and delete a file. Each
// checks its arguments first (a failed check sends nothing), blocks until the
// reply is read and never retries. A 401 is reported as SignedOut but leaves
// the stored device token alone. [any]
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "desktop/service/calls/api_client.h"
#include "desktop/service/calls/chat_records.h"

namespace hv::service {

inline constexpr uint64_t kChatChunkMin = 65536;
inline constexpr uint64_t kChatChunkMax = 8388608;

struct ChatUploadSlot {
  ChatFile file;
  uint64_t chunk_size = kChatChunkMax;  // bytes, 64 KiB to 8 MiB
  bool operator==(const ChatUploadSlot&) const = default;
};

struct ChatChunkReply {
  ChatFile file;
  std::optional<ChatMessage> message;  // once the service posted the whole file
  bool operator==(const ChatChunkReply&) const = default;
};

// The service holds `received` bytes and expects the upload to go on from there.
struct ChatWrongOffset {
  uint64_t received = 0;
  bool operator==(const ChatWrongOffset&) const = default;
};
using ChatChunkError = std::variant<ApiError, ChatWrongOffset>;

struct ChatPage {
  std::vector<ChatMessage> messages;  // strictly increasing ids, at most 200
  bool more = false;
  bool operator==(const ChatPage&) const = default;
};

// `sha256` is sent (in lower case) only when it is 64 hex digits.
Result<ChatUploadSlot, ApiError> chat_upload_begin(const ApiClient& client, const std::string& device_token,
                                                   std::string_view sid, std::string_view name, uint64_t size,
                                                   std::string_view sha256);

// Sends 1 byte to 8 MiB on the transfer agent, straight from `chunk`.
Result<ChatChunkReply, ChatChunkError> chat_chunk_put(const ApiClient& client, const std::string& device_token,
                                                      std::string_view fid, uint64_t offset, ByteSpan chunk);

Result<ChatMessage, ApiError> chat_message_post(const ApiClient& client, const std::string& device_token,
                                                std::string_view sid, std::string_view text);

// The messages after `after` (below 1 asks from the start).
Result<ChatPage, ApiError> chat_list_fetch(const ApiClient& client, const std::string& device_token,
                                           std::string_view sid, int64_t after);

Status<ApiError> chat_file_delete_request(const ApiClient& client, const std::string& device_token,
                                          std::string_view fid);

// The byte count of a refused chunk's reply: its file's "received", else
// the digits of its "message"; nothing when neither gives one.
std::optional<uint64_t> chat_resume_offset(const nlohmann::json& reply);

ChatPage chat_list_read(const nlohmann::json& reply, std::string_view service_domain);

}  // namespace hv::service
