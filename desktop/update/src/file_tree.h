// Copying and removing whole trees for the installers. Neither ever follows
// a link inside the tree: a link found while copying is left out, a link
// found while removing is removed itself, never what it points to. [worker]
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"

namespace hv::update {

// Copies a folder with everything in it (a source that is a link to a
// folder counts as that folder), else the single file, replacing files that
// exist. The first failure ends the copy with the system's text.
Status<std::string> copy_tree(const std::filesystem::path& source, const std::filesystem::path& destination);

// Removes a folder with everything in it, a file, or a link itself; nothing
// when the path does not exist. Fails with the system's text.
Status<std::string> remove_path(const std::filesystem::path& path);

}  // namespace hv::update
