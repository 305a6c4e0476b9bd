/*
 * Checks that the failure switches make calls fail without disturbing the stored entry or
 * miscounting.
 */
#include "platform/credentials/memory/memory_credential_store.h"

#include <gtest/gtest.h>

namespace hv::platform {
namespace {

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes bytes_of(const SecretBytes& s) { return Bytes(s.data(), s.data() + s.size()); }

TEST(MemoryCredentialStoreTest, FailsOnDemand) {
  MemoryCredentialStore store;
  ASSERT_TRUE(store.write("t", "u", bytes_of("a")));
  store.fail_reads(true);
  EXPECT_EQ(store.read("t"), std::nullopt);
  store.fail_reads(false);
  store.fail_writes(true);
  EXPECT_FALSE(store.write("t", "u", bytes_of("b")));
  // The refused write must leave the earlier blob in place, not an empty or half-replaced entry.
  EXPECT_EQ(bytes_of(*store.read("t")), bytes_of("a"));
  store.fail_removes(true);
  EXPECT_FALSE(store.remove("t"));
  // The refused write is not counted, but the refused remove is.
  EXPECT_EQ(store.writes(), 1u);
  EXPECT_EQ(store.removes(), 1u);
}

}  // namespace
}  // namespace hv::platform
