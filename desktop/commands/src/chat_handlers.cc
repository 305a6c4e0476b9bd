/*
 * Turns chat calls into bodies that run off the calling thread. Each handler reads its arguments
 * in full, answers a fault itself by returning no body, and otherwise returns a closure that holds
 * App and owns copies of what it read, so nothing in it depends on the request that run_blocking
 * takes over. The service's answer then passes through body_result. The chunk upload carries raw
 * bytes, so its file id and offset come from headers.
 */
#include "desktop/commands/src/chat_handlers.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <memory>
#include <vector>

#include "desktop/bridge/body_conventions.h"
#include "desktop/bridge/core/sync_args.h"
#include "desktop/commands/src/handler_entry.h"
#include "desktop/service/calls/chat_commands.h"
#include "desktop/service/calls/chat_records.h"
#include "desktop/shell/app.h"

namespace hv::commands {
namespace {

bridge::BodyResult body_result(const service::ChatAnswer& answer) {
  if (!answer) return bridge::BodyResult::error(answer.error());
  return bridge::BodyResult::value(*answer);
}

}  // namespace

// "+12" gives 12 and "007" gives 7; an empty text, a lone "+", "-1" and " 1" give none.
std::optional<uint64_t> offset_parse(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = uint64_t(c - '0');
    // Tested before the multiplication, since unsigned arithmetic would wrap silently. With
    // 1844674407370955161 read so far, a 5 still fits and gives the largest value,
    // 18446744073709551615; a 6 lowers the bound to 1844674407370955160 and is refused.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The id is settled before the offset is looked at, so a call with both wrong hears about the id.
// The id is copied out of the header view, so the result does not depend on the request.
Result<ChunkHeaders, std::string> chunk_headers_read(const bridge::Request& call) {
  const std::optional<std::string_view> fid = call.header_text("x-fid");
  if (!fid) return Unexpected(std::string("missing x-fid"));
  if (!service::chat_file_id_valid(*fid)) return Unexpected(std::string("bad file id"));
  const std::optional<std::string_view> offset_text = call.header_text("x-offset");
  if (!offset_text) return Unexpected(std::string("missing x-offset"));
  const std::optional<uint64_t> offset = offset_parse(*offset_text);
  if (!offset) return Unexpected(std::string("bad offset"));
  return ChunkHeaders{std::string(*fid), *offset};
}

void add_chat_handlers(bridge::Dispatcher& d) {
  using App = AppPtr;
  using bridge::Request;
  using bridge::SyncArgs;

  add_timed(d, "chat_list", [](App app, Request& request) -> std::optional<BlockingBody> {
    SyncArgs args(request);
    auto sid = args.take<std::string>("sid");
    auto after = args.take<std::optional<int64_t>>("after");
    // The values taken above are not to be used after a fault; the check has then answered the
    // call, so no body may follow.
    if (args.fail_if_faulted(request)) return std::nullopt;
    return [app, sid = std::move(sid), after] { return body_result(service::cmd_chat_list(*app->chat, sid, after)); };
  });
  add_timed(d, "chat_send", [](App app, Request& request) -> std::optional<BlockingBody> {
    SyncArgs args(request);
    auto sid = args.take<std::string>("sid");
    auto text = args.take<std::string>("text");
    if (args.fail_if_faulted(request)) return std::nullopt;
    return [app, sid = std::move(sid), text = std::move(text)] {
      return body_result(service::cmd_chat_send(*app->chat, sid, text));
    };
  });
  add_timed(d, "chat_upload_start", [](App app, Request& request) -> std::optional<BlockingBody> {
    SyncArgs args(request);
    auto sid = args.take<std::string>("sid");
    auto name = args.take<std::string>("name");
    auto size = args.take<uint64_t>("size");
    auto sha256 = args.take<std::string>("sha256");
    if (args.fail_if_faulted(request)) return std::nullopt;
    return [app, sid = std::move(sid), name = std::move(name), size, sha256 = std::move(sha256)] {
      return body_result(service::cmd_chat_upload_start(*app->chat, sid, name, size, sha256));
    };
  });
  add_timed(d, "chat_upload_chunk", [](App app, Request& request) -> std::optional<BlockingBody> {
    auto headers = chunk_headers_read(request);
    if (!headers) {
      request.fail(headers.error());
      return std::nullopt;
    }
    auto bytes = service::ipc_raw_body_bytes({.raw = request.is_raw(), .bytes = request.raw_bytes()});
    if (!bytes) {
      request.fail(bytes.error());
      return std::nullopt;
    }
    // The bytes are copied because the request is moved into run_blocking and the body reads them
    // later, on another thread.
    return [app, h = std::move(*headers), chunk = std::vector<uint8_t>(bytes->begin(), bytes->end())] {
      return body_result(service::cmd_chat_upload_chunk(*app->chat, h.fid, h.offset, ByteSpan(chunk)));
    };
  });
  add_timed(d, "chat_file_delete", [](App app, Request& request) -> std::optional<BlockingBody> {
    SyncArgs args(request);
    auto fid = args.take<std::string>("fid");
    if (args.fail_if_faulted(request)) return std::nullopt;
    return [app, fid = std::move(fid)] { return body_result(service::cmd_chat_file_delete(*app->chat, fid)); };
  });
}

}  // namespace hv::commands
