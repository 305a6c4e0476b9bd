// Raw files of the service by path: into memory (api or transfer agent) or
// straight to a file with progress and cancellation. Paths that could leave
// the service's tree are refused before anything is sent.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "desktop/service/calls/api_client.h"

namespace hv::service {

struct DownloadProgress {
  std::atomic<uint64_t>* done = nullptr;  // set to base + bytes written after every chunk
  uint64_t base = 0;
  uint64_t total = 0;
  std::function<void(const nlohmann::json&)> callback;  // {"mb", "total_mb"}
};

// Begins with "/", no ".." and no "//".
bool raw_path_ok(std::string_view path);

Result<Bytes, ApiError> api_get_raw(const ApiClient& client, std::string_view path, size_t limit);
Result<Bytes, ApiError> api_update_download(const ApiClient& client, std::string_view path, size_t limit);
// Returns the bytes written. A started file that fails or is cancelled is left
// for the caller to remove.
Result<uint64_t, ApiError> api_download_to_file(const ApiClient& client, std::string_view path,
                                                const std::filesystem::path& target, uint64_t limit,
                                                const std::atomic<bool>& cancel, DownloadProgress& progress);

}  // namespace hv::service
