// Whole-file reads and crash-safe writes. A file that another process or a
// later start reads is written to a ".tmp" sibling, flushed, and renamed over
// the target, so a reader sees the old or the new content, never a part.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"

namespace hv {

// Reads a whole file of at most `max_len` bytes. Fails with "not found",
// "too large" or "read failed".
Result<std::string, std::string> read_file(const std::filesystem::path& path, size_t max_len);

// Writes `content` to path + ".tmp", syncs it and renames it over `path`.
// Fails with "write failed" (the target is then unchanged).
Status<std::string> write_file_atomic(const std::filesystem::path& path, std::string_view content);

}  // namespace hv
