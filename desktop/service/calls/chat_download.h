// Fetching the bytes of one chat file from a given offset into a writer,
// with a cancel flag and progress, and the kinds of failure a download job
// reports (each with its code and its sentence). One attempt per call: it
// never retries, never reopens or truncates the writer and deletes nothing.
// Runs on the download job's thread; the cancel flag may be set from any.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "desktop/service/calls/api_client.h"

namespace hv::service {

struct ChatDownloadError {
  enum class Kind { kGone, kNotReady, kSessionEnded, kNotMember, kNotSignedIn, kInterrupted, kRestart, kCancelled, kFailed };
  Kind kind;
  std::string text;  // kInterrupted: the detail for the log; kFailed: the sentence
  bool operator==(const ChatDownloadError&) const = default;
};

// Interrupted and Restart are tried again by the job.
inline bool chat_download_retries(const ChatDownloadError& e) {
  return e.kind == ChatDownloadError::Kind::kInterrupted || e.kind == ChatDownloadError::Kind::kRestart;
}

// The failure for a refused download: `code` is the reply's "error" string.
ChatDownloadError chat_download_error_from_status(uint16_t status, std::optional<std::string_view> code,
                                                  std::string_view service_host);
// The sentence for people; `service_host` names the service in an interruption.
std::string chat_download_error_text(const ChatDownloadError& e, std::string_view service_host);
// "gone", "not_ready", "ended", "not_member", "signed_out", "retry", "cancelled" or "failed".
std::string_view chat_download_error_code(const ChatDownloadError& e);

// Stores all of a run of bytes, or gives the system's description of why not.
using ChatDownloadWriter = std::function<Status<std::string>(ByteSpan bytes)>;

// Gets file `fid` from byte `start` (a Range request when above 0) and hands
// each run to `write`, then `progress` the bytes held. Gives `size` once the
// file is whole. A 200 to a Range request is Restart with nothing written; a
// body longer than `size` is Failed before the run that passes it is written.
Result<uint64_t, ChatDownloadError> chat_file_download(const ApiClient& client, const std::string& device_token,
                                                       std::string_view fid, uint64_t size, uint64_t start,
                                                       const ChatDownloadWriter& write,
                                                       const std::atomic<bool>& cancel,
                                                       const std::function<void(uint64_t held)>& progress);

}  // namespace hv::service
