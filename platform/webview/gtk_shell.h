// The WebKitGTK back end of the shell port (GTK 3, WebKitGTK 4.1), loaded at
// run time as a module: the program itself links neither GTK nor WebKit, so
// it starts without them and the web runtime check can say what is missing.
// The module lives beside the program's executable.
//
// What the back end is given when it is made: the folder of its web storage
// (made private to the user), the source of the stored pages it serves on
// its own origin, and whether WebKit automation may drive it (the test
// flavour only). Commands from the pages reach the hooks' command handler.
//
// Threads: load_gtk_shell [main], before any window exists.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/webview/shell.h"

namespace hv::platform {

// The bytes of the stored file at `path` ("/index.html"), or none. [main]
using PageSource = std::function<std::optional<std::string>(std::string_view path)>;

struct GtkShellOptions {
  // Web Storage and the web view's caches live in this folder (mode 0700).
  std::filesystem::path storage_dir;
  PageSource pages;
  // WebKitWebDriver may drive the windows; never in the shipped program.
  bool automation = false;
  // A SIGINT or SIGTERM asks to close "main", as a user closing it would.
  bool close_main_on_signal = false;
};

inline constexpr const char* kGtkShellModuleName = "hv-webview-gtk.so";

// The module beside the running executable.
std::filesystem::path gtk_shell_module_path();

// Loads the module and makes its back end; the text says why not (the
// module or one of its libraries is missing, or it is from another build).
Result<std::shared_ptr<ShellBackend>, std::string> load_gtk_shell(
    GtkShellOptions options, const std::filesystem::path& module = gtk_shell_module_path());

// The module's entry points, for the module's side of the seam.
inline constexpr int kGtkShellModuleAbi = 1;
extern "C" {
using GtkShellAbiFn = int (*)();
// Makes the back end, or sets `error` and returns null. `log` forwards the
// module's log records to the program's log.
using GtkShellNewFn = ShellBackend* (*)(const GtkShellOptions* options, std::function<void(int, std::string_view, std::string_view)>* log,
                                        std::string* error);
}
inline constexpr const char* kGtkShellAbiSymbol = "hv_webview_gtk_abi";
inline constexpr const char* kGtkShellNewSymbol = "hv_webview_gtk_new";

}  // namespace hv::platform
