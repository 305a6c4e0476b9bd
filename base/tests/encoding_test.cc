/*
 * Checks the text encodings in both directions: standard and URL-safe Base64, hex, and percent
 * escapes. Decoders must refuse anything the matching encoder would not write, except that hex and
 * percent escapes are read in either letter case.
 */
#include "base/encoding.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

TEST(EncodingTest, Base64KnownAnswers) {
  // RFC 4648 section 10.
  const struct { const char* plain; const char* b64; const char* b64url; } kCases[] = {
      {"", "", ""},          {"f", "Zg==", "Zg"},         {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"}, {"foob", "Zm9vYg==", "Zm9vYg"}, {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(base64_encode(as_bytes(c.plain)), c.b64);
    EXPECT_EQ(base64url_encode(as_bytes(c.plain)), c.b64url);
    ASSERT_TRUE(base64_decode(c.b64));
    EXPECT_EQ(as_chars(*base64_decode(c.b64)), c.plain);
    ASSERT_TRUE(base64url_decode(c.b64url));
    EXPECT_EQ(as_chars(*base64url_decode(c.b64url)), c.plain);
  }
  // These bits split into 62, 63 and 60, which reach the two characters where the alphabets
  // differ.
  const uint8_t high[] = {0xfb, 0xff};
  EXPECT_EQ(base64_encode(high), "+/8=");
  EXPECT_EQ(base64url_encode(high), "-_8");
}

TEST(EncodingTest, Base64RefusesNonCanonicalText) {
  // "Zh==" has the right shape, but h leaves set bits after the one whole byte; accepting it would
  // give "f" a second spelling besides "Zg==".
  for (const char* bad : {"Zg", "Zg=", "Zh==", "Zm9v\n", "Zm 9v", "Z===", "=Zg=", "Zm8-"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(base64_decode(bad));
  }
  // Here padding itself is an error, and a lone "Z" carries six bits, too few for a byte.
  for (const char* bad : {"Zg==", "Zh", "Z", "Zm8+"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(base64url_decode(bad));
  }
}

TEST(EncodingTest, HexAndUrl) {
  const uint8_t b[] = {0x00, 0xab, 0xff};
  EXPECT_EQ(hex_encode(b), "00abff");
  EXPECT_EQ(*hex_decode("00ABff"), Bytes(b, b + 3));
  EXPECT_FALSE(hex_decode("abc"));
  EXPECT_FALSE(hex_decode("zz"));
  // The two UTF-8 bytes of é are escaped one by one, while ~ stays as it is.
  EXPECT_EQ(url_escape("a b&c=d/é~"), "a%20b%26c%3Dd%2F%C3%A9~");
  EXPECT_EQ(*url_unescape("a%20b%2f"), "a b/");
  EXPECT_FALSE(url_unescape("a%2"));
  EXPECT_FALSE(url_unescape("%zz"));
}

}  // namespace
}  // namespace hv
