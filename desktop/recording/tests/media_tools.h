// Independent readers of the finished files, run as child processes: ffprobe
// and ffmpeg for movies, soxi for WAV stems.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace hv::recording::testing {

struct ToolRun {
  int exit_code = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

ToolRun run_tool(const std::vector<std::string>& argv);

// ffprobe's value of `entry` for stream `stream` ("v:0", "a:0"), e.g.
// "nb_read_frames" (with counting), "codec_name", "duration".
std::string probe_stream(const std::filesystem::path& file, const std::string& stream,
                         const std::string& entry);
// ffprobe's per-packet key flags of the video stream, one char per packet ('K' or '_').
std::string probe_key_flags(const std::filesystem::path& file);
// Decodes every stream to nothing; true when ffmpeg reports no error.
bool ffmpeg_decodes(const std::filesystem::path& file, std::string* errors = nullptr);

}  // namespace hv::recording::testing
