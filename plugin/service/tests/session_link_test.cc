/*
 * Checks how session links are made, read and refused, along with the helpers for query values,
 * session ids, relay URLs and device names. Most tests run a table of cases: claims written as
 * JSON become a token, the token goes into a link, and parseSessionLink returns either the token,
 * relay and claims or an error text. The tests share only constant data, so their order does not
 * matter.
 */
#include "plugin/service/session_link.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "plugin/service/relay_check.h"

namespace hv::plugin {
namespace {

// Takes the claims as raw text, so a case can hold broken JSON too. The second part is the literal
// sig, which parseSessionLink accepts here, so no key is needed.
std::string linkToken(std::string_view claims) {
  return base64url_encode(ByteSpan(reinterpret_cast<const uint8_t*>(claims.data()), claims.size())) + ".sig";
}

const std::string kGood = linkToken(R"({"sid":"AbCdEfGhIjKlMnOpQrStUv","v":1})");

// The default relay applies when none is given and also when relay= is empty. Text before the
// parameters does not matter, and they may follow either ? or #.
TEST(SessionLinkTest, ReadsLinksAndTokens) {
  const std::string defaultRelay = "wss://halvern.app/session/ws";
  const struct {
    const char* name;
    std::string text;
    std::string relay;
  } kCases[] = {
      {"bare token", kGood, defaultRelay},
      {"link with a trailing line feed", makeSessionLink(kGood, "") + "\n", defaultRelay},
      {"parameters in the fragment", "halvern-session://join#token=" + kGood, defaultRelay},
      {"any prefix", "https://example.com/x?token=" + kGood, defaultRelay},
      {"empty relay keeps the default", "x://j?relay=&token=" + kGood, defaultRelay},
      {"subdomain relay", makeSessionLink(kGood, "wss://eu1.halvern.app/session/ws"),
       "wss://eu1.halvern.app/session/ws"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const ParsedSessionLink link = parseSessionLink(c.text);
    EXPECT_TRUE(link.ok) << link.error;
    EXPECT_EQ(link.token, kGood);
    EXPECT_EQ(link.relay, c.relay);
    EXPECT_EQ(link.sid, "AbCdEfGhIjKlMnOpQrStUv");
  }
}

// A link with relay=x but no token gives kNotALink, so the token is looked for before the relay is
// judged. A null sid or a string uid counts as damage, but a missing sid gives the version text.
// Cutting v 4294967297, which is 2^32 + 1, to 32 bits would leave 1 and wrongly accept it.
TEST(SessionLinkTest, RefusesWithTheTextPeopleSee) {
  const std::string kPaste = "Paste a session link first";
  const std::string kNotALink = "This does not look like a Halvern session link";
  const std::string kUnknown = "The link points to an unknown server";
  const std::string kDamaged = "Session link is damaged";
  const std::string kVersion = "Session link version not supported, update the plugin";
  const struct {
    const char* name;
    std::string text;
    std::string error;
  } kCases[] = {
      {"blanks and line feeds", " \n\t\r\n ", kPaste},
      {"link without parameters", "halvern-session://join", kNotALink},
      {"query without token", "halvern-session://join?relay=x", kNotALink},
      {"two dots", "halvern-session://join?token=a.b.c", kNotALink},
      {"tilde in the token", "?token=ab~c.d", kNotALink},
      {"plus turns into a blank", "?token=ab+c.d", kNotALink},
      {"empty token in the query wins over the fragment", "?token=#token=" + kGood, kNotALink},
      {"relay of another host", makeSessionLink(kGood, "wss://evil.example/session/ws"), kUnknown},
      {"relay with a port", makeSessionLink(kGood, "wss://halvern.app:443/session/ws"), kUnknown},
      {"claims not JSON", linkToken("not json"), kDamaged},
      {"claims an array", linkToken("[1]"), kDamaged},
      {"uid a string", linkToken(R"({"sid":"s","v":1,"uid":"7"})"), kDamaged},
      {"sid null", linkToken(R"({"sid":null,"v":1})"), kDamaged},
      {"exp past any 64-bit integer", linkToken(R"({"sid":"s","v":1,"exp":1e300})"), kDamaged},
      {"uid past any 64-bit integer", linkToken(R"({"sid":"s","v":1,"uid":18446744073709551615})"), kDamaged},
      {"duplicate sid", linkToken(R"({"sid":"s","sid":"t","v":1})"), kDamaged},
      {"v 2", linkToken(R"({"sid":"s","v":2})"), kVersion},
      {"v missing", linkToken(R"({"sid":"s"})"), kVersion},
      {"v past 32 bits", linkToken(R"({"sid":"s","v":4294967297})"), kVersion},
      {"sid missing", linkToken(R"({"v":1})"), kVersion},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const ParsedSessionLink link = parseSessionLink(c.text);
    EXPECT_FALSE(link.ok);
    EXPECT_EQ(link.error, c.error);
    // Holds even where the token was good and only the relay was refused.
    EXPECT_EQ(link.token, "");
  }
}

// Fractions are cut toward zero, so -7.9 gives -7 and v 1.9 passes as 1. For e2e only the integer
// 1 counts here; true, 1.0 and "1" leave it false without refusing the link. INT64_MAX must not
// pass through a double, which would round it to 2^63.
TEST(SessionLinkTest, ReadsClaimsByType) {
  const struct {
    const char* claims;
    int64_t uid, exp;
    bool e2e;
  } kCases[] = {
      {R"({"sid":"s","v":1})", 0, 0, false},
      {R"({"sid":"s","v":true,"e2e":1})", 0, 0, true},
      {R"({"sid":"s","v":1.9,"e2e":true})", 0, 0, false},
      {R"({"sid":"s","v":1,"e2e":1.0})", 0, 0, false},
      {R"({"sid":"s","v":1,"e2e":"1"})", 0, 0, false},
      {R"({"sid":"s","v":1,"uid":-7.9,"exp":1700000000.99})", -7, 1700000000, false},
      {R"({"sid":"s","v":1,"uid":9223372036854775807,"exp":-9223372036854775808})", INT64_MAX, INT64_MIN,
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.claims);
    const ParsedSessionLink link = parseSessionLink(linkToken(c.claims));
    ASSERT_TRUE(link.ok) << link.error;
    EXPECT_EQ(link.uid, c.uid);
    EXPECT_EQ(link.exp, c.exp);
    EXPECT_EQ(link.e2e, c.e2e);
  }
}

TEST(SessionLinkTest, DecodesClaimsOfAnyLength) {
  // {"sid":"s","v":1} is 17 bytes: 23 characters, the last four bits dropped.
  const std::string token = linkToken(R"({"sid":"s","v":1})");
  // The dot's position is the length of the encoded claims, and 23 % 4 is 3. A multiple of four
  // would not test the partial last group.
  ASSERT_NE(token.find('.') % 4, 0u);
  EXPECT_TRUE(parseSessionLink(token).ok);
}

TEST(SessionLinkTest, MadeLinkReadsBack) {
  const std::string relay = "wss://eu1.halvern.app/session/ws";
  const std::string link = makeSessionLink(kGood, relay);
  EXPECT_EQ(link, "halvern-session://join?relay=wss%3A%2F%2Feu1.halvern.app%2Fsession%2Fws&token=" + kGood);
  const ParsedSessionLink parsed = parseSessionLink(link);
  EXPECT_TRUE(parsed.ok);
  EXPECT_EQ(parsed.token, kGood);
  EXPECT_EQ(parsed.relay, relay);
}

// Works byte by byte, so the two-byte UTF-8 character gives two escapes. The plus must be escaped
// because queryParam reads a bare one as a blank.
TEST(SessionLinkTest, EncodesOneQueryValue) {
  EXPECT_EQ(urlEncode("aZ09-._~ :/+%\xC3\xA9"), "aZ09-._~%20%3A%2F%2B%25%C3%A9");
}

// The first piece with both the name and an equals sign wins: the second row passes over the empty
// pieces and the bare b, and never reaches b=later. Only the first equals sign splits, and broken
// escapes stay as written.
TEST(SessionLinkTest, FindsQueryParameters) {
  const struct {
    const char* params;
    const char* name;
    bool found;
    const char* value;
  } kCases[] = {
      {"a=1&b=2", "b", true, "2"},
      {"&&b&b=x%2fy%2F+z&b=later", "b", true, "x/y/ z"},
      {"B=1", "b", false, ""},
      {"b=%zz%4", "b", true, "%zz%4"},
      {"b=", "b", true, ""},
      {"b=1=2", "b", true, "1=2"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.params);
    // Makes the "b=" case count, since an empty value must overwrite this text.
    std::string out = "unchanged";
    EXPECT_EQ(queryParam(c.params, c.name, out), c.found);
    if (c.found) {
      EXPECT_EQ(out, c.value);
    }
  }
}

// The refused ids have 21 or 23 characters, or the right 22 with a character outside the base64url
// alphabet.
TEST(SessionLinkTest, SessionIdRule) {
  EXPECT_TRUE(isValidSessionId("AbCdEfGhIjKlMnOpQr-_09"));
  for (const char* bad : {"AbCdEfGhIjKlMnOpQr-_0", "AbCdEfGhIjKlMnOpQr-_090", "AbCdEfGhIjKlMnOpQr-_0.",
                          "AbCdEfGhIjKlMnOpQr-_0+"}) {
    EXPECT_FALSE(isValidSessionId(bad)) << bad;
  }
}

// The .local ending stays when nothing else would remain. The result of deviceName depends on the
// machine, so only its not being empty can be checked.
TEST(SessionLinkTest, CleansTheDeviceName) {
  const struct {
    std::string raw, want;
  } kCases[] = {
      {"studio.local", "studio"},
      {".local", ".local"},
      {"caf\xE9", "caf?"},
      {"", "Computer"},
      {std::string(70, 'x'), std::string(60, 'x')},
  };
  for (const auto& c : kCases) EXPECT_EQ(cleanDeviceName(c.raw), c.want) << c.raw;
  EXPECT_FALSE(deviceName().empty());
}

// A subdomain must end at a dot before halvern.app, so evilhalvern.app fails. Limits are tried on
// both sides: a label of 63 passes and 64 fails, and 6 + 100 + 1 + 93 = 200 bytes pass while 201
// fail. The path has its own limit, as the URL with 100 letters after the slash is refused at only
// 118 bytes.
TEST(RelayCheckTest, AcceptsOnlyTheServiceOverWss) {
  const std::string longLabel(64, 'a');
  const std::string kLongHost = std::string(63, 'a') + "." + std::string(24, 'b') + ".halvern.app";  // 100
  const struct {
    std::string url;
    bool ok;
  } kCases[] = {
      {"wss://halvern.app/session/ws", true},
      {"wss://eu1.halvern.app/session/ws", true},
      {"wss://halvern.app/", true},
      {"ws://halvern.app/session/ws", false},
      {"wss://halvern.app:443/session/ws", false},
      {"wss://Halvern.app/session/ws", false},
      {"wss://evilhalvern.app/session/ws", false},
      {"wss://halvern.app//ws", false},
      {"wss://halvern.app/a/../ws", false},
      {"wss://halvern.app/session/ws?x", false},
      {"wss://halvern.app/session/ws ", false},
      {"wss://halvern.app/session/ws\n", false},
      {"wss://halvern.app", false},
      {"wss://" + longLabel + ".halvern.app/", false},
      {"wss://" + std::string(63, 'a') + ".halvern.app/", true},
      {"wss://-eu.halvern.app/", false},
      {"wss://eu-.halvern.app/", false},
      {"wss://" + kLongHost + "/" + std::string(94, 'a'), false},  // 201 bytes
      {"wss://" + kLongHost + "/" + std::string(93, 'a'), true},
      {"wss://halvern.app/" + std::string(100, 'a'), false},
      {"https://halvern.app/session/ws", false},
      {"wss://user@halvern.app/", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    const RelayCheck check = checkRelayUrl(c.url);
    EXPECT_EQ(check.ok, c.ok);
    EXPECT_EQ(isRelayUrlAllowed(c.url), c.ok);
    if (c.ok) {
      EXPECT_EQ(check.url, c.url);
    }
  }
}

// Only the first six characters of the sid are shown, and a default-constructed link gives an
// empty text.
TEST(RelayCheckTest, ShowsTheRelayShortly) {
  ParsedSessionLink link = parseSessionLink(makeSessionLink(kGood, "wss://eu1.halvern.app/session/ws"));
  ASSERT_TRUE(link.ok);
  EXPECT_EQ(relayDisplayName(link), "eu1.halvern.app/session/AbCdEf...");
  EXPECT_EQ(relayDisplayName(ParsedSessionLink{}), "");
  EXPECT_EQ(osCaFile(), "OS");
}

}  // namespace
}  // namespace hv::plugin
