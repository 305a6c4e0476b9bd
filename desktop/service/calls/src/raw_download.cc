/*
 * Fetches raw replies from the service through http_perform, either gathered in memory or written
 * straight to a file. Both ways check the path, append it to the client's base and pass a sink
 * whose head callback turns down statuses other than 200 and whose body callback holds the bytes
 * to the limit. Afterwards the outcome is read in a fixed order: no status, then a wrong status,
 * then an incomplete body. The file way also keeps a failure set inside its callbacks and looks at
 * that first, since it holds the precise reason.
 */
#include "desktop/service/calls/raw_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "desktop/service/calls/http_transfer.h"

namespace hv::service {
namespace {

constexpr uint64_t kProgressEvery = 8388608;  // 8 MiB
// Progress is reported when the byte count lies less than this far past a multiple of
// kProgressEvery: 8400000 leaves 11392 and reports, 9000000 leaves 611392 and does not. Pieces of
// up to 262144 bytes cannot jump over the window.
constexpr uint64_t kProgressWindow = 262144;

Result<Bytes, ApiError> get_to_memory(const ApiClient& client, Agent agent, std::string_view path, size_t limit) {
  if (!raw_path_ok(path)) return ApiError::unexpected("path");
  HttpRequest req;
  req.url = client.base() + std::string(path);
  Bytes body;
  HttpSink sink;
  sink.on_head = [&](uint16_t status) {
    sink.abort_reason = "status";
    return status == 200;
  };
  sink.on_body = [&](ByteSpan piece) {
    // Tested before the copy, so the body stays within the limit; a reply of exactly that size
    // passes.
    if (body.size() + piece.size() > limit) {
      sink.abort_reason = "reply larger than " + std::to_string(limit) + " bytes";
      return false;
    }
    body.insert(body.end(), piece.begin(), piece.end());
    return true;
  };
  const HttpResult r = http_perform(client, agent, req, sink);
  if (r.status == 0) return ApiError::network(r.error);
  if (r.status != 200) return ApiError::answered(r.status);
  if (!r.complete) return ApiError::network(r.error);
  return body;
}

}  // namespace

// ".." and "//" are refused anywhere, so "/a..b" fails too. The empty test comes first because
// path[0] needs a character.
bool raw_path_ok(std::string_view path) {
  return !path.empty() && path[0] == '/' && path.find("..") == std::string_view::npos &&
         path.find("//") == std::string_view::npos;
}

Result<Bytes, ApiError> api_get_raw(const ApiClient& client, std::string_view path, size_t limit) {
  return get_to_memory(client, Agent::kApi, path, limit);
}

Result<Bytes, ApiError> api_update_download(const ApiClient& client, std::string_view path, size_t limit) {
  return get_to_memory(client, Agent::kTransfer, path, limit);
}

Result<uint64_t, ApiError> api_download_to_file(const ApiClient& client, std::string_view path,
                                                const std::filesystem::path& target, uint64_t limit,
                                                const std::atomic<bool>& cancel, DownloadProgress& progress) {
  if (!raw_path_ok(path)) return ApiError::unexpected("path");
  HttpRequest req;
  req.url = client.base() + std::string(path);
  int fd = -1;
  uint64_t written = 0;
  std::optional<ApiError> failure;
  HttpSink sink;
  sink.on_head = [&](uint16_t status) {
    if (status != 200) return false;
    // Opened only after a 200, so an error reply leaves an existing target as it was.
    fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      failure = ApiError::network(std::strerror(errno));
      return false;
    }
    if (cancel.load()) {
      failure = ApiError::unexpected("cancelled");
      return false;
    }
    return true;
  };
  sink.on_body = [&](ByteSpan piece) {
    if (cancel.load()) {
      failure = ApiError::unexpected("cancelled");
      return false;
    }
    if (written + piece.size() > limit) {
      failure = ApiError::network("reply larger than " + std::to_string(limit) + " bytes");
      return false;
    }
    // write may take fewer bytes than asked, so the loop goes on from done; an interrupted call is
    // repeated from the same place.
    for (size_t done = 0; done < piece.size();) {
      const ssize_t n = ::write(fd, piece.data() + done, piece.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        failure = ApiError::network(std::strerror(errno));
        return false;
      }
      done += static_cast<size_t>(n);
    }
    written += piece.size();
    if (progress.done) progress.done->store(progress.base + written);
    if (written % kProgressEvery < kProgressWindow && progress.callback) {
      progress.callback(nlohmann::json{{"mb", (progress.base + written) / 1000000}, {"total_mb", progress.total / 1000000}});
    }
    return true;
  };
  const HttpResult r = http_perform(client, Agent::kTransfer, req, sink);
  auto close_file = [&]() -> bool {
    if (fd < 0) return true;
    // The fsync result is taken while the descriptor is still open; setting fd to -1 makes a
    // second call do nothing.
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    fd = -1;
    return ok;
  };
  if (failure) {
    close_file();
    return *failure;
  }
  if (r.status == 0) return ApiError::network(r.error);
  if (r.status != 200) return ApiError::answered(r.status);
  if (fd < 0 && r.complete) {
    // An empty 200 body: the head callback opened nothing only if it never ran.
    fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return ApiError::network(std::strerror(errno));
  }
  if (!r.complete) {
    close_file();
    return ApiError::network(r.error);
  }
  // A complete transfer still counts as failed when its bytes could not be flushed to disk.
  if (!close_file()) return ApiError::network("flush failed");
  return written;
}

}  // namespace hv::service
