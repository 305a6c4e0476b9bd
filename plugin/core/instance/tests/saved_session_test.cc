/*
 * Pins the byte layout of a saved session inside a chunk: a version, a length-prefixed id and a
 * flag, with the numbers as four little-endian bytes. Expected bytes are spelled out in hex, so
 * writer and reader are each checked against the layout and not merely against each other. Reads
 * return the position after the part, or -1 when it is cut short.
 */
#include "plugin/core/instance/src/saved_session.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "testing/hex.h"

namespace hv::plugin {
namespace {

kit::Chunk chunk_of(const char* hex) {
  const auto bytes = testing::from_hex(hex);
  return kit::Chunk(std::span<const uint8_t>(bytes.data(), bytes.size()));
}

// The four-iterator std::equal also compares lengths, so missing or trailing bytes fail too.
bool bytes_are(const kit::Chunk& c, const std::string& hex) {
  const auto want = testing::from_hex(hex);
  return std::equal(c.bytes().begin(), c.bytes().end(), want.begin(), want.end());
}

constexpr char kSid[] = "ABCDEFGHIJKLMNOPQRSTUV";
// 22 characters, hence the length 16 in hex below; a whole version 3 part takes 4 + 4 + 22 + 4 =
// 34 bytes.
constexpr char kSidHex[] = "4142434445464748494a4b4c4d4e4f505152535455 56";

TEST(SavedSessionTest, WritesTheDocumentedBytes) {
  kit::Chunk none;
  appendSavedSession(none, "", false);
  EXPECT_TRUE(bytes_are(none, "03000000 00000000 00000000"));
  kit::Chunk joined;
  appendSavedSession(joined, kSid, true);
  EXPECT_TRUE(bytes_are(joined, "03000000 16000000" + std::string(kSidHex) + "01000000"));
  kit::Chunk cut;
  // The explicit 5 keeps the zero byte in the view; a plain literal would already stop at "ab".
  appendSavedSession(cut, std::string_view("ab\0cd", 5), false);  // the id ends at its first zero byte
  EXPECT_TRUE(bytes_are(cut, "03000000 02000000 6162 00000000"));
}

TEST(SavedSessionTest, ReadsEveryVersion) {
  const std::string sid_hex = kSidHex;
  const struct { const char* name; std::string hex; int want_pos; SavedSession want; } cases[] = {
      {"version 3", "03000000 16000000" + sid_hex + "01000000", 34, {true, kSid, 1}},
      {"version 3, no id", "03000000 00000000 00000000", 12, {true, "", 0}},
      {"version 1 ignores its text", "01000000 16000000" + sid_hex + "01000000", 34, {true, "", 1}},
      {"version 2 uses its second text", "02000000 02000000 6869 16000000" + sid_hex + "01000000", 40,
       {true, kSid, 1}},
      {"negative length is empty", "03000000 ffffffff 01000000", 12, {true, "", 1}},
      {"cut at a zero byte", "03000000 03000000 610062 01000000", 15, {true, "a", 1}},
      {"unknown version stops after it", "04000000 16000000", 4, {false, "", 0}},
      {"version 0 too", "00000000", 4, {false, "", 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from stale values, so a field the reader fails to overwrite shows up.
    SavedSession got{true, "old", 7};
    EXPECT_EQ(readSavedSession(chunk_of(c.hex.c_str()), 0, got), c.want_pos);
    EXPECT_EQ(got, c.want);
  }
}

TEST(SavedSessionTest, RefusesWhatRunsPastTheEnd) {
  const struct { const char* name; const char* hex; } cases[] = {
      {"empty", ""},
      {"half a version", "0300"},
      {"no length", "03000000"},
      {"id length 22, 10 bytes", "03000000 16000000 41424344454647484950"},
      {"length near 2^31", "03000000 ffffff7f 4142"},
      {"length 2^31 - 5 wraps past the flag", "03000000 fbffff7f 01000000"},
      {"no flag", "03000000 00000000"},
      {"version 2 missing its second text", "02000000 00000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SavedSession got{true, "old", 7};
    EXPECT_EQ(readSavedSession(chunk_of(c.hex), 0, got), -1);
    // A refused read leaves the caller's session untouched.
    EXPECT_EQ(got, (SavedSession{true, "old", 7}));
  }
  // Cut at every byte of a whole part.
  kit::Chunk whole;
  appendSavedSession(whole, kSid, true);
  for (size_t len = 0; len < whole.size(); ++len) {
    SCOPED_TRACE(len);
    SavedSession got;
    EXPECT_EQ(readSavedSession(kit::Chunk(whole.bytes().first(len)), 0, got), -1);
  }
}

TEST(SavedSessionTest, ReadsFromAPosition) {
  kit::Chunk c;
  c.put_f64(1.0);
  appendSavedSession(c, kSid, false);
  SavedSession got;
  // The result is an absolute position, 42, not the 34 bytes consumed.
  EXPECT_EQ(readSavedSession(c, 8, got), 8 + 34);
  EXPECT_EQ(got, (SavedSession{true, kSid, 0}));
}

}  // namespace
}  // namespace hv::plugin
