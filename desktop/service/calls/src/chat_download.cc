/*
 * Fetches one chat file from the service, from the beginning or from a byte offset, and sorts the
 * ways it can fail into ChatDownloadError kinds. chat_file_download streams the body to the
 * caller's writer through sink callbacks that share the status, the byte count and the reason for
 * stopping. The error functions turn a status into a kind, and a kind into a text and a short
 * code. Each call makes one attempt; resuming is up to the caller, which passes the number of
 * bytes it holds as start.
 */
#include "desktop/service/calls/chat_download.h"

#include <nlohmann/json.hpp>

#include "desktop/service/calls/chat_records.h"
#include "desktop/service/calls/http_transfer.h"
#include "desktop/service/calls/lenient_json.h"

namespace hv::service {
namespace {

using Kind = ChatDownloadError::Kind;

constexpr size_t kErrorReplyLimit = 65536;

ChatDownloadError interrupted(std::string detail) { return {Kind::kInterrupted, std::move(detail)}; }

}  // namespace

// For 403, 404 and 410 the reply must carry an error code before the answer is taken as final; a
// 404 with none, which some other server on the way could send, becomes kInterrupted and may be
// tried again. So does a 409 with any code but not_ready.
ChatDownloadError chat_download_error_from_status(uint16_t status, std::optional<std::string_view> code,
                                                  std::string_view service_host) {
  if (status == 401) return {Kind::kNotSignedIn, {}};
  if (status == 403 && code) return {Kind::kNotMember, {}};
  if (status == 404 && code) return {Kind::kGone, {}};
  if (status == 409 && code == "not_ready") return {Kind::kNotReady, {}};
  if (status == 410 && code) return {Kind::kSessionEnded, {}};
  // The requested range was refused, so the bytes held so far cannot be resumed from.
  if (status == 416) return {Kind::kRestart, {}};
  return interrupted(std::string(service_host) + " answered " + std::to_string(status));
}

// The detail in e.text is shown only for kFailed; an interrupted transfer gets a fixed sentence
// instead. kNotSignedIn and kCancelled give bare words rather than sentences.
std::string chat_download_error_text(const ChatDownloadError& e, std::string_view service_host) {
  switch (e.kind) {
    case Kind::kGone: return "This file is no longer available - it was removed, or the session's files were cleared.";
    case Kind::kNotReady: return "Still uploading - try again once it shows as sent.";
    case Kind::kSessionEnded: return "The session ended, so its files were removed.";
    case Kind::kNotMember: return "You're not in this session any more.";
    case Kind::kNotSignedIn: return "signed_out";
    case Kind::kInterrupted:
      return std::string(service_host) + " couldn't hand the file over right now. Try again in a minute.";
    case Kind::kRestart: return "The download has to start again.";
    case Kind::kCancelled: return "cancelled";
    case Kind::kFailed: return e.text;
  }
  return e.text;
}

// kInterrupted and kRestart share "retry", as both can be met by asking again.
std::string_view chat_download_error_code(const ChatDownloadError& e) {
  switch (e.kind) {
    case Kind::kGone: return "gone";
    case Kind::kNotReady: return "not_ready";
    case Kind::kSessionEnded: return "ended";
    case Kind::kNotMember: return "not_member";
    case Kind::kNotSignedIn: return "signed_out";
    case Kind::kInterrupted:
    case Kind::kRestart: return "retry";
    case Kind::kCancelled: return "cancelled";
    case Kind::kFailed: return "failed";
  }
  return "failed";
}

Result<uint64_t, ChatDownloadError> chat_file_download(const ApiClient& client, const std::string& device_token,
                                                       std::string_view fid, uint64_t size, uint64_t start,
                                                       const ChatDownloadWriter& write,
                                                       const std::atomic<bool>& cancel,
                                                       const std::function<void(uint64_t held)>& progress) {
  if (!chat_file_id_valid(fid)) return ChatDownloadError{Kind::kFailed, "bad file"};
  // This also keeps size - received in on_body from wrapping, as received begins at start.
  if (size < start) return ChatDownloadError{Kind::kRestart, {}};
  HttpRequest req;
  req.url = client.base() + "/session/api/files/" + std::string(fid);
  req.headers = {"Cache-Control: no-store", "Authorization: Bearer " + device_token};
  if (start > 0) req.headers.push_back("Range: bytes=" + std::to_string(start) + "-");

  // What ended the transfer from our side, when we did.
  std::optional<ChatDownloadError> stopped;
  uint16_t status = 0;
  uint64_t received = start;
  LimitedBody error_body(kErrorReplyLimit);
  HttpSink sink;
  sink.on_head = [&](uint16_t s) {
    status = s;
    if (start > 0 && s == 200) {
      stopped = ChatDownloadError{Kind::kRestart, {}};  // the service ignored the range
      return false;
    }
    return true;
  };
  sink.on_body = [&](ByteSpan run) {
    // The body of a refusal is gathered apart, so it never reaches the file; its error code is
    // read once the transfer is over.
    if (status != 200 && status != 206) return error_body.append(run);
    if (cancel.load(std::memory_order_relaxed)) {
      stopped = ChatDownloadError{Kind::kCancelled, {}};
      return false;
    }
    // received never exceeds size, so the subtraction cannot wrap. With size 1000 and 900 held, a
    // run of 101 bytes is refused before any of it is written.
    if (run.size() > size - received) {
      stopped = ChatDownloadError{Kind::kFailed, "The file is bigger than announced."};
      return false;
    }
    if (auto stored = write(run); !stored) {
      stopped = ChatDownloadError{Kind::kFailed, "Could not save the file: " + stored.error()};
      return false;
    }
    received += run.size();
    if (progress) progress(received);
    return true;
  };
  // Tests the flag apart from on_body, so that a cancel does not depend on body bytes arriving.
  sink.keep_going = [&] {
    if (!cancel.load(std::memory_order_relaxed)) return true;
    stopped = ChatDownloadError{Kind::kCancelled, {}};
    return false;
  };
  const HttpResult r = http_perform(client, Agent::kTransfer, req, sink);
  // Our own reason comes first: a transfer stopped by a callback could otherwise be reported as
  // interrupted and be tried again.
  if (stopped) return *stopped;
  if (r.status == 0) return interrupted(r.error);
  if (r.status != 200 && r.status != 206) {
    const nlohmann::json reply = error_body.json(r);
    const std::string* code = string_member(reply, "error");
    return chat_download_error_from_status(r.status, code ? std::optional<std::string_view>(*code) : std::nullopt,
                                           client.service_host());
  }
  if (!r.complete) return interrupted(r.error);
  // A reply can be complete and yet short of the announced size: 900 of 1000 bytes is an
  // interruption, not a success.
  if (received != size) {
    return interrupted("the download stopped at " + std::to_string(received) + " of " + std::to_string(size) +
                       " bytes");
  }
  return size;
}

}  // namespace hv::service
