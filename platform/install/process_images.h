// The image names of the running processes, read from a proc file system:
// the file name of each process's first command-line argument, or its
// `comm` name when the command line is empty or unreadable. Processes that
// end while being read are skipped. [any]
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace hv::platform {

std::vector<std::string> process_image_names(const std::filesystem::path& proc_root = "/proc");

}  // namespace hv::platform
