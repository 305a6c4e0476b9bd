/*
 * Sends toasts to a NotificationServer and keeps a per-user desktop entry on disk to go with them.
 * Showing a toast first runs the registration, which builds the entry's text from the program's
 * path and puts the file in place, then fits the toast's text to what the server can do and hands
 * it over. A registration that fails does not stop the toast. The once flag belongs to each
 * Toaster, so sharing the one from process_toaster keeps the entry to a single attempt.
 */
#include "platform/notify/toast.h"

#include <unistd.h>

#include <fstream>

#include "base/env.h"
#include "base/log.h"
#include "base/str_cat.h"
#include "base/utf8.h"

namespace hv::platform {
namespace {

// The search goes on behind the inserted text, so the "&" of a new "&amp;" is not found again.
// `from` must not be empty, or the loop never ends.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// One argument of an Exec line: quoted, with the quoting's own escapes, then
// the escapes of a string value and of field codes.
std::string exec_argument(std::string_view arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  // Has to run after the quoting, since it doubles that pass's backslashes too: `$` becomes `\$`,
  // then `\\$`.
  for (char c : quoted) {
    if (c == '\\') out += "\\\\";
    else if (c == '%') out += "%%";
    else out += c;
  }
  return out;
}

void write_entry(const ToastPlace& place) {
  if (place.applications_dir.empty()) return;
  const auto text = desktop_entry_text(place.program);
  if (!text) return;
  std::error_code ec;
  std::filesystem::create_directories(place.applications_dir, ec);
  if (ec) return;
  const auto target = place.applications_dir / str_cat({kAppUserModelId, ".desktop"});
  // In the target's own folder, so the rename stays on one file system; the process id keeps two
  // running programs off each other's file.
  const auto temp =
      place.applications_dir / str_cat({".", kAppUserModelId, ".desktop.", std::to_string(::getpid()), ".tmp"});
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << *text;
    out.close();
    // Checked after close(), because a full disk may only show when the buffer is flushed.
    if (!out) {
      std::filesystem::remove(temp, ec);
      return;
    }
  }
  std::filesystem::rename(temp, target, ec);
  if (ec) std::filesystem::remove(temp, ec);
}

}  // namespace

ToastPlace toast_place_from_environment() {
  ToastPlace place;
  std::filesystem::path data_home;
  if (auto xdg = env_get("XDG_DATA_HOME"); xdg && std::filesystem::path(*xdg).is_absolute()) {
    data_home = *xdg;
  } else if (auto home = env_get("HOME"); home && !home->empty()) {
    data_home = std::filesystem::path(*home) / ".local" / "share";
  }
  if (!data_home.empty()) place.applications_dir = data_home / "applications";
  std::error_code ec;
  // On failure the path is empty, and desktop_entry_text then yields no entry.
  place.program = std::filesystem::read_symlink("/proc/self/exe", ec);
  return place;
}

std::string toast_markup_escape(std::string_view text) {
  std::string out(text);
  // "&" goes first; later it would turn "&lt;" into "&amp;lt;".
  replace_all(out, "&", "&amp;");
  replace_all(out, "<", "&lt;");
  replace_all(out, ">", "&gt;");
  replace_all(out, "\"", "&quot;");
  return out;
}

std::optional<std::string> desktop_entry_text(const std::filesystem::path& program) {
  const std::string path = program.string();
  if (path.empty() || !utf8_valid(path)) return std::nullopt;
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7f) return std::nullopt;  // a line break would start a key of its own
  }
  return str_cat({"[Desktop Entry]\nType=Application\nName=", kAppDisplayName, "\nNoDisplay=true\nExec=",
                  exec_argument(path), "\n"});
}

void Toaster::register_app_user_model_id() {
  // A write that gave up still counts as done, so it is not tried again.
  std::call_once(registered_, [this] { write_entry(place_); });
}

void Toaster::show_toast(std::string_view title, std::string_view body) {
  register_app_user_model_id();
  // Asked for each toast, so a server replaced in between gets the right form.
  bool markup = false;
  for (const std::string& cap : server_->capabilities()) markup = markup || cap == "body-markup";
  Notification n{kAppDisplayName, utf8_lossy(title), utf8_lossy(body), kAppUserModelId};
  if (markup) n.body = toast_markup_escape(n.body);
  if (auto shown = server_->show(n); !shown) log_info(kPlatformLogTarget, "toast not shown: {}", shown.error());
}

Toaster& process_toaster() {
  static Toaster* toaster = new Toaster(libnotify_server(), toast_place_from_environment());
  return *toaster;
}

}  // namespace hv::platform
