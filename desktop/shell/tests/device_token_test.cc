#include "desktop/shell/device_token.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/log.h"
#include "desktop/shell/tests/shell_fixture.h"
#include "platform/credentials/libsecret_store.h"
#include "platform/credentials/memory/memory_credential_store.h"
#include "testing/desktop/child_process.h"
#include "testing/log_capture.h"

namespace hv::shell {
namespace {

const std::string kLocal = "app.halvern.session.app/device-token-local";
const std::string kOld = std::string(kOldTokenTarget);
const DeviceTokenRecord kAda{"tok-1", "Ada", "ada"};
const std::string kAdaStored = R"({"h":"ada","n":"Ada","t":"tok-1"})";

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes utf16le(std::string_view ascii) {
  Bytes out;
  for (char c : ascii) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(0);
  }
  return out;
}

class LogCaptureScope {
 public:
  LogCaptureScope() { log_set_sink(capture); }
  ~LogCaptureScope() { log_set_sink(nullptr); }
  std::shared_ptr<hv::testing::LogCapture> capture = std::make_shared<hv::testing::LogCapture>();
};

TEST(DeviceTokenTest, StoredFormAndReadingRules) {
  EXPECT_EQ(credential_target(kDeviceTokenEntry), kLocal);
  EXPECT_EQ(device_token_stored_form(kAda), kAdaStored);
  EXPECT_EQ(device_token_stored_form({"t\"\\\n\x01", "Zoë", ""}), R"({"h":"","n":"Zoë","t":"t\"\\\n\u0001"})");
  const struct {
    const char* text;
    std::optional<DeviceTokenRecord> want;
  } kCases[] = {
      {R"({"t":"x","n":"N","h":"H"})", DeviceTokenRecord{"x", "N", "H"}},
      {R"({"extra":[1],"h":"H","t":"x"})", DeviceTokenRecord{"x", "", "H"}},
      {R"({"t":"x","n":5,"h":null})", DeviceTokenRecord{"x", "", ""}},
      {R"({"t":5})", std::nullopt},
      {R"({"t":null})", std::nullopt},
      {R"({"n":"N"})", std::nullopt},
      {R"(["t"])", std::nullopt},
      {R"(not json)", std::nullopt},
      {R"({"t":"a","t":"b"})", std::nullopt},
  };
  for (const auto& c : kCases) EXPECT_EQ(device_token_parse(c.text), c.want) << c.text;
}

TEST(DeviceTokenTest, OlderEntryIsMovedOnce) {
  LogCaptureScope log;
  platform::MemoryCredentialStore store;
  store.put(kOld, std::string(kOldTokenUser), utf16le(kAdaStored));
  EXPECT_EQ(device_token_load(store), kAda);
  EXPECT_FALSE(store.entry(kOld));
  auto local = store.entry(kLocal);
  ASSERT_TRUE(local);
  EXPECT_EQ(local->blob, bytes(kAdaStored));
  EXPECT_EQ(local->user, "Halvern Session");
  EXPECT_TRUE(log.capture->contains("HalvernSession", "device token moved to a local-machine credential"));
  // The next start reads the local entry only.
  EXPECT_EQ(device_token_load(store), kAda);
  EXPECT_EQ(store.writes(), 1u);
  EXPECT_EQ(log.capture->count("HalvernSession", "device token moved to a local-machine credential"), 1u);
}

