/*
 * Records scheduling requests in place of granting them: the handler given to the bus double
 * decodes each call on the loop's thread by its method's signature and appends it under the mutex,
 * and calls() copies the list for the test's thread. Every call gets an empty reply, which the
 * caller takes as success.
 */
#include "testing/dbus/realtime_kit_double.h"

#include <gio/gio.h>

namespace hv::testing {
namespace {

constexpr const char* kRealtimeKitIntrospection = R"(<node><interface name="org.freedesktop.RealtimeKit1">
  <method name="MakeThreadRealtime"><arg type="t" name="thread" direction="in"/><arg type="u" name="priority" direction="in"/></method>
  <method name="MakeThreadHighPriority"><arg type="t" name="thread" direction="in"/><arg type="i" name="priority" direction="in"/></method>
</interface></node>)";

}  // namespace

RealtimeKitDouble::RealtimeKitDouble()
    : bus_({"org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1", kRealtimeKitIntrospection, "hv-rtkit-dbl",
            [this](const std::string& method, GVariant* params) -> GVariant* {
              RealtimeKitCall call{method};
              if (method == "MakeThreadRealtime") {
                guint64 thread = 0;
                guint32 priority = 0;
                // The variables must have the exact widths of the signature, as g_variant_get
                // writes through their addresses: "t" is 64 bits unsigned, "u" 32 bits unsigned.
                g_variant_get(params, "(tu)", &thread, &priority);
                call.thread = thread;
                call.value = priority;
              } else if (method == "MakeThreadHighPriority") {
                guint64 thread = 0;
                gint32 nice = 0;
                g_variant_get(params, "(ti)", &thread, &nice);
                call.thread = thread;
                // "i" is signed and the field is wider, so a nice level of -11 is recorded as -11.
                call.value = nice;
              }
              std::lock_guard lock(mu_);
              calls_.push_back(call);
              return nullptr;
            }}) {}

std::vector<RealtimeKitCall> RealtimeKitDouble::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

}  // namespace hv::testing
