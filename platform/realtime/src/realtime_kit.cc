#include "platform/realtime/src/realtime_kit.h"

#include <gio/gio.h>
#include <sys/resource.h>

#include <cstdint>

namespace hv::platform {
namespace {

constexpr gint kCallTimeoutMs = 500;
// RealtimeKit refuses a process without an RLIMIT_RTTIME of at most its own
// maximum (200 ms by default); the kernel then stops a real-time thread that
// runs that long without blocking, rather than the machine.
constexpr rlim_t kRtTimeUs = 200'000;

bool call(const char* method, GVariant* params) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    g_variant_unref(g_variant_ref_sink(params));
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1",
                                                "org.freedesktop.RealtimeKit1", method, params, nullptr,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

bool limit_rt_time() {
  rlimit now{};
  if (::getrlimit(RLIMIT_RTTIME, &now) != 0) return false;
  if (now.rlim_max != RLIM_INFINITY && now.rlim_max <= kRtTimeUs) return true;
  const rlimit limit{kRtTimeUs, kRtTimeUs};
  return ::setrlimit(RLIMIT_RTTIME, &limit) == 0;
}

}  // namespace

bool realtime_kit_make_realtime(pid_t tid, int rt_priority) {
  if (!limit_rt_time()) return false;
  return call("MakeThreadRealtime",
              g_variant_new("(tu)", static_cast<guint64>(tid), static_cast<guint32>(rt_priority)));
}

bool realtime_kit_make_high_priority(pid_t tid, int nice) {
  return call("MakeThreadHighPriority", g_variant_new("(ti)", static_cast<guint64>(tid), static_cast<gint32>(nice)));
}

}  // namespace hv::platform
