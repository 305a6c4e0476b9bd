// A dlopen'ed bundle: closed when the last user goes.
#pragma once

#include <dlfcn.h>

#include <string>

namespace hv::testing {

class Library {
 public:
  bool open(const std::string& path, std::string& error) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) error = std::string("cannot load ") + path + ": " + dlerror();
    return handle_ != nullptr;
  }
  ~Library() {
    if (handle_) dlclose(handle_);
  }
  void* symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }
  // Hands the seam's lines to a test flavour; false when it has no seam or refuses them.
  bool setupSeam(const std::string& seam, std::string& error) const {
    if (seam.empty()) return true;
    using Setup = bool (*)(const char*);
    auto setup = reinterpret_cast<Setup>(symbol("hv_plugin_test_setup"));
    if (!setup) {
      error = "the bundle has no test seam";
      return false;
    }
    if (!setup(seam.c_str())) {
      error = "the bundle refused the test seam";
      return false;
    }
    return true;
  }

 private:
  void* handle_ = nullptr;
};

}  // namespace hv::testing
