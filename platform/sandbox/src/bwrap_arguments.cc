/*
 * Turns a request into bubblewrap's command line without touching the system: the caller opens the
 * descriptors and finds the library folders. Order matters, as bubblewrap works through its
 * options in turn: the environment is cleared before it is filled, and the root turns read-only
 * after the mounts.
 */
#include <string>
#include <vector>

#include "platform/sandbox/engine_sandbox.h"

namespace hv::platform {

std::vector<std::string> bwrap_arguments(const SandboxRequest& request, const BwrapFds& fds,
                                         const std::vector<std::filesystem::path>& lib_dirs,
                                         const std::vector<std::pair<std::string, std::string>>& lib_links) {
  // --disable-userns: no user namespace of its own inside, where it would
  // have every capability again.
  std::vector<std::string> a = {request.bwrap.string(), "--unshare-all", "--unshare-user", "--disable-userns",
                                "--die-with-parent", "--new-session", "--clearenv", "--cap-drop", "ALL"};
  for (const auto& [name, value] : request.env) a.insert(a.end(), {"--setenv", name, value});
  for (const auto& dir : lib_dirs) a.insert(a.end(), {"--ro-bind", dir.string(), dir.string()});
  // The pair holds the link first, but --symlink wants the target first: {"/lib", "usr/lib"} gives
  // --symlink usr/lib /lib.
  for (const auto& [link, target] : lib_links) a.insert(a.end(), {"--symlink", target, link});
  for (const auto& bind : request.binds) {
    a.insert(a.end(), {"--ro-bind-fd", std::to_string(bind.fd), bind.at.string()});
  }
  a.insert(a.end(), {"--proc", "/proc"});
  if (!request.chdir.empty()) a.insert(a.end(), {"--chdir", request.chdir.string()});
  // Last, once every mount point on the root exists.
  a.insert(a.end(), {"--remount-ro", "/"});
  // The closing "--" ends bubblewrap's own options, so a program argument starting with a dash is
  // not read as one.
  a.insert(a.end(), {"--seccomp", std::to_string(fds.seccomp), "--block-fd", std::to_string(fds.block), "--info-fd",
                     std::to_string(fds.info), "--"});
  a.insert(a.end(), request.argv.begin(), request.argv.end());
  return a;
}

}  // namespace hv::platform
