// The desktop's notification server (org.freedesktop.Notifications on the
// session bus): its capabilities and showing one notification. The libnotify
// back end talks to the real server; RecordingNotificationServer keeps what
// it is given, for tests that need no bus. [any]
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "base/result.h"

namespace hv::platform {

struct Notification {
  std::string app_name;
  std::string summary;        // plain text
  std::string body;           // markup only where the server lists "body-markup"
  std::string desktop_entry;  // the "desktop-entry" hint: the entry's name without ".desktop"
  bool operator==(const Notification&) const = default;
};

class NotificationServer {
 public:
  virtual ~NotificationServer() = default;
  // What the server says it can do ("body", "body-markup", ...); empty when it can't be asked.
  virtual std::vector<std::string> capabilities() = 0;
  // Shows `n`; the server's or the bus's error text on failure.
  virtual Status<std::string> show(const Notification& n) = 0;
};

// The session bus's server through libnotify; one lock around the library.
std::shared_ptr<NotificationServer> libnotify_server();

// Keeps every notification; capabilities and failures as the test sets them.
class RecordingNotificationServer final : public NotificationServer {
 public:
  explicit RecordingNotificationServer(std::vector<std::string> capabilities = {"body"})
      : capabilities_(std::move(capabilities)) {}

  void fail_with(std::string error) {
    MutexLock lock(mu_);
    error_ = std::move(error);
  }
  std::vector<Notification> shown() const {
    MutexLock lock(mu_);
    return shown_;
  }

  std::vector<std::string> capabilities() override { return capabilities_; }
  Status<std::string> show(const Notification& n) override {
    MutexLock lock(mu_);
    if (!error_.empty()) return error_;
    shown_.push_back(n);
    return {};
  }

 private:
  const std::vector<std::string> capabilities_;
  mutable Mutex mu_;
  std::vector<Notification> shown_ GUARDED_BY(mu_);
  std::string error_ GUARDED_BY(mu_);
};

}  // namespace hv::platform
