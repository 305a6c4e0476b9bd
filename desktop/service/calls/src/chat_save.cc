/*
 * Saves a chat file into the Downloads folder on a thread of its own. chat_save_download checks
 * the request, picks a name and registers the download, then answers at once; chat_download_thread
 * writes to a partial file, retrying through run_attempts, and moves it to its name only when it
 * is whole. Progress and the outcome reach the page as chat-dl events. A download registered in
 * ctx.downloads must be finished there, and a counted thread counted off, on the failure paths
 * too.
 */
#include "desktop/service/calls/chat_save.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/failure_text.h"
#include "base/log.h"
#include "base/utf8.h"
#include "desktop/service/calls/chat_download.h"
#include "desktop/service/calls/chat_records.h"
#include "desktop/service/calls/chat_text_rules.h"

namespace hv::service {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kLogTarget = "HalvernSession::chat";
constexpr int kMaxAttempts = 3;
constexpr int kMaxNumbered = 999;
constexpr int kMaxPartials = 99;
constexpr auto kProgressEvery = 120ms;
constexpr auto kCancelPoll = 100ms;

std::string system_text(int err) { return std::strerror(err); }

// Something of that name is there, a link (even a dangling one) included.
bool taken(const fs::path& p) {
  struct stat st;
  // A look that fails for another reason, such as a folder that may not be searched, counts as
  // taken, so an unknown state is not treated as a free name.
  return ::lstat(p.c_str(), &st) == 0 || errno != ENOENT;
}

struct Failure {
  std::string code;
  std::string message;
  ErrorKind kind = ErrorKind::kNone;  // what the page acts on; the event names it when there is one
};

Failure save_failure(int err) { return {"failed", "Could not save into Downloads: " + system_text(err)}; }

Failure kind_failure(const ChatDownloadError& e, std::string_view host) {
  ErrorKind kind = ErrorKind::kNone;
  if (e.kind == ChatDownloadError::Kind::kNotSignedIn) kind = ErrorKind::kSignedOut;
  if (e.kind == ChatDownloadError::Kind::kSessionEnded) kind = ErrorKind::kSessionEnded;
  return {std::string(chat_download_error_code(e)), chat_download_error_text(e, host), kind};
}

// The partial file beside the target, created by this download alone: never
// one that is there already (a member's own file, a planted link, another
// download's). Gives its path and descriptor.
Result<std::pair<fs::path, int>, int> partial_create(const fs::path& target) {
  int err = EEXIST;
  // For song.mid the names tried are song.mid.part, song.mid.1.part and so on to song.mid.99.part.
  // O_EXCL makes the check and the creation one step. The caller has to close the descriptor.
  for (int n = 0; n <= kMaxPartials; ++n) {
    fs::path p = target;
    p += n == 0 ? ".part" : "." + std::to_string(n) + ".part";
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) return std::pair{p, fd};
    err = errno;
    if (err != EEXIST) break;
  }
  return Unexpected(err);
}

