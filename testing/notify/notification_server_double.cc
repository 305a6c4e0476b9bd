/*
 * Answers the desktop notification interface from a BusObjectDouble and keeps a copy of each
 * Notify call. The bus object passes a method's name and parameters to State::on_call, which
 * builds the reply. Calls are appended there and copied out by calls() under the same mutex, so a
 * test may read them while the server is running. The capabilities carry no lock: they are set in
 * the constructor, before start() can be called.
 */
#include "testing/notify/notification_server_double.h"

#include <gio/gio.h>

#include <mutex>

#include "testing/dbus/bus_object_double.h"

namespace hv::testing {
namespace {

constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>)";

}  // namespace

struct NotificationServerDouble::State {
  std::vector<std::string> capabilities;
  mutable std::mutex mu;
  std::vector<NotifyCall> calls;

  GVariant* on_call(const std::string& name, GVariant* params) {
    if (name == "GetCapabilities") {
      GVariantBuilder caps;
      g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
      for (const auto& c : capabilities) g_variant_builder_add(&caps, "s", c.c_str());
      return g_variant_new("(as)", &caps);
    }
    if (name == "Notify") {
      const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
      guint32 replaces = 0;
      gint32 expire = 0;
      GVariantIter* actions = nullptr;
      GVariant* hints = nullptr;
      // The & strings point into params and are copied into the NotifyCall. The iterator for "as"
      // and the reference for "@a{sv}" belong to this function and are released below.
      g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                    &expire);
      NotifyCall call{app, replaces, icon, summary, body, "", expire};
      const gchar* entry = nullptr;
      // The entry borrows from hints, so it must be copied before hints is released.
      if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) call.desktop_entry = entry;
      g_variant_iter_free(actions);
      g_variant_unref(hints);
      std::lock_guard lock(mu);
      calls.push_back(std::move(call));
      // The id is the number of calls so far, so the first is 1; replaces is recorded but does not
      // change it.
      return g_variant_new("(u)", static_cast<uint32_t>(calls.size()));
    }
    if (name == "GetServerInformation") return g_variant_new("(ssss)", "hv-double", "hv", "1", "1.2");
    return nullptr;
  }

  // Declared last so that it is destroyed first, while the mutex and vectors its handler reaches
  // through `this` still exist.
  BusObjectDouble bus{{"org.freedesktop.Notifications", "/org/freedesktop/Notifications", kIntrospection,
                       "hv-notify-dbl",
                       [this](const std::string& name, GVariant* params) { return on_call(name, params); }}};
};

NotificationServerDouble::NotificationServerDouble(std::vector<std::string> capabilities)
    : state_(std::make_unique<State>()) {
  state_->capabilities = std::move(capabilities);
}

NotificationServerDouble::~NotificationServerDouble() = default;

std::string NotificationServerDouble::start() { return state_->bus.start(); }

std::vector<NotifyCall> NotificationServerDouble::calls() const {
  std::lock_guard lock(state_->mu);
  return state_->calls;
}

}  // namespace hv::testing
