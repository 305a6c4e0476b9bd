#include "desktop/service/calls/chat_calls.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "desktop/service/calls/chat_text_rules.h"
#include "desktop/service/calls/http_transfer.h"
#include "desktop/service/calls/lenient_json.h"
#include "desktop/service/calls/src/call_status.h"
#include "desktop/service/calls/text_checks.h"

namespace hv::service {
namespace {

using nlohmann::json;

constexpr size_t kChunkReplyLimit = 262144;
constexpr size_t kDeleteReplyLimit = 65536;
constexpr size_t kMaxPage = 200;

std::optional<std::string> sha256_text(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  std::string out;
  for (char c : text) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    out += c;
  }
  return out;
}

// The chat's JSON calls: 410 is Ended, the rest goes through api_check_status.
Result<json, ApiError> chat_request(const ApiClient& client, const std::string& token, std::string_view method,
                                    const std::string& path, const json* body, uint16_t own_status,
                                    ApiError own_error) {
  json reply;
  auto status = api_request(client, method, path, body, &token, reply, OnSignedOut::kKeepToken);
  if (!status) return status.error();
  if (*status == own_status) return own_error;
  if (auto e = api_check_status(*status, reply)) return *e;
  return reply;
}

}  // namespace

std::optional<uint64_t> chat_resume_offset(const json& reply) {
  if (const json* file = member(reply, "file"))
    if (auto received = unsigned_member(*file, "received")) return received;
  const std::string* message = string_member(reply, "message");
  if (!message) return std::nullopt;
  uint64_t n = 0;
  bool any = false;
  for (char c : *message) {
    if (c < '0' || c > '9') continue;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
    any = true;
  }
  return any ? std::optional(n) : std::nullopt;
}

ChatPage chat_list_read(const json& reply, std::string_view service_domain) {
  ChatPage page;
  auto read = read_leading<ChatMessage>(array_member(reply, "messages"), kMaxPage,
                                        [&](const json& e) { return chat_message_read(e, service_domain); });
  for (auto& m : read)
    if (page.messages.empty() || m.id > page.messages.back().id) page.messages.push_back(std::move(m));
  page.more = literal_true(reply, "more");
  return page;
}

Result<ChatUploadSlot, ApiError> chat_upload_begin(const ApiClient& client, const std::string& device_token,
                                                   std::string_view sid, std::string_view name, uint64_t size,
                                                   std::string_view sha256) {
  if (!session_id_valid(sid)) return ApiError::unexpected("sid");
  const std::string clean = chat_file_name_clean(name);
  if (!chat_kind_allowed(clean))
    return ApiError::unexpected("This kind of file can't be sent here. Programs, installers and scripts are blocked.");
  if (size == 0) return ApiError::unexpected("The file is empty.");
  if (size > kChatFileMaxSize) return ApiError::unexpected("Files can be up to 1 GB.");
  json body = {{"name", clean}, {"size", size}};
  if (auto hash = sha256_text(sha256)) body["sha256"] = *hash;
  auto reply = chat_request(client, device_token, "POST", session_path(sid, "/files"), &body, 410, ApiError::ended());
  if (!reply) return reply.error();
  const json* file_value = member(*reply, "file");
  auto file = file_value ? chat_file_read(*file_value) : std::nullopt;
  if (!file) return ApiError::unexpected("file");
  ChatUploadSlot slot{std::move(*file)};
  if (auto n = unsigned_member(*reply, "chunk_size")) slot.chunk_size = std::clamp(*n, kChatChunkMin, kChatChunkMax);
  return slot;
}

Result<ChatChunkReply, ChatChunkError> chat_chunk_put(const ApiClient& client, const std::string& device_token,
                                                      std::string_view fid, uint64_t offset, ByteSpan chunk) {
  if (!chat_file_id_valid(fid) || chunk.empty() || chunk.size() > kChatChunkMax)
    return Unexpected(ChatChunkError(ApiError::unexpected("chunk")));
  HttpRequest req;
  req.method = "PUT";
  req.url = client.base() + "/session/api/files/" + std::string(fid) + "/chunk?offset=" + std::to_string(offset);
  req.headers = {"Content-Type: application/octet-stream", "Cache-Control: no-store",
                 "Authorization: Bearer " + device_token};
  req.body_view = chunk;
  LimitedBody body(kChunkReplyLimit);
  HttpSink sink;
  sink.on_body = [&](ByteSpan piece) { return body.append(piece); };
  const HttpResult r = http_perform(client, Agent::kTransfer, req, sink);
  const auto fail = [](ApiError e) { return Unexpected(ChatChunkError(std::move(e))); };
  if (r.status == 0) return fail(ApiError::network(r.error));
  const json reply = body.json(r);
  if (r.status == 410) return fail(ApiError::ended());
  if (r.status == 409 && string_or(reply, "error", "") == "wrong_offset") {
    if (auto n = chat_resume_offset(reply)) return Unexpected(ChatChunkError(ChatWrongOffset{*n}));
    return fail(ApiError::answered(409));
  }
  if (auto e = api_check_status(r.status, reply)) return fail(*e);
  const json* file_value = member(reply, "file");
  auto file = file_value ? chat_file_read(*file_value) : std::nullopt;
  if (!file) return fail(ApiError::unexpected("file"));
  ChatChunkReply out{std::move(*file)};
  if (const json* message = member(reply, "message")) out.message = chat_message_read(*message, client.service_host());
  return out;
}

Result<ChatMessage, ApiError> chat_message_post(const ApiClient& client, const std::string& device_token,
                                                std::string_view sid, std::string_view text) {
  if (!session_id_valid(sid)) return ApiError::unexpected("sid");
  const auto clean = chat_text_clean(text);
  if (!clean) return ApiError::unexpected("Messages can be 1 to 4000 characters.");
  const json body = {{"text", *clean}};
  auto reply = chat_request(client, device_token, "POST", session_path(sid, "/chat"), &body, 410, ApiError::ended());
  if (!reply) return reply.error();
  const json* message_value = member(*reply, "message");
  auto message = message_value ? chat_message_read(*message_value, client.service_host()) : std::nullopt;
  if (!message) return ApiError::unexpected("message");
  return std::move(*message);
}

Result<ChatPage, ApiError> chat_list_fetch(const ApiClient& client, const std::string& device_token,
                                           std::string_view sid, int64_t after) {
  if (!session_id_valid(sid)) return ApiError::unexpected("sid");
  const std::string path = session_path(sid, "/chat?after=" + std::to_string(std::max<int64_t>(after, 0)));
  auto reply = chat_request(client, device_token, "GET", path, nullptr, 403, ApiError::removed());
  if (!reply) return reply.error();
  return chat_list_read(*reply, client.service_host());
}

Status<ApiError> chat_file_delete_request(const ApiClient& client, const std::string& device_token,
                                          std::string_view fid) {
  if (!chat_file_id_valid(fid)) return ApiError::unexpected("file");
  json reply;
  return status_checked(api_request(client, "DELETE", "/session/api/files/" + std::string(fid), nullptr,
                                    &device_token, reply, OnSignedOut::kKeepToken, kDeleteReplyLimit),
                        reply);
}

}  // namespace hv::service