Status<std::string> write_all(int fd, ByteSpan bytes) {
  // write may take only part of the bytes or be broken off by a signal, so the loop goes on from
  // what was taken.
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_text(errno);
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

// Moves without replacing; where the file system refuses the flag, a hard
// link and an unlink do the same. Gives errno, EEXIST when the name is taken.
int move_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // Only these three lead to the fallback; any other error, EEXIST included, is the answer. link
  // also fails with EEXIST when the name is there, so the fallback does not replace either.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

// Moves the finished file to its name. "replace" replaces; otherwise a name
// taken meanwhile gives the next free number. Gives the saved path or errno.
Result<fs::path, int> move_into_place(const fs::path& partial, const fs::path& target, std::string_view mode) {
  if (mode == "replace") {
    if (::rename(partial.c_str(), target.c_str()) != 0) return Unexpected(errno);
    return target;
  }
  const std::string name = target.filename().string();
  // The name may have been taken while the download ran, so the move itself decides. An n of 1
  // stands for the plain target, and the first numbered try adds " (2)".
  for (int n = 1; n <= kMaxNumbered; ++n) {
    const fs::path to = n == 1 ? target : target.parent_path() / numbered_name(name, n);
    const int err = move_no_replace(partial, to);
    if (err == 0) return to;
    if (err != EEXIST) return Unexpected(err);
  }
  return Unexpected(EEXIST);
}

void wait_cancellable(const ChatContext& ctx, std::chrono::milliseconds wait, const std::atomic<bool>& cancel) {
  // Waits in short steps, so a cancel ends a wait of several seconds within about one step.
  const auto until = ctx.clock->now() + wait;
  while (ctx.clock->now() < until && !cancel.load()) ctx.pause(kCancelPoll);
}

// One attempt after another until the file is whole or a failure ends it.
std::optional<Failure> run_attempts(const ChatDownloadJob& job, int fd) {
  const ChatContext& ctx = *job.ctx;
  const std::string& host = ctx.client->service_host();
  ChatDownloadProgress progress(ctx, job.fid, job.size);
  const ChatDownloadWriter writer = [fd](ByteSpan bytes) { return write_all(fd, bytes); };
  // Interruptions and restarts share this count, so there are at most four requests: the first and
  // three more.
  int attempts = 0;
  uint64_t start = 0;
  for (;;) {
    auto r = chat_file_download(*ctx.client, job.device_token, job.fid, job.size, start, writer, *job.cancel,
                                std::ref(progress));
    if (r) return std::nullopt;
    const ChatDownloadError& e = r.error();
    using Kind = ChatDownloadError::Kind;
    if (e.kind == Kind::kNotSignedIn) return Failure{"failed", "signed_out", ErrorKind::kSignedOut};
    if (e.kind == Kind::kInterrupted) {
      if (attempts == kMaxAttempts || job.cancel->load()) return kind_failure(e, host);
      ++attempts;
      log_info(kLogTarget, "chat download {}: {}; trying again ({} of {})", job.fid, e.text, attempts, kMaxAttempts);
      struct stat st;
      // Resumes from what the file really holds: 400 of 1000 bytes on disk give a start of 400. If
      // the size cannot be read, the download begins again at 0 and the truncation clears the file
      // to match.
      start = ::fstat(fd, &st) == 0 ? std::min<uint64_t>(job.size, static_cast<uint64_t>(st.st_size)) : 0;
      // Bytes past the resume point (a cut short run) go before the next attempt.
      if (::ftruncate(fd, static_cast<off_t>(start)) != 0 || ::lseek(fd, static_cast<off_t>(start), SEEK_SET) < 0)
        return save_failure(errno);
      ctx.emit("chat-dl", json{{"fid", job.fid}, {"got", start}, {"size", job.size}, {"retry", attempts},
                               {"of", kMaxAttempts}});
      // The waits double: 1, 2 and 4 seconds for attempts 1, 2 and 3.
      wait_cancellable(ctx, std::chrono::milliseconds(1000 << (attempts - 1)), *job.cancel);
      if (job.cancel->load()) return Failure{"cancelled", "cancelled"};
      continue;
    }
    if (e.kind == Kind::kRestart) {
      if (attempts == kMaxAttempts) return kind_failure(e, host);
      ++attempts;
      // ftruncate does not move the write position; without lseek the next bytes would land at the
      // old offset, behind a gap of zeros.
      if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) < 0) return save_failure(errno);
      start = 0;
      continue;
    }
    return kind_failure(e, host);
  }
}

}  // namespace

// The extension survives the cut: a long name ending in .mid has its stem shortened and .mid put
// back. A last part of more than 17 bytes with its dot, or a name whose only dot comes first, is
// treated as having no extension.
std::string saved_name_fit(std::string_view name) {
  if (name.size() <= kSavedNameMaxLen) return std::string(name);
  const size_t dot = name.rfind('.');
  const std::string_view ext =
      dot != std::string_view::npos && dot > 0 && name.size() - dot <= 17 ? name.substr(dot) : std::string_view();
  const std::string_view stem = utf8_truncate_bytes(name.substr(0, name.size() - ext.size()),
                                                    kSavedNameMaxLen - ext.size());
  return std::string(stem) + std::string(ext);
}

std::string numbered_name(std::string_view name, int n) {
  const std::string suffix = " (" + std::to_string(n) + ")";
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name) + suffix;
  return std::string(name.substr(0, dot)) + suffix + std::string(name.substr(dot));
}

// last_ starts a second in the past, longer than kProgressEvery, so the first report goes out at
// once.
ChatDownloadProgress::ChatDownloadProgress(const ChatContext& ctx, std::string fid, uint64_t size)
    : ctx_(ctx), fid_(std::move(fid)), size_(size), last_(ctx.clock->now() - std::chrono::seconds(1)) {}

void ChatDownloadProgress::operator()(uint64_t held) {
  const auto now = ctx_.clock->now();
  // Reports that come too soon are dropped, except the one for the full size, or the page might be
  // left short of it.
  if (now - last_ < kProgressEvery && held != size_) return;
  last_ = now;
  ctx_.emit("chat-dl", json{{"fid", fid_}, {"got", held}, {"size", size_}});
}

