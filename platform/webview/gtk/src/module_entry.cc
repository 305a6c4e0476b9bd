// The module's two entry points: its interface version and the making of
// the back end. Everything else in the module stays hidden.
#include <memory>

#include "base/log.h"
#include "platform/webview/gtk_shell.h"

namespace hv::platform::gtk {
ShellBackend* gtk_shell_new(const GtkShellOptions& options);
}

namespace {

// Hands the module's log records to the program's log.
class ForwardSink final : public hv::LogSink {
 public:
  explicit ForwardSink(std::function<void(int, std::string_view, std::string_view)> log) : log_(std::move(log)) {}
  void write(const hv::LogRecord& r) override { log_(static_cast<int>(r.level), r.target, r.message); }

 private:
  std::function<void(int, std::string_view, std::string_view)> log_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) int hv_webview_gtk_abi() { return hv::platform::kGtkShellModuleAbi; }

extern "C" __attribute__((visibility("default"))) hv::platform::ShellBackend* hv_webview_gtk_new(
    const hv::platform::GtkShellOptions* options, std::function<void(int, std::string_view, std::string_view)>* log,
    std::string* error) {
  if (!options) {
    if (error) *error = "no options";
    return nullptr;
  }
  if (log && *log) hv::log_set_sink(std::make_shared<ForwardSink>(*log));
  return hv::platform::gtk::gtk_shell_new(*options);
}
