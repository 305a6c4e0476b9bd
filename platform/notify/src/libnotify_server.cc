#include <libnotify/notify.h>

#include "platform/notify/src/notification_server.h"

namespace hv::platform {
namespace {

// libnotify keeps one connection and one application name per process, and
// is not safe to enter from two threads at once.
Mutex& libnotify_mutex() {
  static Mutex* mu = new Mutex;
  return *mu;
}

std::string take_error(GError* error, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  if (error) g_error_free(error);
  return text;
}

class LibnotifyServer final : public NotificationServer {
 public:
  std::vector<std::string> capabilities() override {
    MutexLock lock(libnotify_mutex());
    std::vector<std::string> out;
    if (!ensure_init("")) return out;
    GList* caps = notify_get_server_caps();
    for (GList* c = caps; c; c = c->next) {
      if (c->data) out.emplace_back(static_cast<const char*>(c->data));
    }
    g_list_free_full(caps, g_free);
    return out;
  }

  Status<std::string> show(const Notification& n) override {
    MutexLock lock(libnotify_mutex());
    Status<std::string> shown = show_once(n);
    if (shown) return shown;
    // libnotify stays bound to the server it first reached: after a restart
    // of the server, start again and try once more.
    notify_uninit();
    return show_once(n);
  }

 private:
  static Status<std::string> show_once(const Notification& n) REQUIRES(libnotify_mutex()) {
    if (!ensure_init(n.app_name)) return std::string("notifications unavailable");
    NotifyNotification* shown = notify_notification_new(n.summary.c_str(), n.body.c_str(), nullptr);
    if (!n.app_name.empty()) notify_notification_set_app_name(shown, n.app_name.c_str());
    if (!n.desktop_entry.empty()) notify_notification_set_hint_string(shown, "desktop-entry", n.desktop_entry.c_str());
    GError* error = nullptr;
    const bool ok = notify_notification_show(shown, &error);
    g_object_unref(shown);
    if (!ok) return take_error(error, "the notification server refused");
    return {};
  }

  static bool ensure_init(const std::string& app_name) REQUIRES(libnotify_mutex()) {
    return notify_is_initted() || notify_init(app_name.empty() ? "Halvern Session" : app_name.c_str());
  }
};

}  // namespace

std::shared_ptr<NotificationServer> libnotify_server() { return std::make_shared<LibnotifyServer>(); }

}  // namespace hv::platform
