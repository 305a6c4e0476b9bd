/*
 * Serves one D-Bus object from a private GLib context, loop and thread. start() launches the
 * thread and blocks until settle() reports that the name is owned or why it is not; from then on
 * the loop's thread answers calls through the handler. The destructor ends the loop and joins the
 * thread before it frees the loop and context, which run() uses to its last line.
 */
#include "testing/dbus/bus_object_double.h"

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/thread_name.h"

namespace hv::testing {

struct BusObjectDouble::State {
  BusObject object;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;

  std::mutex mu;
  std::condition_variable changed;
  bool settled = false;  // the name is owned, or it never will be
  std::string failure;

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
    auto* s = static_cast<State*>(self);
    // Replying uses up the invocation. A null result, or having no handler, still sends an empty
    // reply, so the caller does not wait for its timeout.
    g_dbus_method_invocation_return_value(invocation, s->object.on_call ? s->object.on_call(method, params) : nullptr);
  }

  // Only the first outcome counts: losing the name after owning it does not change what start()
  // returned.
  void settle(std::string why) {
    std::lock_guard lock(mu);
    if (settled) return;
    settled = true;
    failure = std::move(why);
    changed.notify_all();
  }

  void run(const std::string& address) {
    set_current_thread_name(object.thread_name);
    // GDBus delivers method calls and name callbacks to the context that is the thread's default
    // at registration. Without this push they would go to the global default context, which this
    // loop does not run.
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
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(object.introspection.c_str(), nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    // Registered before the name is requested, so that a client that sees the name already finds
    // the object.
    const guint registered = g_dbus_connection_register_object(conn, object.path.c_str(), info->interfaces[0],
                                                               &vtable, this, nullptr, nullptr);
    const guint owner = g_bus_own_name_on_connection(
        conn, object.bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        [](GDBusConnection*, const gchar*, gpointer self) { static_cast<State*>(self)->settle(""); },
        [](GDBusConnection*, const gchar*, gpointer self) {
          static_cast<State*>(self)->settle("the name is taken");
        },
        this, nullptr);
    // The name callbacks run inside this loop, so start() returns only once it turns. When the
    // name is taken, the loop still runs until the destructor quits it.
    g_main_loop_run(loop);
    g_bus_unown_name(owner);
    g_dbus_connection_unregister_object(conn, registered);
    g_dbus_node_info_unref(info);
    g_dbus_connection_close_sync(conn, nullptr, nullptr);
    g_object_unref(conn);
    // Dispatches what the teardown left queued on the context while this State still exists.
    while (g_main_context_iteration(context, false)) {
    }
    g_main_context_pop_thread_default(context);
  }
};

BusObjectDouble::BusObjectDouble(BusObject object) : state_(std::make_unique<State>()) {
  state_->object = std::move(object);
  state_->context = g_main_context_new();
  state_->loop = g_main_loop_new(state_->context, false);
}

BusObjectDouble::~BusObjectDouble() {
  if (state_->thread.joinable()) {
    // While the loop runs, the quit is handed to its thread. After a failed connection that thread
    // has left the context, so the quit runs here without effect and the join returns.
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

// An empty result means the name is owned. Call it once: assigning a new thread over a joinable
// one ends the program. Without a bus address no thread starts, and the destructor has nothing to
// join.
std::string BusObjectDouble::start() {
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address) return "no session bus";
  const std::string where = address;
  g_free(address);
  state_->thread = std::thread([this, where] { state_->run(where); });
  std::unique_lock lock(state_->mu);
  state_->changed.wait(lock, [&] { return state_->settled; });
  return state_->failure;
}

}  // namespace hv::testing
