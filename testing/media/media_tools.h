// Independent readers of finished media files, run as child processes:
// ffprobe, ffmpeg and mediainfo for movies, soxi for WAV files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"

namespace hv::testing {

struct ToolRun {
  int exit_code = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// The whole content of a file (empty when it cannot be read).
Bytes read_all(const std::filesystem::path& file);

ToolRun run_tool(const std::vector<std::string>& argv);

struct StreamProbe {
  std::string codec;
  std::string duration;  // seconds as ffprobe prints them
  uint64_t width = 0, height = 0, channels = 0, sample_rate = 0;
  uint64_t duration_ts = 0;     // in the stream's time base
  uint64_t num_frames = 0;      // as the container lists them
  uint64_t num_decoded = 0;     // counted by decoding
};

struct MovieProbe {
  bool ok = false;  // ffprobe ran without a complaint
  std::string errors;
  std::optional<StreamProbe> video, audio;
  std::string video_key_flags;  // one char per video packet: 'K' or '_'
};

// One ffprobe run that decodes every frame and lists the packets' key flags.
MovieProbe probe_movie(const std::filesystem::path& file);
// What mediainfo reads of one track.
struct MediaTrack {
  std::string type;    // "Video", "Audio"
  std::string format;  // "AVC", "Opus", "PCM"
  double duration = 0;  // seconds
  uint64_t width = 0, height = 0, channels = 0, sample_rate = 0;
};
// The video and audio tracks that mediainfo finds, in its order.
std::vector<MediaTrack> mediainfo_tracks(const std::filesystem::path& file);

// Decodes every stream to nothing; true when ffmpeg reports no error.
bool ffmpeg_decodes(const std::filesystem::path& file, std::string* errors = nullptr);

}  // namespace hv::testing
