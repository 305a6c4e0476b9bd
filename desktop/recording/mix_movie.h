// The QuickTime boxes of a recording movie: the 20-byte file type box and the
// media data header that open the file, and the movie box ("moov") that
// completes it, with a video track "Screen" (H.264, 90 kHz) and a sound track
// "Mix" (16-bit stereo PCM at the sound's rate). The movie box is built in
// memory from the tables alone; nothing is read from the file.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "desktop/recording/src/movie_tables.h"
#include "desktop/recording/src/rec_file.h"

namespace hv::recording {

inline constexpr uint64_t kMediaDataOffset = 20;  // the file type box's length
inline constexpr uint64_t kMediaStart = 36;       // past the 16-byte media data header

// The 36 bytes that open every recording movie: "ftyp" (major and compatible
// brand "qt  ") and a media data header with a 64-bit size still 0.
ByteSpan movie_file_header();

// The whole movie box for `tables`, or Error::kTooLarge when a box outgrows
// its 32-bit size.
IoResult<Bytes> build_movie_box(const MovieTables& tables);

// Writes the movie box at `end_offset` (just past the last media byte), then
// the media data box's size (end_offset - media_data_offset) into its header.
// The file stays open; its position afterwards is unspecified. A failure
// returns the system's error and undoes nothing.
IoStatus rec_mix_writer(RecFile& file, uint64_t media_data_offset, uint64_t end_offset,
                        const MovieTables& tables);

}  // namespace hv::recording
