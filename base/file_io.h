// Whole-file reads and crash-safe writes. A file that another process or a
// later start reads is written to a temporary sibling, flushed, and renamed over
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

// Writes `content` to a new sibling path + ".tmp." + six random characters
// (mode 0600), syncs it and renames it over `path`; concurrent writers of
// one path each leave a whole file. Fails with "write failed" (the target is
// then unchanged and the sibling removed).
Status<std::string> write_file_atomic(const std::filesystem::path& path, std::string_view content);

}  // namespace hv
