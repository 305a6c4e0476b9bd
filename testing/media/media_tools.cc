/*
 * Runs ffprobe, mediainfo and ffmpeg as child processes and turns what they print into plain
 * structs. Each reader goes through run_tool, which collects both output streams and the exit
 * code; probe_movie and mediainfo_tracks then parse the JSON with number and text, which fall back
 * to 0 or an empty string when a key is absent. probe_movie and ffmpeg_decodes count any text on
 * standard error as a failure, even when the exit code is 0.
 */
#include "testing/media/media_tools.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "base/json.h"

namespace hv::testing {

Bytes read_all(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ToolRun run_tool(const std::vector<std::string>& argv) {
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) std::abort();
  const pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(err_pipe[0]);
    std::vector<char*> args;
    // The pointers borrow from argv, which the child holds as its own copy after the fork.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers that the
    // fork copied from the parent.
    _exit(127);
  }
  // The parent must drop its write ends, or the reads below would never see end of file and the
  // loop would not finish.
  close(out_pipe[1]);
  close(err_pipe[1]);
  ToolRun run;
  // Both pipes are read as data arrives: draining one to its end first could leave the child
  // blocked on the other once that is full.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_count = 2;
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        // poll ignores negative descriptors, so a finished pipe keeps its slot and the index still
        // matches sinks.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal has no exit code and gives -1.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

namespace {

// ffprobe prints some numbers as JSON strings.
uint64_t number(const nlohmann::json& j, const char* key) {
  if (!j.contains(key)) return 0;
  const auto& v = j[key];
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  // "48000" gives 48000; text without leading digits, such as "N/A", gives 0.
  if (v.is_string()) return std::strtoull(v.get<std::string>().c_str(), nullptr, 10);
  return 0;
}

std::string text(const nlohmann::json& j, const char* key) {
  return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
}

}  // namespace

MovieProbe probe_movie(const std::filesystem::path& file) {
  const auto run = run_tool(
      {"ffprobe", "-v", "error", "-count_frames", "-show_entries",
       "stream=index,codec_type,codec_name,width,height,channels,sample_rate,duration,duration_ts,"
       "nb_frames,nb_read_frames:packet=stream_index,flags",
       "-of", "json", file.string()});
  MovieProbe probe;
  probe.errors = run.err;
  auto doc = json_parse(run.out);
  if (!doc) return probe;
  probe.ok = run.exit_code == 0 && run.err.empty();
  // Stays -1 without a video stream, so no packet matches and video_key_flags remains empty.
  int64_t video_index = -1;
  for (const auto& s : (*doc)["streams"]) {
    StreamProbe p{text(s, "codec_name"), text(s, "duration"), number(s, "width"),
                  number(s, "height"), number(s, "channels"), number(s, "sample_rate"),
                  number(s, "duration_ts"), number(s, "nb_frames"), number(s, "nb_read_frames")};
    if (text(s, "codec_type") == "video" && !probe.video) {
      probe.video = p;
      video_index = s["index"].get<int64_t>();
    } else if (text(s, "codec_type") == "audio" && !probe.audio) {
      probe.audio = p;
    }
  }
  for (const auto& pk : (*doc)["packets"]) {
    if (pk["stream_index"].get<int64_t>() != video_index) continue;
    const std::string flags = text(pk, "flags");
    // Only the first flag character counts: "K__" gives 'K', "___" gives '_'.
    probe.video_key_flags.push_back(!flags.empty() && flags[0] == 'K' ? 'K' : '_');
  }
  return probe;
}

std::vector<MediaTrack> mediainfo_tracks(const std::filesystem::path& file) {
  const auto run = run_tool({"mediainfo", "--Output=JSON", file.string()});
  std::vector<MediaTrack> out;
  auto doc = json_parse(run.out);
  if (!doc || !doc->contains("media") || !(*doc)["media"].contains("track")) return out;
  for (const auto& t : (*doc)["media"]["track"]) {
    const std::string type = text(t, "@type");
    if (type != "Video" && type != "Audio") continue;
    out.push_back({type, text(t, "Format"), std::strtod(text(t, "Duration").c_str(), nullptr), number(t, "Width"),
                   number(t, "Height"), number(t, "Channels"), number(t, "SamplingRate")});
  }
  return out;
}

bool ffmpeg_decodes(const std::filesystem::path& file, std::string* errors) {
  const auto run = run_tool({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", file.string(),
                             "-f", "null", "-"});
  if (errors) *errors = run.err;
  return run.exit_code == 0 && run.err.empty();
}

}  // namespace hv::testing
