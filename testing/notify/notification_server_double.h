// A notification server on the session bus for tests: owns the name
// org.freedesktop.Notifications on a connection of its own, answers with the
// capabilities the test chose and records every Notify call. Its GLib loop
// runs on a thread of its own ("hv-notify-dbl"). [any]
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace hv::testing {

struct NotifyCall {
  std::string app_name;
  uint32_t replaces_id = 0;
  std::string app_icon;
  std::string summary;
  std::string body;
  std::string desktop_entry;  // the "desktop-entry" hint, empty when absent
  int32_t expire_timeout = 0;
  bool operator==(const NotifyCall&) const = default;
};

class NotificationServerDouble {
 public:
  explicit NotificationServerDouble(std::vector<std::string> capabilities);
  ~NotificationServerDouble();
  NotificationServerDouble(const NotificationServerDouble&) = delete;
  NotificationServerDouble& operator=(const NotificationServerDouble&) = delete;

  // Connects and owns the name; the reason when it can't.
  std::string start();
  std::vector<NotifyCall> calls() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace hv::testing
