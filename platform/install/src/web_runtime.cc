/*
 * Loads a library by name, calls its three WebKit version functions and joins the numbers with
 * dots. A library that can't be loaded, or that lacks one of the functions, gives no value.
 */
#include "platform/install/web_runtime.h"

#include <dlfcn.h>

#include <string>

namespace hv::platform {

std::optional<std::string> web_runtime_version(const std::string& library) {
  void* lib = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) return std::nullopt;
  using VersionPart = unsigned (*)();
  auto major = reinterpret_cast<VersionPart>(dlsym(lib, "webkit_get_major_version"));
  auto minor = reinterpret_cast<VersionPart>(dlsym(lib, "webkit_get_minor_version"));
  auto micro = reinterpret_cast<VersionPart>(dlsym(lib, "webkit_get_micro_version"));
  // dlsym gives null for a missing symbol, so all three are checked before the first call.
  if (!major || !minor || !micro) {
    dlclose(lib);
    return std::nullopt;
  }
  return std::to_string(major()) + "." + std::to_string(minor()) + "." + std::to_string(micro());
}

}  // namespace hv::platform
