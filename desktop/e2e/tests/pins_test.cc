/*
 * Exercises the pins, a map from session id to number that is kept as one JSON object in a file of
 * a directory. Loading gives an empty set when the file is absent or too long, and remembering a
 * new id rewrites the file through a temp file. The tests use a fresh directory each and look at
 * both the map in memory and the bytes on disk.
 */
#include "desktop/e2e/pins.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "testing/temp_dir.h"

namespace hv::e2e {
namespace {

// The stream is a temporary, so the file is flushed and closed when the statement ends, before a
// test loads it. Binary mode keeps the length exact for the size test.
void put(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}
std::string get(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(PinsTest, MissingFileThenFirstRemember) {
  hv::testing::TempDir dir;
  SessionPins pins = e2e_pins_load(dir.path());
  EXPECT_TRUE(pins.entries.empty());
  e2e_pins_remember(pins, "bbb", 20);
  e2e_pins_remember(pins, "aaa", 30);
  // Ids are written in sorted order and without spaces, whatever order they were remembered in.
  EXPECT_EQ(get(dir.path() / kPinsFile), R"({"aaa":30,"bbb":20})");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / kPinsTempFile));
  SessionPins again = e2e_pins_load(dir.path());
  EXPECT_TRUE(again.contains("aaa"));
  EXPECT_FALSE(again.contains("aa"));
}

TEST(PinsTest, LenientReadingAndRefusals) {
  // The largest accepted value is 2^64 - 1; one more is refused, as are signs, fractions and
  // numbers in quotes.
  const struct { const char* text; bool ok; } kCases[] = {
      {" { \"a\" : 1 ,\n \"b\":18446744073709551615 } \n", true},
      {R"({"a":1,"a":2})", true},
      {"{}", true},
      {"[1]", false},
      {R"({"a":-1})", false},
      {R"({"a":1.5})", false},
      {R"({"a":18446744073709551616})", false},
      {R"({"a":"1"})", false},
      {R"({"a":1} x)", false},
      {"", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(e2e_pins_parse(c.text).has_value(), c.ok);
  }
  // For a repeated key the last value wins.
  EXPECT_EQ(e2e_pins_parse(R"({"a":1,"a":2})")->at("a"), 2u);
}

TEST(PinsTest, SizeLimitOfTheFile) {
  hv::testing::TempDir dir;
  const std::string head = R"({"s":1})";
  // Trailing spaces are valid JSON, so only the length decides: the limit itself loads, one byte
  // more gives no pins.
  put(dir.path() / kPinsFile, head + std::string(kPinsMaxFileLen - head.size(), ' '));
  EXPECT_TRUE(e2e_pins_load(dir.path()).contains("s"));
  put(dir.path() / kPinsFile, head + std::string(kPinsMaxFileLen + 1 - head.size(), ' '));
  EXPECT_TRUE(e2e_pins_load(dir.path()).entries.empty());
}

TEST(PinsTest, RememberLeavesKnownAndLongIdsAlone) {
  hv::testing::TempDir dir;
  put(dir.path() / kPinsFile, R"({ "known": 5 })");
  SessionPins pins = e2e_pins_load(dir.path());
  e2e_pins_remember(pins, "known", 99);
  // An id may have 32 characters at most; the 33-character one is dropped without touching the
  // file.
  e2e_pins_remember(pins, std::string(33, 'x'), 99);
  EXPECT_EQ(get(dir.path() / kPinsFile), R"({ "known": 5 })");  // not rewritten
  e2e_pins_remember(pins, std::string(32, 'x'), 99);
  EXPECT_EQ(e2e_pins_load(dir.path()).entries.size(), 2u);
}

TEST(PinsTest, EvictsTheOldestPastTheCap) {
  hv::testing::TempDir dir;
  SessionPins pins = e2e_pins_load(dir.path());
  // Fills the map directly up to the cap, without a file write per entry. The next new id is then
  // the first one too many.
  for (size_t i = 0; i < kPinsMaxEntries; ++i) {
    std::string id(1, 's');
    id.append(std::to_string(i));
    pins.entries[id] = 100 + i;
  }
  pins.entries["s5"] = 50;
  pins.entries["s4"] = 50;  // equal oldest: "s4" sorts first
  e2e_pins_remember(pins, "new", 1000);
  EXPECT_EQ(pins.entries.size(), kPinsMaxEntries);
  EXPECT_FALSE(pins.contains("s4"));
  EXPECT_TRUE(pins.contains("s5"));
  // The newcomer gets no protection: its 1 is below the 50 of "s5", so it is the entry that goes.
  e2e_pins_remember(pins, "ancient", 1);  // older than all: evicts itself
  EXPECT_FALSE(pins.contains("ancient"));
  EXPECT_TRUE(pins.contains("s5"));
}

TEST(PinsTest, FailedWriteKeepsTheOldFile) {
  hv::testing::TempDir dir;
  put(dir.path() / kPinsFile, R"({"a":1})");
  // A directory under the temp file's name makes opening it for writing fail.
  std::filesystem::create_directory(dir.path() / kPinsTempFile);  // the temp file can't be written
  SessionPins pins = e2e_pins_load(dir.path());
  e2e_pins_remember(pins, "b", 2);
  EXPECT_EQ(get(dir.path() / kPinsFile), R"({"a":1})");
}

}  // namespace
}  // namespace hv::e2e
