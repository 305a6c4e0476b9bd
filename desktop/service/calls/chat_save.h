// Saving a chat file into the member's Downloads folder: choosing its name
// (with the clash modes "keep" and "replace"), refusing kinds that may not be
// saved, one download per file id, and the download thread that fetches into
// a partial file beside the target, resumes or restarts after a failure,
// marks the file's origin and moves it to its name. Progress, retries, the
// end and failures reach the interface as "chat-dl" events.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "desktop/service/calls/chat_context.h"

namespace hv::service {

// The longest name a saved file gets here, in bytes: room is left for " (999)"
// and a partial file's ".99.part" within the file system's 255.
inline constexpr size_t kSavedNameMaxLen = 241;

struct ChatDownloadJob {
  std::filesystem::path target;
  std::string device_token;
  std::string fid;
  ChatContext* ctx = nullptr;
  std::shared_ptr<std::atomic<bool>> cancel;
  uint64_t size = 0;
  // "keep" when a name taken meanwhile must not be replaced; "replace" replaces.
  std::string mode;
};

// {"started": true}, {"busy": true} or {"clash": name}; a failure text otherwise.
// Starts one download thread on "started"; `ctx` must outlive it (see
// ChatDownloads::wait_idle).
Result<nlohmann::json, std::string> chat_save_download(ChatContext& ctx, std::string_view fid, std::string_view name,
                                                       uint64_t size, std::optional<std::string_view> mode);

// Runs one download to its end; reports only by events. [worker]
void chat_download_thread(ChatDownloadJob job);

// The progress events of one download: at most one per 120 ms, and always
// the one that reaches the size.
class ChatDownloadProgress {
 public:
  ChatDownloadProgress(const ChatContext& ctx, std::string fid, uint64_t size);
  void operator()(uint64_t held);

 private:
  const ChatContext& ctx_;
  std::string fid_;
  uint64_t size_;
  Clock::TimePoint last_;
};

// The name cut to kSavedNameMaxLen bytes at a character boundary, its
// extension kept.
std::string saved_name_fit(std::string_view name);
// "take (2).wav" for n 2; "notes (2)" without an extension.
std::string numbered_name(std::string_view name, int n);

}  // namespace hv::service
