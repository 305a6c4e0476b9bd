#include "platform/file_manager/file_manager.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/desktop/child_process.h"
#include "testing/notifier.h"
#include "testing/temp_dir.h"

namespace hv::platform {
namespace {

using namespace std::chrono_literals;

constexpr const char* kInterface = R"(<node><interface name="org.freedesktop.FileManager1">
  <method name="ShowItems"><arg type="as" name="uris" direction="in"/><arg type="s" name="startup" direction="in"/></method>
</interface></node>)";

// A file manager on the session bus: owns org.freedesktop.FileManager1 on a
// connection of its own, served by a main loop on its own thread, and keeps
// the addresses it was asked to show.
class FileManagerDouble {
 public:
  FileManagerDouble() {
    thread_ = std::thread([this] { serve(); });
    EXPECT_TRUE(changed_.wait([&] {
      std::lock_guard lock(mu_);
      return ready_;
    }));
  }
  ~FileManagerDouble() {
    {
      std::lock_guard lock(mu_);
      if (loop_) g_main_loop_quit(loop_);
    }
    thread_.join();
  }
  std::vector<std::string> shown() {
    std::lock_guard lock(mu_);
    return shown_;
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
    auto* d = static_cast<FileManagerDouble*>(self);
    if (std::string(method) == "ShowItems") {
      GVariantIter* uris = nullptr;
      const gchar* startup = nullptr;
      g_variant_get(params, "(as&s)", &uris, &startup);
      const gchar* uri = nullptr;
      std::lock_guard lock(d->mu_);
      while (g_variant_iter_next(uris, "&s", &uri)) d->shown_.push_back(uri);
      g_variant_iter_free(uris);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  void serve() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    GDBusConnection* bus = address ? g_dbus_connection_new_for_address_sync(
                                         address,
                                         GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                         nullptr, nullptr, &error)
                                   : nullptr;
    g_free(address);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    static const GDBusInterfaceVTable kVTable = {on_call, nullptr, nullptr, {}};
    if (bus) {
      g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &kVTable, this,
                                        nullptr, nullptr);
      GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (r) g_variant_unref(r);
    }
    g_clear_error(&error);
    GMainLoop* loop = g_main_loop_new(context, false);
    {
      std::lock_guard lock(mu_);
      loop_ = loop;
      ready_ = true;
    }
    changed_.notify();
    if (bus) g_main_loop_run(loop);
    {
      std::lock_guard lock(mu_);
      loop_ = nullptr;
    }
    g_main_loop_unref(loop);
    g_dbus_node_info_unref(node);
    if (bus) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::mutex mu_;
  bool ready_ = false;
  GMainLoop* loop_ = nullptr;
  std::vector<std::string> shown_;
  hv::testing::Notifier changed_;
  std::thread thread_;
};

// Run only inside a private session bus (below).
TEST(FileManagerChild, DISABLED_ShowsTheItemThroughTheBus) {
  EXPECT_FALSE(file_manager_show_item("/tmp/none.wav", 5s));  // no file manager on the bus yet
  FileManagerDouble manager;
  EXPECT_TRUE(file_manager_show_item("/home/ada/Downloads/take 1 #2.wav", 5s));
  EXPECT_EQ(manager.shown(), std::vector<std::string>{"file:///home/ada/Downloads/take%201%20%232.wav"});
}

TEST(FileManagerChild, DISABLED_FailsWithoutABus) { EXPECT_FALSE(file_manager_show_item("/tmp/take.wav", 1s)); }

TEST(FileManagerTest, ShowsTheItemThroughAFileManagerOnTheSessionBus) {
  HV_REQUIRE_TOOLS("dbus-run-session");
  hv::testing::TempDir dir;
  auto end = hv::testing::run_self_on_private_bus(dir.path(), "FileManagerChild.DISABLED_ShowsTheItemThroughTheBus", true);
  EXPECT_EQ(end.exit_code, 0) << end.output;
  EXPECT_TRUE(hv::testing::passed_tests(end.output, 1)) << end.output;
}

TEST(FileManagerTest, WithoutABusNothingIsShown) {
  hv::testing::TempDir dir;
  auto end = hv::testing::run_self_on_private_bus(dir.path(), "FileManagerChild.DISABLED_FailsWithoutABus", false);
  EXPECT_EQ(end.exit_code, 0) << end.output;
  EXPECT_TRUE(hv::testing::passed_tests(end.output, 1)) << end.output;
}

}  // namespace
}  // namespace hv::platform
