/*
 * Checks a store that keeps UI settings and recent session ids as key=value lines in ui.txt. The
 * fixture points APPDATA at a temporary folder before each test, so the store works there. Tests
 * reach the file from both sides: write() puts down raw bytes for the store to parse, and read()
 * returns the exact bytes the store wrote.
 */
#include "plugin/core/instance/src/ui_store.h"

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "plugin/core/instance/tests/env_scope.h"
#include "testing/temp_dir.h"

namespace hv::plugin {
namespace {

// The store takes ids of 22 characters; the tests pass 21 and 23 to miss on either side.
std::string id(char c, size_t len = 22) { return std::string(len, c); }

class UiStoreTest : public ::testing::Test {
 protected:
  UiStoreTest() { env_.set("APPDATA", dir_.path().string()); }
  std::filesystem::path file() const { return dir_.path() / "Halvern Session" / "ui.txt"; }
  void write(const std::string& text) {
    std::filesystem::create_directories(file().parent_path());
    // Binary mode keeps CR and LF as given, and the temporary stream closes at the end of the
    // statement.
    std::ofstream(file(), std::ios::binary) << text;
  }
  std::string read() const {
    std::ifstream in(file(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  testing::TempDir dir_;
  EnvScope env_;
};

TEST_F(UiStoreTest, RecentListIsNewestFirstOnceAndAtMostTen) {
  rememberRecentSession(id('a'));
  rememberRecentSession(id('b'));
  rememberRecentSession(id('a'));
  EXPECT_EQ(loadRecentSessions(), (std::vector<std::string>{id('a'), id('b')}));
  // The second call for 'a' moved it ahead of 'b', so after these nine the list is k down to c,
  // then a.
  for (char c = 'c'; c <= 'k'; ++c) rememberRecentSession(id(c));  // 11 different ids in all
  const auto recent = loadRecentSessions();
  ASSERT_EQ(recent.size(), 10u);
  EXPECT_EQ(recent.front(), id('k'));
  EXPECT_EQ(recent.back(), id('a'));  // 'b' was the oldest
  EXPECT_TRUE(isRecentSession(id('a')));
  EXPECT_FALSE(isRecentSession(id('b')));
  rememberRecentSession("not an id");
  EXPECT_EQ(loadRecentSessions().front(), id('k'));
}

TEST_F(UiStoreTest, ReadsOnlyWellFormedLines) {
  const std::string key64(64, 'k');
  // The fifth key is recent_sessions. Of its ids only y passes: x is one short, z one too long,
  // and the last has 22 characters but '!' among them. The final line counts without a newline.
  write("=empty key\r\n"
        "two=a=b\n"
        "no equals here\n"
        "\n" +
        key64 + "=too long a key\n" + std::string(63, 'q') + "=ok\n" +
        "recent_sessions=" + id('x', 21) + "," + id('y') + ",," + id('z', 23) + ",bad!bad!bad!bad!bad!ba\n"
        "dup=1\ndup=2");
  const auto entries = readUiFile();
  EXPECT_EQ(entries.at(""), "empty key");  // CR before LF dropped
  EXPECT_EQ(entries.at("two"), "a=b");
  EXPECT_EQ(entries.count(key64), 0u);
  EXPECT_EQ(entries.at(std::string(63, 'q')), "ok");
  EXPECT_EQ(entries.at("dup"), "2");
  EXPECT_EQ(entries.size(), 5u);
  EXPECT_EQ(loadRecentSessions(), std::vector<std::string>{id('y')});
  EXPECT_FALSE(isRecentSession(id('x', 21)));
}

TEST_F(UiStoreTest, LinesOf256BytesAreSkipped) {
  // "recent_sessions=" is 16 bytes; ten ids and nine commas are 229 more.
  std::string ten;
  for (char c = 'a'; c < 'k'; ++c) ten += (ten.empty() ? "" : ",") + id(c);
  // Sixteen and 229 make 245, so ten commas pad the line to 255 bytes; the empty items they add
  // are not ids.
  write("recent_sessions=" + ten + std::string(255 - 16 - ten.size(), ',') + "\n");
  EXPECT_EQ(loadRecentSessions().size(), 10u);  // 255 bytes
  write("recent_sessions=" + ten + std::string(256 - 16 - ten.size(), ',') + "\n");
  EXPECT_TRUE(loadRecentSessions().empty());  // 256 bytes
}

TEST_F(UiStoreTest, WritingKeepsOtherEntriesSortedByKey) {
  write("zeta=last\nrecent_sessions=" + id('a') + "\n");
  saveUiValue("scale", "1.25");
  EXPECT_EQ(read(), "recent_sessions=" + id('a') + "\nscale=1.25\nzeta=last\n");
  EXPECT_EQ(uiValue("scale", "1"), "1.25");
  EXPECT_EQ(uiValue("missing", "1"), "1");
  EXPECT_FALSE(std::filesystem::exists(file().string() + ".tmp"));
}

TEST_F(UiStoreTest, FallsBackToTheConfigFolderAndIsOffWithoutOne) {
  EnvScope env;
  env.set("APPDATA", std::nullopt);
  env.set("XDG_CONFIG_HOME", (dir_.path() / "xdg").string());
  EXPECT_EQ(uiFolder(), dir_.path() / "xdg" / "Halvern Session");
  env.set("XDG_CONFIG_HOME", std::nullopt);
  env.set("HOME", std::nullopt);
  EXPECT_TRUE(uiFolder().empty());
  // With no folder, saving does nothing and reading gives the caller's default.
  saveUiValue("scale", "2.00");
  EXPECT_EQ(uiValue("scale", "1"), "1");
  rememberRecentSession(id('a'));
  EXPECT_FALSE(isRecentSession(id('a')));
}

}  // namespace
}  // namespace hv::plugin
