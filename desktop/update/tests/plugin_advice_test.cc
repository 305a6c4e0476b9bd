/*
 * Runs the plug-in advice function over a table of version combinations. Each row gives five
 * optional versions in the order plugin_advice takes them, null meaning absent, then the kind and
 * up to two versions expected back. The result is compared as a whole struct, so a right kind with
 * a wrong version still fails.
 */
#include "desktop/update/plugin_advice.h"

#include <gtest/gtest.h>

namespace hv::update {
namespace {

// Text that doesn't parse would give nullopt just as a null pointer does, so the versions in the
// table must be well formed.
std::optional<Version> v(const char* text) { return text ? version_parse(text) : std::nullopt; }

TEST(PluginAdviceTest, Decisions) {
  using K = PluginAdvice::Kind;
  // What first and second hold depends on the kind. A restart names the installed version and then
  // the loaded one, "too old" names the loaded version and then the minimum, and the two kinds
  // that offer something name only the version to get. With 1.3.0 shipped and 1.4.0 offered, the
  // newer offer wins.
  const struct {
    const char *installed, *shipped, *offered, *loaded, *minimum;
    K kind;
    const char *first, *second;
  } kCases[] = {
      {"1.2.0", nullptr, nullptr, "1.1.0", nullptr, K::kRestartDaw, "1.2.0", "1.1.0"},
      {"1.2.0", "1.3.0", nullptr, "1.2.0", nullptr, K::kInstallBundled, "1.3.0", nullptr},
      {nullptr, "1.3.0", "1.4.0", nullptr, nullptr, K::kDownload, "1.4.0", nullptr},
      {nullptr, nullptr, "1.4.0", nullptr, nullptr, K::kDownload, "1.4.0", nullptr},
      {nullptr, nullptr, nullptr, nullptr, nullptr, K::kNotInstalled, nullptr, nullptr},
      {nullptr, nullptr, nullptr, "0.9.0", "1.0.0", K::kTooOld, "0.9.0", "1.0.0"},
      {"1.2.0", nullptr, nullptr, "1.2.0", nullptr, K::kUpToDate, nullptr, nullptr},
      {"1.2.0", nullptr, nullptr, nullptr, nullptr, K::kUpToDate, nullptr, nullptr},
      // Loaded below the minimum: an offer that reaches it beats "too old".
      {nullptr, nullptr, "1.1.0", "0.9.0", "1.0.0", K::kDownload, "1.1.0", nullptr},
      // An offer not newer than what is known is no reason to download.
      {"1.2.0", nullptr, "1.2.0", "1.2.0", nullptr, K::kUpToDate, nullptr, nullptr},
      {"0.9.0", nullptr, "0.9.5", "0.9.0", "1.0.0", K::kDownload, "0.9.5", nullptr},
      {"0.9.0", nullptr, nullptr, "0.9.0", "1.0.0", K::kTooOld, "0.9.0", "1.0.0"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << (c.installed ? c.installed : "-") << " " << (c.shipped ? c.shipped : "-")
                                      << " " << (c.offered ? c.offered : "-") << " " << (c.loaded ? c.loaded : "-")
                                      << " " << (c.minimum ? c.minimum : "-"));
    const PluginAdvice got = plugin_advice(v(c.installed), v(c.shipped), v(c.offered), v(c.loaded), v(c.minimum));
    EXPECT_EQ(got, (PluginAdvice{c.kind, v(c.first), v(c.second)})) << plugin_advice_word(got.kind);
  }
  EXPECT_EQ(plugin_advice_word(K::kInstallBundled), "install_bundled");
}

}  // namespace
}  // namespace hv::update
