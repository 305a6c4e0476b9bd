// A file manager on the session bus for tests: owns the name
// org.freedesktop.FileManager1 and records the addresses every ShowItems
// call asks it to show; `on_shown` is called with each, on the double's
// loop thread ("hv-fm-dbl"). [any]
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "testing/dbus/bus_object_double.h"

namespace hv::testing {

class FileManagerDouble {
 public:
  explicit FileManagerDouble(std::function<void(const std::string& uri)> on_shown = nullptr);

  // Connects and owns the name; the reason when it can't.
  std::string start() { return bus_.start(); }
  // The addresses asked for, in order.
  std::vector<std::string> shown() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> shown_;
  std::function<void(const std::string&)> on_shown_;
  BusObjectDouble bus_;  // last: its loop stops before the rest goes
};

}  // namespace hv::testing
