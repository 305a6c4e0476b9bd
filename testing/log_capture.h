// LogCapture: a log sink that keeps every record as "target message", for
// tests that check what was (or was never) logged. Install it with
// log_set_sink and remove it with log_set_sink(nullptr). [any]
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "base/mutex.h"

namespace hv::testing {

class LogCapture final : public LogSink {
 public:
  void write(const LogRecord& r) override {
    MutexLock lock(mu_);
    lines_.push_back(std::string(r.target) + " " + std::string(r.message));
  }
  std::vector<std::string> lines() const {
    MutexLock lock(mu_);
    return lines_;
  }
  // Whether `message` was logged to `target`.
  bool contains(std::string_view target, std::string_view message) const {
    const std::string line = std::string(target) + " " + std::string(message);
    MutexLock lock(mu_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }
  size_t count(std::string_view target, std::string_view message) const {
    const std::string line = std::string(target) + " " + std::string(message);
    MutexLock lock(mu_);
    return size_t(std::count(lines_.begin(), lines_.end(), line));
  }

 private:
  mutable Mutex mu_;
  std::vector<std::string> lines_ GUARDED_BY(mu_);
};

}  // namespace hv::testing
