// Stand-in for the recorder control until the recording work builds it: no
// recording ever runs, so stopping one writes nothing; the Open Door memory
// buffer is never filled, so wiping it only logs. The recording folders are
// the real ones: "Halvern Session" in the user's Music and Videos folders.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

namespace hv::recording {

class Recording;

// Finishes a running recording; the files it wrote, in order.
std::vector<std::filesystem::path> recorder_stop(const std::shared_ptr<Recording>& recording);
// Empties the Open Door memory buffer and logs "open door: memory buffer wiped".
void clipbuf_wipe();
std::filesystem::path recordings_dir_music();
std::filesystem::path recordings_dir_videos();

}  // namespace hv::recording
