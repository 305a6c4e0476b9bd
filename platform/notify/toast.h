// Toasts: short notifications of the program on the desktop's notification
// server, under the program's own name and desktop entry. Before its first
// toast a Toaster writes the per-user desktop entry "Halvern.Session.desktop"
// (hidden from menus) that the server reads the program's name from.
//
// A toast that cannot be shown is logged ("toast not shown: ...") and
// otherwise dropped. [any]
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/notify/src/notification_server.h"

namespace hv::platform {

inline constexpr const char* kAppUserModelId = "Halvern.Session";
inline constexpr const char* kAppDisplayName = "Halvern Session";
inline constexpr const char* kPlatformLogTarget = "hv_platform::linux";

// Where the desktop entry goes and what it starts.
struct ToastPlace {
  std::filesystem::path applications_dir;  // empty: no entry is written
  std::filesystem::path program;
};

// "XDG_DATA_HOME"/applications ("HOME"/.local/share when that is unset or
// relative) and this program's path.
ToastPlace toast_place_from_environment();

// `text` with "&", "<", ">" and the double quote as entities, in that order.
std::string toast_markup_escape(std::string_view text);

// The desktop entry's text for `program`; none when the path can't be
// written into one (a control character in it).
std::optional<std::string> desktop_entry_text(const std::filesystem::path& program);

class Toaster {
 public:
  Toaster(std::shared_ptr<NotificationServer> server, ToastPlace place)
      : server_(std::move(server)), place_(std::move(place)) {}

  // Shows `title` (plain) and `body` (escaped where the server reads markup);
  // malformed UTF-8 becomes U+FFFD. Registers first, once.
  void show_toast(std::string_view title, std::string_view body);

  // Writes the desktop entry (through a temporary file and a rename) the
  // first time it is called; later calls, and a second caller while the
  // first writes, wait for the first and do nothing. Failures are silent.
  void register_app_user_model_id();

 private:
  const std::shared_ptr<NotificationServer> server_;
  const ToastPlace place_;
  std::once_flag registered_;
};

// The program's Toaster: libnotify and the environment's place.
Toaster& process_toaster();

}  // namespace hv::platform
