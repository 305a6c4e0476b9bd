/*
 * Checks how the sign-in is turned into one keyring secret and read back, first on an in-memory
 * store and then on the real Secret Service. The real cases need a process with its own session
 * bus, so two tests start this same binary again on a private bus, each selecting one DISABLED_
 * test that does the work there. The parent judges the child by its exit code and by its count of
 * passed tests.
 */
#include "plugin/service/token_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/credentials/memory/memory_credential_store.h"
#include "testing/desktop/child_process.h"
#include "testing/temp_dir.h"

namespace hv::plugin {
namespace {

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A token whose blob, with empty name and handle, is `blobLen` bytes.
std::string tokenOfBlob(size_t blobLen, char fill) {
  // The frame around the token takes 28 bytes, so a blob of 2560 needs a token of 2532. blobLen
  // must be at least 28, or the subtraction wraps, and fill must be a character that JSON does not
  // escape.
  return std::string(blobLen - std::string_view(R"({"h":"","n":"","t":"","v":1})").size(), fill);
}

TEST(TokenStoreTest, SavesOneCompactBlobUnderTheFixedNames) {
  platform::MemoryCredentialStore keyring;
  ASSERT_TRUE(saveDeviceToken({"dt-1", "Adá", "ada"}, keyring));
  EXPECT_EQ(keyring.entries().size(), 1u);
  // Compares the exact bytes: keys in alphabetical order, no spaces, and the accented letter as
  // plain UTF-8 instead of an escape.
  EXPECT_EQ(keyring.entry("Halvern Session/device-token"),
            (platform::MemoryCredentialStore::Entry{"Halvern", bytesOf(R"({"h":"ada","n":"Adá","t":"dt-1","v":1})")}));
  EXPECT_EQ(loadDeviceToken(keyring), (StoredSignIn{"dt-1", "Adá", "ada"}));
  ASSERT_TRUE(saveDeviceToken({"dt-2", "", ""}, keyring));  // replaces
  EXPECT_EQ(loadDeviceToken(keyring), (StoredSignIn{"dt-2", "", ""}));
  deleteDeviceToken(keyring);
  EXPECT_EQ(keyring.entries().size(), 0u);
  deleteDeviceToken(keyring);  // nothing there: nothing happens
  EXPECT_EQ(loadDeviceToken(keyring), StoredSignIn{});
  EXPECT_EQ(tokenStoreName(), "Secret Service keyring");
}

TEST(TokenStoreTest, ReadsOnlyStringMembersOfAnObject) {
  // A member of the wrong type reads as empty without spoiling the others, and a different or
  // absent "v" changes nothing.
  const struct {
    const char* blob;
    StoredSignIn want;
  } kCases[] = {
      {"not json", {}},
      {R"(["t","dt"])", {}},
      {"", {}},
      {R"({"t":5,"n":"Ada","h":"ada","v":1})", {"", "Ada", "ada"}},
      {R"({"t":"dt","v":1})", {"dt", "", ""}},
      {R"({"t":"dt","n":"Ada","h":"ada","v":2})", {"dt", "Ada", "ada"}},
      {R"({"t":"dt","n":null,"h":["x"]})", {"dt", "", ""}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.blob);
    platform::MemoryCredentialStore keyring;
    // Writes the blob directly, since saveDeviceToken could not produce these forms.
    keyring.put(kTokenTarget, kTokenUser, bytesOf(c.blob));
    EXPECT_EQ(loadDeviceToken(keyring), c.want);
  }
}

TEST(TokenStoreTest, BlobOfAtMost2560Bytes) {
  // The limit is inclusive: 2560 bytes are stored, while 2561 are refused and leave no entry
  // behind.
  for (const size_t len : {kMaxTokenBlob, kMaxTokenBlob + 1}) {
    SCOPED_TRACE(len);
    platform::MemoryCredentialStore keyring;
    const StoredSignIn signIn{tokenOfBlob(len, 'x'), "", ""};
    EXPECT_EQ(saveDeviceToken(signIn, keyring), len == kMaxTokenBlob);
    EXPECT_EQ(keyring.entries().size(), len == kMaxTokenBlob ? 1u : 0u);
  }
  platform::MemoryCredentialStore refusing;
  refusing.fail_writes(true);
  EXPECT_FALSE(saveDeviceToken({"dt", "", ""}, refusing));
}

TEST(TokenStoreTest, KeepsTheSignInInTheSecretService) {
  HV_REQUIRE_TOOLS("dbus-run-session", "gnome-keyring-daemon");
  testing::TempDir dir;
  // An ordinary run leaves DISABLED_ tests out, so the child's work never touches the user's own
  // keyring.
  const auto end = testing::run_self_on_private_bus(dir.path(), "DISABLED_TokenKeyringChild.*", true);
  EXPECT_EQ(end.exit_code, 0) << end.output;
  // A filter that matches no test also exits with 0, so one passed test is required as well.
  EXPECT_TRUE(testing::passed_tests(end.output, 1)) << end.output;
}

TEST(TokenStoreTest, WithoutABusNothingIsKept) {
  testing::TempDir dir;
  const auto end = testing::run_self_on_private_bus(dir.path(), "DISABLED_TokenNoBusChild.*", false);
  EXPECT_EQ(end.exit_code, 0) << end.output;
  EXPECT_TRUE(testing::passed_tests(end.output, 1)) << end.output;
  size_t files = 0;
  // Adds 1 for each regular file at any depth; none may appear, as a missing keyring must not lead
  // to a file on disk.
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 0u);
}

TEST(DISABLED_TokenKeyringChild, RoundTrips) {
  // With --unlock the daemon reads the password from standard input. It must be running before the
  // first keyring call below.
  auto daemon = testing::run_child({"gnome-keyring-daemon", "--unlock", "--components=secrets"}, {}, "test-password");
  ASSERT_EQ(daemon.exit_code, 0) << daemon.output;
  auto& keyring = systemKeyring();
  EXPECT_EQ(loadDeviceToken(keyring), StoredSignIn{});
  ASSERT_TRUE(saveDeviceToken({"dt-1", "Adá", "ada"}, keyring));
  EXPECT_EQ(loadDeviceToken(keyring), (StoredSignIn{"dt-1", "Adá", "ada"}));
  // Reads past loadDeviceToken to check the bytes that the service really holds.
  const auto raw = keyring.read("Halvern Session/device-token");
  ASSERT_TRUE(raw);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw->data()), raw->size()),
            R"({"h":"ada","n":"Adá","t":"dt-1","v":1})");
  ASSERT_TRUE(saveDeviceToken({tokenOfBlob(2560, 'x'), "", ""}, keyring));
  EXPECT_FALSE(saveDeviceToken({tokenOfBlob(2561, 'y'), "", ""}, keyring));
  // The refused save of 2561 bytes must leave the earlier token in place. Comparing inside
  // EXPECT_TRUE keeps the long token out of a failure message.
  EXPECT_TRUE(loadDeviceToken(keyring).token == tokenOfBlob(2560, 'x'));
  deleteDeviceToken(keyring);
  EXPECT_EQ(loadDeviceToken(keyring), StoredSignIn{});
  deleteDeviceToken(keyring);
}

TEST(DISABLED_TokenNoBusChild, SaveFailsAndLoadFindsNothing) {
  // These calls use the default argument, systemKeyring(). Without a bus they must return
  // normally, the delete included.
  EXPECT_FALSE(saveDeviceToken({"dt-1", "Ada", "ada"}));
  EXPECT_EQ(loadDeviceToken(), StoredSignIn{});
  deleteDeviceToken();
}

}  // namespace
}  // namespace hv::plugin
