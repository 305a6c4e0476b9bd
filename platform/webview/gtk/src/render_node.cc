/*
 * Looks through /dev/dri for a renderD node this process may both read and write, and answers
 * false when the folder cannot be opened.
 */
#include "platform/webview/gtk/src/render_node.h"

#include <dirent.h>
#include <unistd.h>

#include <string>
#include <string_view>

namespace hv::platform::gtk {

bool gpu_render_node_usable() {
  DIR* dri = opendir("/dev/dri");
  if (!dri) return false;
  bool usable = false;
  while (const dirent* entry = readdir(dri)) {
    const std::string_view name(entry->d_name);
    if (name.starts_with("renderD") && access(("/dev/dri/" + std::string(name)).c_str(), R_OK | W_OK) == 0) {
      usable = true;
      break;
    }
  }
  // The break comes here too, so the directory is closed however the loop ends.
  closedir(dri);
  return usable;
}

}  // namespace hv::platform::gtk
