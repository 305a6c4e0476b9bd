// Completing recording movies that were cut short. A movie whose writer did
// not finish keeps its ".hvidx" index beside it; recording_repair rebuilds the
// movie box from that index and deletes the index. It trusts the movie for
// its length, and reads of it only the head and the first piece, to make
// sure the index is this movie's. A finished movie (its media data's size is
// set) is never changed. The start-up scan looks for such indexes in the two
// recording folders. A movie whose index is still locked by a running writer
// is left alone. Runs on its own thread [worker]; never throws.
#pragma once

#include <filesystem>

#include "desktop/recording/src/rec_file.h"

namespace hv::recording {

inline constexpr size_t kMaxIndexLen = 256u << 20;

// Repairs the movie at `movie` from its index: true when the movie is
// complete and the index deleted (a finished movie beside its own leftover
// index keeps every byte), false when the index is unusable or is not this
// movie's (its head is not the one written at creation, it is another file
// than the index names, its first piece differs from the index's digest, it
// lacks a chunk the index shows was flushed, or it is finished and the index
// too old to tell; then neither file changed), or the system's error (the
// index then stays for the next try; Error::kInUse while a writer still
// holds the index).
IoResult<bool> recording_repair(const std::filesystem::path& movie);

// Sets the RIFF and data sizes of a 24-bit WAV stem from its length (whole
// frames), as a writer that died left the sizes of its last header update.
// True when it changed them; false for a stem already right or a file that
// is not such a stem (chunks after the samples make it someone else's).
IoResult<bool> wav_stem_repair(const std::filesystem::path& stem);

// Repairs every index directly in `folder` (silently) and in its direct
// sub-folders (logging each outcome), and the WAV stems in those
// sub-folders. Deeper folders are not visited.
void recordings_repair_scan(const std::filesystem::path& folder);

// The start-up pass over the two recording folders (music first), run once
// per program start on a thread of its own.
void recordings_repair_thread(const std::filesystem::path& music_folder,
                              const std::filesystem::path& videos_folder);

}  // namespace hv::recording