Result<json, std::string> chat_save_download(ChatContext& ctx, std::string_view fid, std::string_view name,
                                             uint64_t size, std::optional<std::string_view> mode) {
  if (!chat_file_id_valid(fid) || size == 0 || size > kChatFileMaxSize) return Unexpected(std::string("bad file"));
  const auto folder = ctx.downloads_folder ? ctx.downloads_folder() : downloads_folder();
  if (!folder) return Unexpected(std::string("No Downloads folder found."));
  const std::string clean = saved_name_fit(chat_file_name_clean(name));
  fs::path target = *folder / clean;
  const std::string_view chosen = mode.value_or("");
  if (taken(target)) {
    if (chosen == "keep") {
      bool found = false;
      for (int n = 2; n <= kMaxNumbered && !found; ++n) {
        target = *folder / numbered_name(clean, n);
        found = !taken(target);
      }
      if (!found) return Unexpected(std::string("Too many files with that name in Downloads."));
    } else if (chosen != "replace") {
      // Nothing has begun yet: the page learns of the clash and has to ask again with "keep" or
      // "replace".
      return json{{"clash", clean}};
    }
  }
  // Tests the name as chosen for the target, after cleaning, shortening and numbering, not the one
  // asked for.
  if (!chat_kind_allowed(target.filename().string()))
    return Unexpected(std::string("This kind of file can't be saved here. Programs, installers and scripts are blocked."));
  // Once this succeeds fid is registered, so a later return that starts no thread has to call
  // finish.
  auto cancel = ctx.downloads.start(std::string(fid));
  if (!cancel) return json{{"busy", true}};
  auto token = ctx.device_token();
  if (!token) {
    ctx.downloads.finish(std::string(fid));
    return Unexpected(std::string("signed_out"));
  }
  // An absent mode becomes "keep", so a file that appears in the meantime is not overwritten.
  ChatDownloadJob job{target, std::move(*token), std::string(fid), &ctx, std::move(cancel), size,
                      chosen == "replace" ? "replace" : "keep"};
  // Counted before the spawn: if the new thread counted itself, wait_idle could see 0 and return
  // in between.
  ctx.downloads.thread_started();
  auto shared = std::make_shared<ChatDownloadJob>(std::move(job));
  if (!ctx.downloads.threads().spawn("", [shared] { chat_download_thread(std::move(*shared)); })) {
    ctx.downloads.thread_ended();
    ctx.downloads.finish(std::string(fid));
    return Unexpected(std::string("no thread for the download"));
  }
  return json{{"started", true}};
}

void chat_download_thread(ChatDownloadJob job) {
  ChatContext& ctx = *job.ctx;
  std::optional<Failure> failure;
  std::optional<fs::path> saved;
  {
    auto partial = partial_create(job.target);
    if (!partial) {
      failure = save_failure(partial.error());
    } else {
      const auto [path, fd] = *partial;
      failure = run_attempts(job, fd);
      if (!failure) {
        (void)::fsync(fd);
        // The origin mark of downloaded files: the address, never the token.
        const std::string origin = ctx.client->base() + "/session/api/files/" + job.fid;
        // The mark is optional: a file system without extended attributes costs a log line, not
        // the download.
        if (::fsetxattr(fd, "user.xdg.origin.url", origin.data(), origin.size(), 0) != 0)
          log_warn(kLogTarget, "chat download: could not mark the file as downloaded: {}", system_text(errno));
      }
      ::close(fd);
      if (!failure) {
        auto moved = move_into_place(path, job.target, job.mode);
        if (moved) {
          saved = *moved;
        } else {
          failure = save_failure(moved.error());
        }
      }
      if (failure) ::unlink(path.c_str());  // only the partial file this download made
    }
  }
  // Ends the registration before the event goes out, so a page that asks again on hearing it is
  // not told the file is busy.
  ctx.downloads.finish(job.fid);
  if (saved) {
    ctx.downloads.saved(*saved);
    ctx.emit("chat-dl", json{{"fid", job.fid}, {"done", true}, {"path", saved->string()},
                             {"name", saved->filename().string()}});
  } else {
    json failed{{"fid", job.fid}, {"error", failure->message}, {"code", failure->code}};
    if (failure->kind != ErrorKind::kNone) failed["kind"] = error_kind_name(failure->kind);
    ctx.emit("chat-dl", std::move(failed));
  }
  // Lets go of what the job holds, the token included, before the count drops, because wait_idle
  // may return as soon as it does.
  job = {};
  ctx.downloads.thread_ended();
}

}  // namespace hv::service
