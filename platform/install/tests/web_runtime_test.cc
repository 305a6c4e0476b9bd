/*
 * Checks the version lookup with a library that doesn't exist, one without the WebKit functions,
 * and the installed runtime.
 */
#include "platform/install/web_runtime.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace hv::platform {
namespace {

TEST(WebRuntimeTest, MissingLibraryHasNoVersion) {
  EXPECT_EQ(web_runtime_version("libhv-no-such-webkit.so.0"), std::nullopt);
}

TEST(WebRuntimeTest, LibraryWithoutVersionCallsHasNoVersion) {
  // zlib exports no webkit_get functions, so loading it is not enough to get a version.
  EXPECT_EQ(web_runtime_version("libz.so.1"), std::nullopt);
}

// scripts/setup installs the distribution's runtime.
TEST(WebRuntimeTest, InstalledRuntimeGivesItsVersion) {
  const auto version = web_runtime_version();
  ASSERT_TRUE(version) << kWebRuntimeLibrary << " is not installed; run scripts/setup";
  EXPECT_TRUE(version->starts_with("2.")) << *version;
  // Two dots mean three parts, as in "2.50.6".
  EXPECT_EQ(std::count(version->begin(), version->end(), '.'), 2) << *version;
}

}  // namespace
}  // namespace hv::platform
