#include "desktop/recording/recording_repair.h"

#include <algorithm>
#include <optional>

#include "base/log.h"
#include "base/utf8.h"
#include "desktop/recording/mix_movie.h"
#include "desktop/recording/recording_index.h"

namespace hv::recording {
namespace {

constexpr std::string_view kLogTarget = "HalvernSession::recorder";
constexpr size_t kMaxTopEntries = 2000;
constexpr size_t kMaxSubFolders = 500;

// Keeps the pieces whose bytes are all within the movie's `length`; returns
// the end of the last of them.
uint64_t keep_complete(MovieTables& t, uint64_t length) {
  uint64_t end = kMediaStart;
  std::erase_if(t.pictures, [&](const VideoSample& v) {
    const bool whole = v.offset <= length && v.size <= length - v.offset;
    if (whole) end = std::max(end, v.offset + v.size);
    return !whole;
  });
  std::erase_if(t.chunks, [&](const SoundChunk& c) {
    const uint64_t len = 4 * uint64_t{c.frames};
    const bool whole = c.offset <= length && len <= length - c.offset;
    if (whole) end = std::max(end, c.offset + len);
    return !whole;
  });
  return end;
}

// The movie path an index entry stands for, or none for other entries.
std::optional<std::filesystem::path> movie_for_index(const std::filesystem::path& entry) {
  const std::string name = entry.filename().native();
  constexpr std::string_view kSuffix = ".hvidx";
  if (!utf8_valid(name) || name.size() < kSuffix.size() || !name.ends_with(kSuffix)) {
    return std::nullopt;
  }
  return entry.parent_path() / name.substr(0, name.size() - kSuffix.size());
}

}  // namespace

IoResult<bool> recording_repair(const std::filesystem::path& movie) {
  const auto index_path = movie_index_path(movie);
  auto index_file = RecFile::open_read(index_path);
  if (!index_file) return index_file.error();
  // A running writer holds this lock for its whole life. After taking it, the
  // path must still name the locked file: a writer that finished in between
  // has deleted it, and a new recording may have created another.
  if (auto s = index_file->try_lock(); !s && s.error() == Error::kInUse) return s.error();
  if (!index_file->is_file_at(index_path)) return make_error_code(Error::kInUse);
  auto index = index_file->read_to_end(kMaxIndexLen);
  if (!index) return index.error();

  auto tables = parse_recording_index(*index);
  if (!tables) return false;

  auto file = RecFile::open_read_write(movie);
  if (!file) return file.error();
  auto length = file->length();
  if (!length) return length.error();
  const uint64_t end = keep_complete(*tables, *length);

  if (auto s = file->set_length(end); !s) return s.error();
  if (*length < kMediaStart) {
    // The writer died before its first flush: without its header the file
    // would not be a movie, so it is written again.
    if (auto s = file->seek(0); !s) return s.error();
    if (auto s = file->write_all(movie_file_header()); !s) return s.error();
  }
  if (auto s = rec_mix_writer(*file, kMediaDataOffset, end, *tables); !s) return s.error();
  file->close();
  std::error_code ignored;
  std::filesystem::remove(index_path, ignored);
  return true;
}

void recordings_repair_scan(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  {
    fs::directory_iterator it(folder, ec);
    for (size_t n = 0; !ec && it != fs::directory_iterator() && n < kMaxTopEntries; ++n) {
      if (auto movie = movie_for_index(it->path())) (void)recording_repair(*movie);
      it.increment(ec);
    }
  }
  ec.clear();
  fs::directory_iterator top(folder, ec);
  for (size_t n = 0; !ec && top != fs::directory_iterator() && n < kMaxSubFolders; ++n) {
    std::error_code sub_ec;
    fs::directory_iterator sub(top->path(), sub_ec);  // fails for entries that are not folders
    while (!sub_ec && sub != fs::directory_iterator()) {
      if (auto movie = movie_for_index(sub->path())) {
        auto r = recording_repair(*movie);
        if (!r) {
          log_warn(kLogTarget, "recording: repair failed: {}", r.error().message());
        } else if (*r) {
          log_info(kLogTarget, "recording: repaired {}", movie->string());
        } else {
          log_warn(kLogTarget, "recording: could not read the index of {}", movie->string());
        }
      }
      sub.increment(sub_ec);
    }
    top.increment(ec);
  }
}

void recordings_repair_thread(const std::filesystem::path& music_folder,
                              const std::filesystem::path& videos_folder) {
  recordings_repair_scan(music_folder);
  recordings_repair_scan(videos_folder);
}

}  // namespace hv::recording
