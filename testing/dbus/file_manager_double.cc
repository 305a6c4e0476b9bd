/*
 * Turns ShowItems calls into a list of addresses: the handler given to the bus double unpacks each
 * call on the loop's thread, appends every address under the mutex and then tells the callback.
 * shown() hands the test's thread a copy under the same mutex.
 */
#include "testing/dbus/file_manager_double.h"

#include <gio/gio.h>

namespace hv::testing {
namespace {

constexpr const char* kIntrospection = R"(<node><interface name="org.freedesktop.FileManager1">
  <method name="ShowItems"><arg type="as" name="uris" direction="in"/><arg type="s" name="startup" direction="in"/></method>
</interface></node>)";

}  // namespace

FileManagerDouble::FileManagerDouble(std::function<void(const std::string&)> on_shown)
    : on_shown_(std::move(on_shown)),
      bus_({"org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", kIntrospection, "hv-fm-dbl",
            [this](const std::string& method, GVariant* params) -> GVariant* {
              if (method != "ShowItems") return nullptr;
              GVariantIter* uris = nullptr;
              const gchar* startup = nullptr;
              // The iterator is owned here and freed below; the strings read with "&s" are
              // borrowed from the parameters.
              g_variant_get(params, "(as&s)", &uris, &startup);
              const gchar* uri = nullptr;
              while (g_variant_iter_next(uris, "&s", &uri)) {
                {
                  // The lock ends before the callback runs, so the callback may call shown()
                  // without deadlock.
                  std::lock_guard lock(mu_);
                  shown_.push_back(uri);
                }
                if (on_shown_) on_shown_(uri);
              }
              g_variant_iter_free(uris);
              return nullptr;
            }}) {}

std::vector<std::string> FileManagerDouble::shown() const {
  std::lock_guard lock(mu_);
  return shown_;
}

}  // namespace hv::testing
