// One object under one well-known name on the session bus, for the doubles of
// desktop services: owns the name on a connection of its own and answers the
// object's method calls through a handler, on a GLib loop on a thread of its
// own (named as told). [any]
#pragma once

#include <functional>
#include <memory>
#include <string>

typedef struct _GVariant GVariant;

namespace hv::testing {

struct BusObject {
  std::string bus_name;       // "org.freedesktop.FileManager1"
  std::string path;           // "/org/freedesktop/FileManager1"
  std::string introspection;  // a <node> with the one interface served
  std::string thread_name;
  // A call's reply (a tuple, floating or not, or null for none) from its method and parameters; run on the loop's thread.
  std::function<GVariant*(const std::string& method, GVariant* params)> on_call;
};

class BusObjectDouble {
 public:
  explicit BusObjectDouble(BusObject object);
  ~BusObjectDouble();
  BusObjectDouble(const BusObjectDouble&) = delete;
  BusObjectDouble& operator=(const BusObjectDouble&) = delete;

  // Connects and owns the name; the reason when it can't.
  std::string start();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace hv::testing