TEST(DeviceTokenTest, DamagedAndFailingEntries) {
  {
    SCOPED_TRACE("both present: the older one is ignored");
    platform::MemoryCredentialStore store;
    store.put(kLocal, "Halvern Session", bytes(kAdaStored));
    store.put(kOld, "device-token", utf16le(R"({"t":"old"})"));
    EXPECT_EQ(device_token_load(store), kAda);
    EXPECT_TRUE(store.entry(kOld));
  }
  {
    SCOPED_TRACE("local entry not UTF-8 or not a record: signed out, the older one not consulted");
    for (Bytes local : {Bytes{0xff, 0xfe}, bytes(R"({"t":7})"), bytes("")}) {
      platform::MemoryCredentialStore store;
      store.put(kLocal, "Halvern Session", local);
      store.put(kOld, "device-token", utf16le(kAdaStored));
      EXPECT_EQ(device_token_load(store), std::nullopt);
      EXPECT_TRUE(store.entry(kOld));
    }
  }
  {
    SCOPED_TRACE("older entry not UTF-16: signed out, it stays");
    for (Bytes old : {Bytes{0x7b}, Bytes{0x00, 0xd8, 0x41, 0x00}}) {
      platform::MemoryCredentialStore store;
      store.put(kOld, "device-token", old);
      EXPECT_EQ(device_token_load(store), std::nullopt);
      EXPECT_TRUE(store.entry(kOld));
      EXPECT_FALSE(store.entry(kLocal));
    }
  }
  {
    SCOPED_TRACE("the move fails: signed in from the older entry, which stays");
    LogCaptureScope log;
    platform::MemoryCredentialStore store;
    store.put(kOld, "device-token", utf16le(kAdaStored));
    store.fail_writes(true);
    EXPECT_EQ(device_token_load(store), kAda);
    EXPECT_TRUE(store.entry(kOld));
    EXPECT_TRUE(log.capture->lines().empty());
  }
  {
    SCOPED_TRACE("unreadable store: signed out");
    platform::MemoryCredentialStore store;
    store.put(kLocal, "Halvern Session", bytes(kAdaStored));
    store.fail_reads(true);
    EXPECT_EQ(device_token_load(store), std::nullopt);
  }
}

TEST(DeviceTokenTest, StoreAndDelete) {
  LogCaptureScope log;
  platform::MemoryCredentialStore store;
  store.put(kOld, "device-token", utf16le(kAdaStored));
  store.fail_writes(true);
  device_token_store(store, kAda);
  EXPECT_TRUE(log.capture->contains("HalvernSession", "local-machine credential write failed"));
  EXPECT_TRUE(store.entry(kOld));
  store.fail_writes(false);
  device_token_store(store, kAda);
  EXPECT_EQ(store.entry(kLocal)->blob, bytes(kAdaStored));
  EXPECT_FALSE(store.entry(kOld));
  store.put(kOld, "device-token", utf16le(kAdaStored));
  device_token_delete(store);
  EXPECT_TRUE(store.entries().empty());
  device_token_delete(store);  // nothing there: ignored
}

TEST(DeviceTokenTest, AccountKey) {
  const std::string ada = account_key({"t", "Someone", "Ada.Lovelace"});
  EXPECT_EQ(ada.size(), 16u);
  EXPECT_EQ(ada, account_key({"other token", "Else", "ada.lovelace"}));
  EXPECT_NE(ada, account_key({"t", "", "ada.lovelace2"}));
  EXPECT_EQ(account_key({"t", "ΣΊΣΥΦΟΣ", ""}), account_key({"t", "", "σίσυφος"}));  // full Unicode lower case, final sigma
  // SHA-256("halvern-acct|") begins with these 8 bytes.
  EXPECT_EQ(account_key({"t", "", ""}), "6bdd8e30335603ff");
}

TEST(DeviceTokenTest, HostDisplayName) {
  const std::string seventy(70, 'p');
  EXPECT_EQ(host_display_name_from(seventy, std::nullopt, std::nullopt), seventy.substr(0, 60));
  EXPECT_EQ(host_display_name_from("\t\n\x7f", "host", std::nullopt), "Computer");
  EXPECT_EQ(host_display_name_from("", "host", "sys"), "Computer");  // set but empty: HOSTNAME is not read
  EXPECT_EQ(host_display_name_from(std::nullopt, "desk-2", "sys"), "desk-2");
  EXPECT_EQ(host_display_name_from(std::nullopt, std::nullopt, "sys-host"), "sys-host");
  EXPECT_EQ(host_display_name_from(std::nullopt, std::nullopt, std::nullopt), "Computer");
  EXPECT_EQ(host_display_name_from("Ä\x1b" + std::string(61, 'b'), std::nullopt, std::nullopt), "Ä" + std::string(59, 'b'));
  EXPECT_FALSE(host_display_name().empty());
}

