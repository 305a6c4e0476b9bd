/*
 * Turns the path into a file URI and sends it in one blocking D-Bus call; any reply counts as
 * success, and each failure path releases what was acquired before it.
 */
#include "platform/file_manager/file_manager.h"

#include <gio/gio.h>

namespace hv::platform {

bool file_manager_show_item(const std::filesystem::path& path, std::chrono::milliseconds timeout) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  // Fails for a relative path, which then counts as not shown.
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (!uri) {
    g_clear_error(&error);
    g_object_unref(bus);
    return false;
  }
  // The null entry ends the array for the ^as format. The call takes over the floating argument
  // variant, so only the reply needs an unref.
  const gchar* uris[] = {uri, nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
      static_cast<gint>(timeout.count()), nullptr, &error);
  g_free(uri);
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

}  // namespace hv::platform
