/*
 * Finds the web view module beside the running program, loads it and has it make the shell back
 * end. The module's ABI number is compared before its factory is called, and a failed load comes
 * back as text.
 */
#include <dlfcn.h>

#include <system_error>

#include "base/log.h"
#include "platform/webview/gtk_shell.h"

namespace hv::platform {

std::filesystem::path gtk_shell_module_path() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Without the link the bare module name is returned, and dlopen looks for it by its own rules.
  if (ec) return kGtkShellModuleName;
  return exe.parent_path() / kGtkShellModuleName;
}

Result<std::shared_ptr<ShellBackend>, std::string> load_gtk_shell(GtkShellOptions options,
                                                                  const std::filesystem::path& module) {
  // The module stays loaded for the life of the process: its code runs until exit.
  void* lib = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = ::dlerror();
    return std::string("the web view module cannot be loaded: ") + (why ? why : module.string());
  }
  auto abi = reinterpret_cast<GtkShellAbiFn>(::dlsym(lib, kGtkShellAbiSymbol));
  auto make = reinterpret_cast<GtkShellNewFn>(::dlsym(lib, kGtkShellNewSymbol));
  if (!abi || !make || abi() != kGtkShellModuleAbi)
    return std::string("the web view module ") + module.string() + " is from another build";
  // The module logs into the program's log.
  static std::function<void(int, std::string_view, std::string_view)> log = [](int level, std::string_view target,
                                                                               std::string_view message) {
    log_emit(static_cast<LogLevel>(level), target, message);
  };
  std::string error;
  // The module receives the address of log, which is static and so stays valid after this function
  // returns.
  ShellBackend* backend = make(&options, &log, &error);
  if (!backend) return error.empty() ? std::string("the web view could not be made") : error;
  // From here the shared pointer owns the back end and deletes it.
  return std::shared_ptr<ShellBackend>(backend);
}

}  // namespace hv::platform