// Against gnome-keyring on a private session bus, and without any bus.

hv::testing::ChildEnd run_keyring_child(const std::string& helper, bool with_bus, const std::filesystem::path& home) {
  std::filesystem::create_directories(home / "run");
  ::chmod((home / "run").c_str(), 0700);
  hv::testing::EnvOverrides env = {{"HOME", home.string()},
                                   {"XDG_DATA_HOME", (home / "data").string()},
                                   {"XDG_CONFIG_HOME", (home / "config").string()},
                                   {"XDG_RUNTIME_DIR", (home / "run").string()},
                                   {"APPDATA", (home / "appdata").string()}};
  std::vector<std::string> argv = hv::testing::self_test_argv("DISABLED_KeyringChild." + helper);
  if (with_bus) {
    argv.insert(argv.begin(), {"dbus-run-session", "--"});
  } else {
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (home / "no-bus").string();
  }
  return hv::testing::run_child(argv, env);
}

TEST(DeviceTokenKeyringTest, GnomeKeyringUnderAPrivateBus) {
  HV_REQUIRE_TOOLS("dbus-run-session", "gnome-keyring-daemon");
  hv::testing::TempDir home;
  auto end = run_keyring_child("Entries", true, home.path());
  EXPECT_EQ(end.exit_code, 0) << end.output;
  EXPECT_TRUE(hv::testing::passed_tests(end.output, 1)) << end.output;
}

TEST(DeviceTokenKeyringTest, WithoutABusTheProgramIsSignedOutAndNoFileHoldsTheToken) {
  hv::testing::TempDir home;
  auto end = run_keyring_child("NoBus", false, home.path());
  EXPECT_EQ(end.exit_code, 0) << end.output;
  EXPECT_TRUE(hv::testing::passed_tests(end.output, 1)) << end.output;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content.find("tok-secret-1"), std::string::npos) << entry.path();
  }
}

TEST(DISABLED_KeyringChild, Entries) {
  auto daemon = hv::testing::run_child({"gnome-keyring-daemon", "--unlock", "--components=secrets"}, {}, "pw");
  ASSERT_EQ(daemon.exit_code, 0) << daemon.output;
  platform::LibsecretCredentialStore store;
  // The older per-user entry as an earlier build left it: UTF-16LE.
  ASSERT_TRUE(store.write(kOld, kOldTokenUser, utf16le(kAdaStored)));
  EXPECT_EQ(device_token_load(store), kAda);
  auto local = store.read(kLocal);
  ASSERT_TRUE(local);
  EXPECT_EQ(Bytes(local->data(), local->data() + local->size()), bytes(kAdaStored));  // exact bytes, no terminator
  EXPECT_FALSE(store.read(kOld));
  EXPECT_EQ(device_token_load(store), kAda);
  // A damaged entry signs out and stays as it is.
  ASSERT_TRUE(store.write(kLocal, kCredentialUser, Bytes{0xc3, 0x28}));
  EXPECT_EQ(device_token_load(store), std::nullopt);
  EXPECT_TRUE(store.read(kLocal));
  device_token_store(store, {"tok-2", "Bob", "bob"});
  EXPECT_EQ(device_token_load(store), (DeviceTokenRecord{"tok-2", "Bob", "bob"}));
  device_token_delete(store);
  EXPECT_FALSE(store.read(kLocal));
  EXPECT_EQ(device_token_load(store), std::nullopt);
}

TEST(DISABLED_KeyringChild, NoBus) {
  LogCaptureScope log;
  auto store = std::make_shared<platform::LibsecretCredentialStore>();
  device_token_store(*store, {"tok-secret-1", "Ada", "ada"});
  EXPECT_TRUE(log.capture->contains("HalvernSession", "local-machine credential write failed"));
  EXPECT_EQ(device_token_load(*store), std::nullopt);
  // The program built on this store starts signed out.
  AppParts parts;
  parts.device_token = device_token_load(*store);
  parts.ports.credentials = store;
  App app(std::move(parts));
  auto token = app_device_token(app);
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(token.error(), "signed_out");
}

}  // namespace
}  // namespace hv::shell
