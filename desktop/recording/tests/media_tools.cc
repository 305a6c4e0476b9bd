/*
 * Runs command-line media tools and turns what they print into values a test can compare. The
 * probes and the decode check build an argument list, hand it to run_tool, and reduce the captured
 * output to a string or a yes or no. Nothing is kept between calls.
 */
#include "desktop/recording/tests/media_tools.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace hv::recording::testing {

// Looks up argv[0] on the PATH and blocks until the tool ends. The exit code is 127 if the tool
// could not be started and -1 if a signal ended it.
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
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // _exit skips the exit handlers and stdio buffers that the child copied from the test process.
    _exit(127);
  }
  // While the parent holds a write end open, its reads would never see the end of the output.
  close(out_pipe[1]);
  close(err_pipe[1]);
  ToolRun run;
  // Both pipes are drained together: reading one to its end first could hang once the tool fills
  // the other.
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
        // poll ignores a negative descriptor.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

namespace {

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

std::string probe_stream(const std::filesystem::path& file, const std::string& stream,
                         const std::string& entry) {
  std::vector<std::string> argv = {"ffprobe", "-v", "error", "-select_streams", stream};
  // ffprobe fills in this entry only when told to count frames.
  if (entry == "nb_read_frames") argv.push_back("-count_frames");
  argv.insert(argv.end(), {"-show_entries", "stream=" + entry, "-of",
                           "default=noprint_wrappers=1:nokey=1", file.string()});
  return trimmed(run_tool(argv).out);
}

std::string probe_key_flags(const std::filesystem::path& file) {
  const auto run = run_tool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                             "packet=flags", "-of", "default=noprint_wrappers=1:nokey=1",
                             file.string()});
  std::string flags;
  size_t at = 0;
  while (at < run.out.size()) {
    size_t end = run.out.find('\n', at);
    if (end == std::string::npos) end = run.out.size();
    // Keeps the first flag of each packet, so the lines "K__" and "___" give "K_".
    if (end > at) flags.push_back(run.out[at]);
    at = end + 1;
  }
  return flags;
}

bool ffmpeg_decodes(const std::filesystem::path& file, std::string* errors) {
  const auto run = run_tool({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", file.string(),
                             "-f", "null", "-"});
  if (errors) *errors = run.err;
  return run.exit_code == 0 && run.err.empty();
}

}  // namespace hv::recording::testing
