// The stored interface files against what the build step wrote out, and the
// paths the store must not answer.
#include "desktop/ui/ui_store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

namespace hv::ui {
namespace {

// Compares what the store lists, finds and reads with the files on disk below HV_UI_FILES, and
// checks that near misses of stored paths get no answer. The help text and the icon map are also
// searched for content the build step has to put there. file_bytes reads in binary so that fonts
// compare byte for byte, and it gives empty bytes for a file it cannot open, which its caller has
// to rule out before comparing.
Bytes file_bytes(const std::string& path) {
  std::ifstream in(std::string(HV_UI_FILES) + path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(UiStoreTest, EveryListedFileIsStoredAsItsSource) {
  // The full list of stored paths: adding or removing a file in the store means changing it here
  // too. Both sides are sets, so the store's order does not matter.
  const std::set<std::string> want = {
      "/index.html", "/app.js", "/ui.css", "/os.js", "/theme.js", "/viewmath.js", "/refine.js",
      "/hostrule-core.js", "/presence-core.js", "/opendoor-core.js", "/opendoor.js", "/live.js", "/e2e.js",
      "/viewerchat.js", "/translate-core.js", "/translate.js", "/overlay.html", "/overlay.js", "/banner.html",
      "/banner.js", "/request.html", "/request.js", "/edge.html", "/vendor/icons.js", "/vendor/faq.md",
      "/vendor/PHOSPHOR-LICENSE.txt", "/vendor/fonts/inter-latin-wght-normal.woff2", "/vendor/fonts/OFL-Inter.txt",
      "/vendor/fonts/Switzer-Variable.woff2", "/vendor/fonts/FFL-switzer.txt",
      "/vendor/fonts/big-shoulders-display-latin-700-normal.woff2", "/vendor/fonts/OFL-BigShouldersDisplay.txt"};
  std::set<std::string> got;
  for (const StoredFile& f : ui_store_list()) {
    SCOPED_TRACE(std::string(f.path));
    got.insert(std::string(f.path));
    auto body = ui_store_read(f.path);
    ASSERT_TRUE(body) << body.error();
    const Bytes source = file_bytes(std::string(f.path));
    // A missing source reads as empty, so without this check it would match an empty stored body.
    ASSERT_FALSE(source.empty());
    EXPECT_EQ(*body, source);
    EXPECT_EQ(f.size, source.size());
    // The lookup and the list have to agree on the content type of the same path.
    EXPECT_EQ(ui_store_find(f.path)->content_type, f.content_type);
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(ui_store_find("/ui.css")->content_type, "text/css; charset=utf-8");
  EXPECT_EQ(ui_store_find("/vendor/fonts/Switzer-Variable.woff2")->content_type, "font/woff2");
}

TEST(UiStoreTest, AnswersOnlyExactPaths) {
  // These differ from stored paths by letter case, a missing or extra slash, dot segments or a
  // query, or name nothing stored. The store has to compare the text as given, since tidying up
  // "/./ui.css" first would make it match.
  for (const char* path : {"", "/", "index.html", "/index.html/", "/INDEX.HTML", "/../index.html", "/vendor/../ui.css",
                           "/./ui.css", "//ui.css", "/vendor/fonts/", "/ui.css?x=1", "/nothing.js", "/etc/passwd",
                           "../desktop/ui/web/ui.css"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(ui_store_find(path));
    auto r = ui_store_read(path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "not found");
  }
}

TEST(UiStoreTest, HelpTextIsTheSharedTextWithTheBuildsNames) {
  auto faq = ui_store_read("/vendor/faq.md");
  ASSERT_TRUE(faq) << faq.error();
  const std::string text(faq->begin(), faq->end());
  std::ifstream in(HV_HELP_FILE, std::ios::binary);
  const std::string shared((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, shared);
  // Searching backwards from position 0 can match only at the very start, so this tests the
  // prefix.
  EXPECT_EQ(text.rfind("# Halvern Session - Help and FAQ\n", 0), 0u);
  for (const char* placeholder : {"{site}", "{support-email}"}) {
    EXPECT_EQ(text.find(placeholder), std::string::npos) << placeholder;
  }
  EXPECT_NE(text.find(HV_SERVICE_DOMAIN), std::string::npos);
  EXPECT_NE(text.find(HV_SUPPORT_EMAIL), std::string::npos);
}

TEST(UiStoreTest, IconMapHoldsEveryNameScaledToTheViewBox) {
  auto icons = ui_store_read("/vendor/icons.js");
  ASSERT_TRUE(icons);
  const std::string text(icons->begin(), icons->end());
  size_t glyphs = 0;
  // The markup sits inside quoted script strings, so the pattern includes the backslash before
  // each quote. Stepping at forward by one keeps the next search from finding the same place
  // again.
  for (size_t at = 0; (at = text.find("<g transform=\\\"scale(0.09375)\\\">", at)) != std::string::npos; ++at) ++glyphs;
  EXPECT_EQ(glyphs, 117u);
  // The quotes and the colon tie the match to a whole key: "x" must be a name of its own, not a
  // letter within another.
  for (const char* name : {"\"mic-off\":", "\"mic-fill\":", "\"x\":", "\"waveform\":"}) {
    EXPECT_NE(text.find(name), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace hv::ui
