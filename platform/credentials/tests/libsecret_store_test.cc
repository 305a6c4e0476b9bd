/*
 * Tests the libsecret store against a real keyring without touching the user's own. The outer
 * tests run this same binary again as a child, with or without a private session bus, and the
 * filter picks one inner suite. The DISABLED_ prefix keeps those inner suites out of an ordinary
 * run, where they would meet the caller's session.
 */
#include "platform/credentials/libsecret_store.h"

#include <gtest/gtest.h>

#include "testing/desktop/child_process.h"
#include "testing/temp_dir.h"

namespace hv::platform {
namespace {

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes bytes_of(const SecretBytes& s) { return Bytes(s.data(), s.data() + s.size()); }

// Runs this binary's `filter` under a private session bus (or none) with
// HOME and the keyring's folder in a fresh temporary folder.
testing::ChildEnd run_on_private_bus(const std::string& filter, bool with_bus) {
  // Has to live until the child has ended, since the child's home and keyring are inside it.
  testing::TempDir dir;
  return testing::run_self_on_private_bus(dir.path(), filter, with_bus);
}

TEST(LibsecretStoreTest, KeepsBinaryEntriesInAPrivateKeyring) {
  HV_REQUIRE_TOOLS("dbus-run-session", "gnome-keyring-daemon");
  auto end = run_on_private_bus("DISABLED_KeyringChild.*", true);
  EXPECT_EQ(end.exit_code, 0) << end.output;
  // A filter that matches no test also exits with 0, so the output must show that one test really
  // passed.
  EXPECT_TRUE(testing::passed_tests(end.output, 1)) << end.output;
}

TEST(LibsecretStoreTest, WithoutABusEveryCallFails) {
  auto end = run_on_private_bus("DISABLED_NoBusChild.*", false);
  EXPECT_EQ(end.exit_code, 0) << end.output;
  EXPECT_TRUE(testing::passed_tests(end.output, 1)) << end.output;
}

TEST(DISABLED_KeyringChild, RoundTrips) {
  // The daemon reads the password from standard input and unlocks the keyring up front, so the
  // store calls below need no prompt.
  auto daemon = testing::run_child({"gnome-keyring-daemon", "--unlock", "--components=secrets"}, {}, "test-password");
  ASSERT_EQ(daemon.exit_code, 0) << daemon.output;
  LibsecretCredentialStore store;
  const std::string target = "app.halvern.session.app/device-token-local";
  EXPECT_EQ(store.read(target), std::nullopt);
  const Bytes blob = {0x7b, 0x00, 0xff, 0x22, 0x0a};  // NUL and non-UTF-8 bytes survive
  ASSERT_TRUE(store.write(target, "Halvern Session", blob));
  auto back = store.read(target);
  ASSERT_TRUE(back);
  EXPECT_EQ(bytes_of(*back), blob);
  ASSERT_TRUE(store.write(target, "Halvern Session", bytes_of("{}")));  // replaces
  EXPECT_EQ(bytes_of(*store.read(target)), bytes_of("{}"));
  ASSERT_TRUE(store.write("other", "device-token", {}));
  auto empty = store.read("other");
  // An entry with an empty blob is still an entry: read gives an empty value, not none.
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_TRUE(store.remove(target));
  EXPECT_EQ(store.read(target), std::nullopt);
  // A second removal finds nothing and reports false, while the other target's entry is untouched.
  EXPECT_FALSE(store.remove(target));
  EXPECT_TRUE(store.read("other"));
}

TEST(DISABLED_NoBusChild, Fails) {
  LibsecretCredentialStore store;
  EXPECT_FALSE(store.write("t", "u", bytes_of("secret")));
  // The same answer as for an absent entry, so a caller cannot tell the two apart from read alone.
  EXPECT_EQ(store.read("t"), std::nullopt);
  EXPECT_FALSE(store.remove("t"));
}

}  // namespace
}  // namespace hv::platform
