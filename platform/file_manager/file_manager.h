// Showing a file in the desktop's file manager: the freedesktop
// org.freedesktop.FileManager1 interface on the session bus, which opens the
// file's folder with the file selected. Nothing is run through a shell.
// [any]: blocks for at most the given time, so callers keep it off the
// shell's main thread.
#pragma once

#include <chrono>
#include <filesystem>

namespace hv::platform {

// Asks the file manager to show `path` (an absolute path). True when a file
// manager took the request; false without a session bus, without a file
// manager on it, or when none answered within `timeout`.
bool file_manager_show_item(const std::filesystem::path& path, std::chrono::milliseconds timeout);

}  // namespace hv::platform
