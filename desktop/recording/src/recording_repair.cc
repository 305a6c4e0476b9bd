#include "desktop/recording/recording_repair.h"

#include <algorithm>
#include <optional>

#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "base/log.h"
#include "base/utf8.h"
#include "desktop/recording/mix_movie.h"
#include "desktop/recording/recording_index.h"
#include "desktop/recording/src/wav_writer.h"

namespace hv::recording {
namespace {

// Where the media data box's 64-bit size begins in the movie's head.
constexpr size_t kMediaSizeOffset = 28;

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

// Whether a movie's first bytes say it was finished: the media data's size
// is written last, by finish() or a repair.
bool is_finished(ByteSpan head) {
  return head.size() == kMediaStart &&
         std::any_of(head.begin() + kMediaSizeOffset, head.end(), [](uint8_t b) { return b != 0; });
}

// Whether the movie is the one the index was written for: its head is the
// one written at its creation (the media data's 64-bit size aside, which
// finish() sets); since version 2 its device and inode are those the index
// names; since version 3 its first piece has the digest the index gives;
// and it holds every sound chunk that another chunk's record followed (the
// movie was flushed before that record). A finished movie beside an index
// that cannot show all of this is never the index's.
IoResult<bool> is_indexs_movie(RecFile& file, ByteSpan head, uint64_t length, const MovieTables& t) {
  const ByteSpan created = movie_file_header().first(std::min(head.size(), kMediaSizeOffset));
  if (!std::equal(created.begin(), created.end(), head.begin())) return false;
  const bool finished = is_finished(head);
  if (finished && t.index_version < 3) return false;
  if (t.movie) {
    auto id = file.identity();
    if (!id) return id.error();
    if (MovieIdentity{id->first, id->second} != *t.movie) return false;
  }
  if (t.index_version >= 3) {
    const bool has_pieces = !t.pictures.empty() || !t.chunks.empty();
    if (has_pieces && !t.first_piece) return false;
    if (finished && !t.first_piece) return false;
    if (const auto& p = t.first_piece) {
      const bool on_disk = p->offset <= length && p->size <= length - p->offset;
      if (!on_disk) {
        if (finished) return false;
      } else {
        if (auto s = file.seek(p->offset); !s) return s.error();
        auto bytes = file.read_to_end(p->size);
        if (!bytes) return bytes.error();
        if (bytes->size() != p->size || piece_digest(*bytes) != p->digest) return false;
      }
    }
  }
  for (size_t i = 0; i + 1 < t.chunks.size(); ++i) {
    const SoundChunk& c = t.chunks[i];
    const uint64_t len = 4 * uint64_t{c.frames};
    if (c.offset > length || len > length - c.offset) return false;
  }
  return true;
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
  auto head = file->read_to_end(kMediaStart);
  if (!head) return head.error();
  auto own = is_indexs_movie(*file, *head, *length, *tables);
  if (!own) return own.error();
  if (!*own) return false;
  if (is_finished(*head)) {
    // Its writer died between the movie box and deleting the index: a
    // finished movie is never changed.
    file->close();
    std::error_code ignored;
    std::filesystem::remove(index_path, ignored);
    return true;
  }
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

IoResult<bool> wav_stem_repair(const std::filesystem::path& stem) {
  auto file = RecFile::open_read_write(stem);
  if (!file) return file.error();
  auto head = file->read_to_end(WavWriter::kHeaderLen);
  if (!head) return head.error();
  auto length = file->length();
  if (!length) return length.error();
  // Only the form our writer makes: 24-bit PCM, the data right after a
  // 16-byte format chunk.
  ByteReader in(*head);
  ByteSpan riff, wave_fmt, data;
  uint32_t riff_len, fmt_len, rate, byte_rate, data_len;
  uint16_t format, channels, block, bits;
  if (!in.read_span(4, riff) || !in.read_u32_le(riff_len) || !in.read_span(8, wave_fmt) || !in.read_u32_le(fmt_len) ||
      !in.read_u16_le(format) || !in.read_u16_le(channels) || !in.read_u32_le(rate) || !in.read_u32_le(byte_rate) ||
      !in.read_u16_le(block) || !in.read_u16_le(bits) || !in.read_span(4, data) || !in.read_u32_le(data_len)) {
    return false;
  }
  if (as_chars(riff) != "RIFF" || as_chars(wave_fmt) != "WAVEfmt " || fmt_len != 16 || format != 1 || bits != 24 ||
      channels == 0 || block != channels * 3 || as_chars(data) != "data") {
    return false;
  }
  // Every header the writer leaves, a stale one included, has the data chunk
  // as its last chunk; a file with chunks after the samples (tags) is not ours.
  if (uint64_t{riff_len} != uint64_t{data_len} + 36) return false;
  const uint64_t whole = std::min<uint64_t>((*length - WavWriter::kHeaderLen) / block * block, WavWriter::kMaxDataLen);
  if (riff_len == whole + 36 && data_len == whole) return false;
  uint8_t sizes[4];
  ByteWriter w{MutableByteSpan(sizes)};
  w.write_u32_le(static_cast<uint32_t>(whole + 36));
  if (auto s = file->seek(4); !s) return s.error();
  if (auto s = file->write_all(sizes); !s) return s.error();
  ByteWriter d{MutableByteSpan(sizes)};
  d.write_u32_le(static_cast<uint32_t>(whole));
  if (auto s = file->seek(40); !s) return s.error();
  if (auto s = file->write_all(sizes); !s) return s.error();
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
      if (sub->path().extension() == ".wav") {
        if (auto r = wav_stem_repair(sub->path()); r && *r) {
          log_info(kLogTarget, "recording: repaired {}", sub->path().string());
        }
      }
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
