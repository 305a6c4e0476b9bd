// RealtimeKit on the session bus for tests: owns org.freedesktop.RealtimeKit1
// and records each MakeThreadRealtime and MakeThreadHighPriority call without
// changing any thread; the caller points its system bus at the session bus
// (DBUS_SYSTEM_BUS_ADDRESS). [any]
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "testing/dbus/bus_object_double.h"

namespace hv::testing {

struct RealtimeKitCall {
  std::string method;
  uint64_t thread = 0;
  int64_t value = 0;  // the real-time priority or the nice level asked for
  bool operator==(const RealtimeKitCall&) const = default;
};

class RealtimeKitDouble {
 public:
  RealtimeKitDouble();

  // Connects and owns the name; the reason when it can't.
  std::string start() { return bus_.start(); }
  std::vector<RealtimeKitCall> calls() const;

 private:
  mutable std::mutex mu_;
  std::vector<RealtimeKitCall> calls_;
  BusObjectDouble bus_;  // last: its loop stops before the rest goes
};

}  // namespace hv::testing
