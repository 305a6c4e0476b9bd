#include "testing/notify/notification_server_double.h"

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/thread_name.h"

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
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;

  mutable std::mutex mu;
  std::condition_variable changed;
  bool settled = false;  // the name is owned, or it never will be
  std::string failure;
  std::vector<NotifyCall> calls;

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
    auto* s = static_cast<State*>(self);
    const std::string name = method;
    if (name == "GetCapabilities") {
      GVariantBuilder caps;
      g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
      for (const auto& c : s->capabilities) g_variant_builder_add(&caps, "s", c.c_str());
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
    } else if (name == "Notify") {
      const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
      guint32 replaces = 0;
      gint32 expire = 0;
      GVariantIter* actions = nullptr;
      GVariant* hints = nullptr;
      g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                    &expire);
      NotifyCall call{app, replaces, icon, summary, body, "", expire};
      const gchar* entry = nullptr;
      if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) call.desktop_entry = entry;
      g_variant_iter_free(actions);
      g_variant_unref(hints);
      uint32_t id = 0;
      {
        std::lock_guard lock(s->mu);
        s->calls.push_back(std::move(call));
        id = static_cast<uint32_t>(s->calls.size());
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "hv-double", "hv", "1", "1.2"));
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  void settle(std::string why) {
    std::lock_guard lock(mu);
    if (settled) return;
    settled = true;
    failure = std::move(why);
    changed.notify_all();
  }

  void run(const std::string& address) {
    set_current_thread_name("hv-notify-dbl");
    g_main_context_push_thread_default(context);
    GError* error = nullptr;
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!conn) {
      settle(error ? error->message : "no connection");
      if (error) g_error_free(error);
      g_main_context_pop_thread_default(context);
      return;
    }
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    const guint object = g_dbus_connection_register_object(conn, "/org/freedesktop/Notifications",
                                                           info->interfaces[0], &vtable, this, nullptr, nullptr);
    const guint owner = g_bus_own_name_on_connection(
        conn, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        [](GDBusConnection*, const gchar*, gpointer self) { static_cast<State*>(self)->settle(""); },
        [](GDBusConnection*, const gchar*, gpointer self) {
          static_cast<State*>(self)->settle("the name is taken");
        },
        this, nullptr);
    g_main_loop_run(loop);
    g_bus_unown_name(owner);
    g_dbus_connection_unregister_object(conn, object);
    g_dbus_node_info_unref(info);
    g_dbus_connection_close_sync(conn, nullptr, nullptr);
    g_object_unref(conn);
    while (g_main_context_iteration(context, false)) {
    }
    g_main_context_pop_thread_default(context);
  }
};

NotificationServerDouble::NotificationServerDouble(std::vector<std::string> capabilities)
    : state_(std::make_unique<State>()) {
  state_->capabilities = std::move(capabilities);
  state_->context = g_main_context_new();
  state_->loop = g_main_loop_new(state_->context, false);
}

NotificationServerDouble::~NotificationServerDouble() {
  if (state_->thread.joinable()) {
    g_main_context_invoke(
        state_->context, [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        state_->loop);
    state_->thread.join();
  }
  g_main_loop_unref(state_->loop);
  g_main_context_unref(state_->context);
}

std::string NotificationServerDouble::start() {
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address) return "no session bus";
  const std::string where = address;
  g_free(address);
  state_->thread = std::thread([this, where] { state_->run(where); });
  std::unique_lock lock(state_->mu);
  state_->changed.wait(lock, [&] { return state_->settled; });
  return state_->failure;
}

std::vector<NotifyCall> NotificationServerDouble::calls() const {
  std::lock_guard lock(state_->mu);
  return state_->calls;
}

}  // namespace hv::testing
