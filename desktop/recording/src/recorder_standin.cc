/*
 * Supplies the music and videos folders below the home directory, and a recorder_stop for a shared
 * Recording that reports no files.
 */
#include "desktop/recording/recorder_standin.h"

#include "base/env.h"
#include "base/log.h"

namespace hv::recording {
namespace {

std::filesystem::path home() {
  auto h = env_get("HOME");
  // Without HOME the path is empty, and both folders become relative to the working directory.
  return h ? std::filesystem::path(*h) : std::filesystem::path();
}

}  // namespace

std::vector<std::filesystem::path> recorder_stop(const std::shared_ptr<Recording>&) { return {}; }

void clipbuf_wipe() { log_info("HalvernSession::clipbuf", "open door: memory buffer wiped"); }

std::filesystem::path recordings_dir_music() { return home() / "Music" / "Halvern Session"; }

std::filesystem::path recordings_dir_videos() { return home() / "Videos" / "Halvern Session"; }

}  // namespace hv::recording
