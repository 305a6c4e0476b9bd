// The crash breadcrumb file: written form, and every file the reader refuses
// is deleted and ignored.
#include "desktop/e2e/breadcrumb.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/encoding.h"
#include "base/file_io.h"
#include "testing/temp_dir.h"

namespace hv::e2e {
namespace {

// The temporary stream closes at the end of the statement, so the text is on disk before the
// caller reads it; an older file is overwritten whole.
void put_text(const std::filesystem::path& p, std::string_view text) { std::ofstream(p) << text; }

TEST(BreadcrumbTest, WritesCompactObjectAndReadsItBack) {
  testing::TempDir dir;
  const auto path = dir.path() / kBreadcrumbFile;
  const Bytes handshake = {1, 2, 3};
  breadcrumb_write(path, "S1", 7, 0, handshake);
  const std::string h = base64url_encode(handshake_digest(handshake));
  // The digest is 16 bytes: 128 bits at 6 bits a character need 22 characters, with no padding.
  EXPECT_EQ(h.size(), 22u);
  EXPECT_EQ(*read_file(path, 1000), R"({"sid":"S1","e":7,"s":0,"h":")" + h + R"("})");
  auto b = breadcrumb_read(path);
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, (Breadcrumb{"S1", 7, 0, handshake_digest(handshake)}));
  // A successful read deletes the file as well, so one breadcrumb is reported once and the second
  // read finds nothing.
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(breadcrumb_read(path));
  EXPECT_NE(handshake_digest(handshake), handshake_digest(Bytes{1, 2, 4}));
}

TEST(BreadcrumbTest, RefusedFilesAreDeleted) {
  testing::TempDir dir;
  const auto path = dir.path() / kBreadcrumbFile;
  const std::string h16 = base64url_encode(Bytes(16, 1));
  std::string big = R"({"sid":"S1","e":7,"s":0,"h":")" + h16 + R"(","x":")";
  // The 2 leaves room for the closing quote and brace, so the text is still complete JSON and one
  // byte over 512.
  big += std::string(513 - big.size() - 2, 'x') + "\"}";
  ASSERT_EQ(big.size(), 513u);
  const struct { const char* name; std::string text; bool ok; } kCases[] = {
      {"spaces after", R"({"sid":"S1","e":7,"s":0,"h":")" + h16 + "\"} \t\r\n", true},
      {"s wide, low bits kept", R"({"sid":"S1","e":7,"s":4294967297,"h":")" + h16 + "\"}", true},
      {"513 bytes", big, false},
      {"h of 15 bytes", R"({"sid":"S1","e":7,"s":0,"h":")" + base64url_encode(Bytes(15, 1)) + "\"}", false},
      {"h padded", R"({"sid":"S1","e":7,"s":0,"h":")" + h16 + "==\"}", false},
      {"e negative", R"({"sid":"S1","e":-7,"s":0,"h":")" + h16 + "\"}", false},
      {"sid missing", R"({"e":7,"s":0,"h":")" + h16 + "\"}", false},
      {"trailing text", R"({"sid":"S1","e":7,"s":0,"h":")" + h16 + "\"} x", false},
      {"array", "[]", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    put_text(path, c.text);
    auto b = breadcrumb_read(path);
    EXPECT_EQ(b.has_value(), c.ok);
    // Holds for accepted and refused texts alike: the file is gone after one read.
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  put_text(path, R"({"sid":"S1","e":7,"s":4294967297,"h":")" + h16 + "\"}");
  // 4294967297 is 2^32 + 1, so keeping the low 32 bits leaves 1.
  EXPECT_EQ(breadcrumb_read(path)->s, 1u);
}

TEST(BreadcrumbTest, FileErrorsAreIgnored) {
  testing::TempDir dir;
  // The parent folder does not exist and the write returns nothing to check: the test asks only
  // that the write does no harm and the read comes back empty.
  breadcrumb_write(dir.path() / "missing" / kBreadcrumbFile, "S1", 1, 0, Bytes{1});
  EXPECT_FALSE(breadcrumb_read(dir.path() / "missing" / kBreadcrumbFile));
}

}  // namespace
}  // namespace hv::e2e
