/*
 * Turns the page's chat requests into service calls and their outcomes into JSON. Each command
 * first asks ctx for the device token and passes that error on untouched if there is none, then
 * calls the service through ctx.client, and last maps a success through a serializer or a failure
 * through chat_error_text. An upload begins with cmd_chat_upload_start and goes on chunk by chunk
 * in cmd_chat_upload_chunk, whose answer holds the message once the service returns one. The
 * commands keep no state of their own between calls.
 */
#include "desktop/service/calls/chat_commands.h"

#include <nlohmann/json.hpp>

#include "desktop/service/calls/chat_calls.h"
#include "desktop/service/calls/chat_text_rules.h"

namespace hv::service {
namespace {

using nlohmann::json;

json user_serialize(const records::User& u) {
  return json{{"name", u.name}, {"handle", u.handle}, {"uid", u.uid}, {"avatar", u.avatar}};
}

// T is named at the call sites because a lambda cannot be deduced as json (*)(const T&); once T is
// fixed, a captureless one converts to the pointer.
template <class T>
ChatAnswer answered(const ChatContext& ctx, const Result<T, ApiError>& r, json (*write)(const T&)) {
  if (!r) return Unexpected(chat_error_text(r.error(), ctx.client->service_host()));
  return write(*r);
}

}  // namespace

json chat_file_serialize(const ChatFile& f) {
  return json{{"id", f.id},           {"name", f.name},         {"size", f.size},      {"received", f.received},
              {"complete", f.complete}, {"uploader", f.uploader}, {"deleted", f.deleted}};
}

json chat_message_serialize(const ChatMessage& m) {
  // A missing author or file is written as null, so both keys are present in every message.
  return json{{"id", m.id},
              {"author", m.author ? user_serialize(*m.author) : json(nullptr)},
              {"text", m.text},
              {"file", m.file ? chat_file_serialize(*m.file) : json(nullptr)},
              {"created", m.created}};
}

FailureText chat_error_text(const ApiError& e, std::string_view service_host) {
  switch (e.kind) {
    case ApiError::Kind::kRemoved: return "You're not in this session any more.";
    case ApiError::Kind::kEnded: return FailureText::of(ErrorKind::kSessionEnded);
    case ApiError::Kind::kNetwork:
      return FailureText("No connection to " + std::string(service_host) + " right now.", ErrorKind::kNetwork);
    case ApiError::Kind::kUnexpected: return e.text;
    default: return api_error_display(e, service_host);
  }
}

// True only when sid is the current session, its rule is "audio_midi" and the name does not fit
// it. A callback that is not set counts as no value, so nothing is blocked then; *rule is reached
// only after the comparison has shown that rule holds a value.
bool chat_session_rule_blocks(const ChatContext& ctx, std::string_view sid, std::string_view name) {
  const auto rule = ctx.session_file_rule ? ctx.session_file_rule() : std::nullopt;
  const auto current = ctx.current_session ? ctx.current_session() : std::nullopt;
  return current && *current == sid && rule == "audio_midi" && !chat_kind_fits_rule(name, *rule);
}

Result<ByteSpan, std::string> ipc_raw_body_bytes(const IpcRequestBody& body) {
  // The raw flag alone decides: an empty raw body gives an empty span, not an error.
  if (!body.raw) return Unexpected(std::string("expected bytes"));
  return body.bytes;
}

ChatAnswer cmd_chat_upload_start(const ChatContext& ctx, std::string_view sid, std::string_view name, uint64_t size,
                                 std::string_view sha256) {
  auto token = ctx.device_token();
  if (!token) return Unexpected(token.error());
  // Checked before the service is asked, so a blocked name opens no upload slot.
  if (chat_session_rule_blocks(ctx, sid, name))
    return Unexpected(std::string("Until you are contacts, only audio and MIDI files can be sent here."));
  return answered<ChatUploadSlot>(ctx, chat_upload_begin(*ctx.client, *token, sid, name, size, sha256),
                                  [](const ChatUploadSlot& s) {
                                    return json{{"file", chat_file_serialize(s.file)}, {"chunk_size", s.chunk_size}};
                                  });
}

ChatAnswer cmd_chat_upload_chunk(const ChatContext& ctx, std::string_view fid, uint64_t offset, ByteSpan chunk) {
  auto token = ctx.device_token();
  if (!token) return Unexpected(token.error());
  auto r = chat_chunk_put(*ctx.client, *token, fid, offset, chunk);
  if (r) {
    return json{{"file", chat_file_serialize(r->file)},
                {"message", r->message ? chat_message_serialize(*r->message) : json(nullptr)}};
  }
  // A wrong offset is an answer, not a failure: if the service reports 4096 bytes received for a
  // chunk sent at 8192, the page gets {"resume": 4096}.
  if (const auto* wrong = std::get_if<ChatWrongOffset>(&r.error())) return json{{"resume", wrong->received}};
  const ApiError& e = std::get<ApiError>(r.error());
  FailureText text = chat_error_text(e, ctx.client->service_host());
  // The service refused this chunk in its own words (or by a status short of
  // a server fault): the upload as begun cannot go on, so the page starts it anew.
  const bool refused = e.kind == ApiError::Kind::kUnexpected || (e.kind == ApiError::Kind::kAnswered && e.status < 500);
  // A kind that chat_error_text has already set is kept. A 413 without a kind becomes
  // kUploadRefused, while a 503 does not, since the same upload may still go on.
  if (refused && text.kind == ErrorKind::kNone) text.kind = ErrorKind::kUploadRefused;
  return Unexpected(std::move(text));
}

ChatAnswer cmd_chat_send(const ChatContext& ctx, std::string_view sid, std::string_view text) {
  auto token = ctx.device_token();
  if (!token) return Unexpected(token.error());
  return answered<ChatMessage>(ctx, chat_message_post(*ctx.client, *token, sid, text), chat_message_serialize);
}

ChatAnswer cmd_chat_list(const ChatContext& ctx, std::string_view sid, std::optional<int64_t> after) {
  auto token = ctx.device_token();
  if (!token) return Unexpected(token.error());
  // A missing after becomes 0, below any message id that chat_message_read accepts.
  return answered<ChatPage>(ctx, chat_list_fetch(*ctx.client, *token, sid, after.value_or(0)), [](const ChatPage& p) {
    json messages = json::array();
    for (const auto& m : p.messages) messages.push_back(chat_message_serialize(m));
    return json{{"messages", messages}, {"more", p.more}};
  });
}

ChatAnswer cmd_chat_file_delete(const ChatContext& ctx, std::string_view fid) {
  auto token = ctx.device_token();
  if (!token) return Unexpected(token.error());
  const auto r = chat_file_delete_request(*ctx.client, *token, fid);
  if (!r) return Unexpected(chat_error_text(r.error(), ctx.client->service_host()));
  return json(nullptr);
}

}  // namespace hv::service
