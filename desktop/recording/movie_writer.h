// MovieWriter: writes a recording as a QuickTime movie from front to back and
// keeps it recoverable. The movie file holds the file type box, a media data
// box whose size is set at the end, and the media (length-prefixed H.264
// pictures and 16-bit stereo sound chunks); beside it, the ".hvidx" index
// gets one record per sample description, picture and chunk. Media and index
// are flushed together at every sound chunk (movie first), so after a crash
// the index never promises more than the repair can check against the movie's
// length. finish() appends the movie box and deletes the index.
//
// Owned by the recording writer thread [worker]; holds no locks of its own but
// an advisory lock on the index for its whole life, so the start-up repair
// never touches a movie that is still being written. Never throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "base/bytes.h"
#include "desktop/recording/src/movie_tables.h"
#include "desktop/recording/src/rec_file.h"

namespace hv::recording {

class MovieWriter {
 public:
  static constexpr size_t kMovieBufferLen = 1 << 20;
  static constexpr size_t kIndexBufferLen = 8192;

  // Creates (truncating) the movie and its index and writes the index header
  // at once. The caller passes a rate from 8000 to 192000. On failure what
  // was created stays: the movie with its 36 header bytes, with or without an
  // index.
  static IoResult<MovieWriter> create(const std::filesystem::path& movie, uint32_t sample_rate);

  MovieWriter(MovieWriter&&) noexcept;
  MovieWriter& operator=(MovieWriter&&) = delete;
  // Without finish(): flushes what it can (movie, then index) and leaves the
  // index for the repair.
  ~MovieWriter();

  // Adds one picture given as an Annex B access unit; `time` counts 90 kHz
  // ticks since the recording's start. Pictures before the first keyframe
  // that carries its parameter sets, and pictures whose time is not after the
  // last one's, are dropped without error.
  IoStatus write_video(ByteSpan access_unit, uint8_t keyframe, uint16_t width, uint16_t height,
                       uint64_t time);
  // Adds interleaved stereo floats (nominally -1..1) at the movie's rate; a
  // chunk is written once half a second is pending.
  IoStatus push_sound(std::span<const float> samples);
  // Writes the pending sound as one chunk and flushes movie, then index.
  IoStatus write_sound_chunk();
  // Completes the movie and deletes the index; returns the movie's path. On
  // failure both files are closed and the index stays for the repair. The
  // writer is spent either way.
  IoResult<std::filesystem::path> finish();

  // Bytes the movie will hold once its buffer is flushed, headers included.
  uint64_t next_offset() const { return next_offset_; }
  const MovieTables& tables() const { return tables_; }

 private:
  MovieWriter(std::filesystem::path path, BufferedFile movie, BufferedFile index,
              uint32_t sample_rate);
  // Notes the first error: after it the writer puts nothing more into the
  // movie, whose file position no longer matches next_offset.
  IoStatus fail(IoStatus s);
  void write_index(ByteSpan record);
  // Before the first piece's record: its place and digest, once.
  IoStatus note_first_piece(uint64_t offset, ByteSpan bytes);

  std::filesystem::path path_;
  std::optional<BufferedFile> movie_;
  std::optional<BufferedFile> index_;
  MovieTables tables_;
  std::optional<uint16_t> current_description_;
  std::vector<int16_t> pending_sound_;
  uint64_t next_offset_ = 0;
  std::error_code failed_;
};

}  // namespace hv::recording
