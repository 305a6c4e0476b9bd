// The bodies of the chat commands of the interface: start an upload, send a
// chunk, send a message, list the chat, delete a file. Each takes the device
// token from the context ("signed_out" without one, nothing sent), runs one
// chat call and answers the interface's JSON or one error text. They block,
// so the command layer runs them on its worker pool. [any]
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "desktop/service/calls/chat_context.h"
#include "desktop/service/calls/chat_records.h"

namespace hv::service {

using ChatAnswer = Result<nlohmann::json, FailureText>;

// The interface forms, keys in their fixed order; an absent author or file is null.
nlohmann::json chat_file_serialize(const ChatFile& file);
nlohmann::json chat_message_serialize(const ChatMessage& message);

// The text a chat command answers for a failed call. Never forgets the token.
FailureText chat_error_text(const ApiError& e, std::string_view service_host);

// Whether the current session's "audio_midi" rule refuses a file of this name.
bool chat_session_rule_blocks(const ChatContext& ctx, std::string_view sid, std::string_view name);

// The body of a command request as the bridge received it.
struct IpcRequestBody {
  bool raw = false;  // raw bytes, not JSON
  ByteSpan bytes;
};
// The bytes of a raw body; "expected bytes" for JSON.
Result<ByteSpan, std::string> ipc_raw_body_bytes(const IpcRequestBody& body);

ChatAnswer cmd_chat_upload_start(const ChatContext& ctx, std::string_view sid, std::string_view name, uint64_t size,
                                 std::string_view sha256);
// {"file", "message"}, or {"resume": bytes held} when the service expects another offset.
ChatAnswer cmd_chat_upload_chunk(const ChatContext& ctx, std::string_view fid, uint64_t offset, ByteSpan chunk);
ChatAnswer cmd_chat_send(const ChatContext& ctx, std::string_view sid, std::string_view text);
ChatAnswer cmd_chat_list(const ChatContext& ctx, std::string_view sid, std::optional<int64_t> after);
ChatAnswer cmd_chat_file_delete(const ChatContext& ctx, std::string_view fid);

}  // namespace hv::service
