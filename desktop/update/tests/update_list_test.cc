/*
 * Tests the checks an update passes before it may run: the signed update list, the downloaded
 * file, and the installer's signature, name and version. The helpers entry and list assemble the
 * JSON, and the fixture signs it with its own security key, so table rows differ in content and
 * not in signature. Refusals are mostly compared by their exact text, which also pins down the
 * order of the checks. The time is passed in as a number, so results don't depend on the clock.
 */
#include "desktop/update/update_list.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cctype>

#include "base/encoding.h"

#include "desktop/update/build_settings.h"
#include "desktop/update/pack_manifest.h"
#include "testing/update/sig_fixtures.h"

namespace hv::update {
namespace {

using testing::SecurityKey;

const std::string kSha(64, 'b');
constexpr int64_t kExpiry = 1798761599;  // 2026-12-31T23:59:59Z
const Version kFloor{0, 4, 12};

std::string entry(const std::string& file, uint64_t size = 100, const std::string& sha = kSha) {
  return R"({"file":")" + file + R"(","sha256":")" + sha + R"(","size":)" + std::to_string(size) + "}";
}
// expires and extra are raw JSON pasted in behind the app object, so each must start with a comma;
// an empty string leaves the field out. win is a complete file entry.
std::string list(const std::string& version = "0.5.0", const std::string& extra = "",
                 const std::string& win = entry("HalvernSession-Setup-0.5.0.exe"),
                 const std::string& expires = R"(,"expires":"2026-12-31T23:59:59Z")") {
  return R"({"product":"halvern-session","version":")" + version + R"(","app":{"mac":null,"win":)" + win + "}" +
         expires + extra + "}";
}

class UpdateListTest : public ::testing::Test {
 protected:
  // Signs exactly the bytes it then verifies. The default time is the expiry second itself, at
  // which the list is still valid.
  Result<VerifiedUpdateList, UpdateCheckError> verify(const std::string& json, int64_t now = kExpiry) {
    return update_list_verify(as_bytes(json), key_.sign(as_bytes(json), std::string(update_namespace())), trusted_,
                              kFloor, now);
  }
  // Turns success into "ok", so that one text column can describe both outcomes.
  std::string error_of(const std::string& json, int64_t now = kExpiry) {
    auto r = verify(json, now);
    return r ? std::string("ok") : update_check_error_text(r.error());
  }
  // Must stay declared before trusted_, which is initialised from this key's public line; members
  // are initialised in the order of their declaration.
  SecurityKey key_;
  std::optional<SshPublicKey> trusted_ = security_key_from_setting(key_.public_line());
};

TEST_F(UpdateListTest, OffersNewerOrNothing) {
  auto r = verify(list("0.5.0", R"(,"notes":"fixes","plugin":{"version":"0.5.0","win":)" + entry("p.zip") + "}"));
  ASSERT_TRUE(r) << update_check_error_text(r.error());
  EXPECT_EQ(r->newer, (Version{0, 5, 0}));
  EXPECT_EQ(r->manifest.notes, "fixes");
  ASSERT_TRUE(r->manifest.plugin);
  EXPECT_EQ(r->manifest.plugin->win->file, "p.zip");
  // The floor version itself is a valid list with nothing to offer, while anything lower is
  // refused outright.
  auto same = verify(list("0.4.12"));
  ASSERT_TRUE(same);
  EXPECT_FALSE(same->newer);
  EXPECT_FALSE(verify(list())->manifest.plugin);
}

TEST_F(UpdateListTest, RefusesWithTheTexts) {
  std::string revoked256 = R"(,"revoked":[)";
  // Fills in 1.0.0 to 1.0.255 and leaves the array open. The 257-entry text is copied from it at
  // that point and closes itself; the 256-entry one gets its bracket afterwards.
  for (int i = 0; i < 256; ++i) revoked256 += std::string(i ? "," : "") + "\"1.0." + std::to_string(i) + "\"";
  const std::string revoked257 = revoked256 + R"(,"1.0.999"])";
  revoked256 += "]";
  const std::string stale = " - could not verify that you have the latest version";
  // Many rows come in pairs on either side of a limit: 86400 seconds after the expiry is accepted
  // and 86401 is not, and the same goes for 256 and 257 revoked versions, file names of 120 and
  // 121 characters, and sizes of 2147483648 and 2147483649 bytes. An empty expiry counts as a
  // missing one, but a badly formed one makes the manifest invalid.
  const struct { const char* name; std::string json; int64_t now; std::string want; } kCases[] = {
      {"below floor", list("0.4.11", "", entry("HalvernSession-Setup-0.4.11.exe")), kExpiry,
       "refused: 0.4.11 is not newer than 0.4.12"},
      {"one day of grace", list(), kExpiry + 86400, "ok"},
      {"expired", list(), kExpiry + 86401, "the update list expired on 2026-12-31T23:59:59Z" + stale},
      {"no expiry", list("0.5.0", "", entry("a.exe"), ""), 0,
       "the update list has no expiry date (outdated format)" + stale},
      {"empty expiry", list("0.5.0", "", entry("a.exe"), R"(,"expires":"")"), 0,
       "the update list has no expiry date (outdated format)" + stale},
      {"short expiry", list("0.5.0", "", entry("a.exe"), R"(,"expires":"2026-1-01T00:00:00Z")"), 0,
       "update manifest invalid: expires"},
      {"day rolls over", list("0.5.0", "", entry("a.exe"), R"(,"expires":"2026-02-31T00:00:00Z")"), 0, "ok"},
      {"256 revoked", list("0.5.0", revoked256), kExpiry, "ok"},
      {"257 revoked", list("0.5.0", revoked257), kExpiry, "update manifest invalid: revoked"},
      {"bad revoked", list("0.5.0", R"(,"revoked":["1.2"])"), kExpiry, "update manifest invalid: revoked"},
      {"offer revoked", list("0.5.0", R"(,"revoked":["0.5.0"])"), kExpiry,
       "update manifest invalid: the offered version is revoked"},
      {"file 120", list("0.5.0", "", entry(std::string(120, 'f'))), kExpiry, "ok"},
      {"file 121", list("0.5.0", "", entry(std::string(121, 'f'))), kExpiry,
       "update manifest invalid: file entry " + std::string(121, 'f')},
      {"underscore first", list("0.5.0", "", entry("_setup.exe")), kExpiry, "ok"},
      {"hidden", list("0.5.0", "", entry(".hidden")), kExpiry, "update manifest invalid: file entry .hidden"},
      {"2 GiB", list("0.5.0", "", entry("a.exe", 2147483648ull)), kExpiry, "ok"},
      {"over 2 GiB", list("0.5.0", "", entry("a.exe", 2147483649ull)), kExpiry, "update manifest invalid: file entry a.exe"},
      {"size 0", list("0.5.0", "", entry("a.exe", 0)), kExpiry, "update manifest invalid: file entry a.exe"},
      {"upper sha", list("0.5.0", "", entry("a.exe", 1, std::string(64, 'B'))), kExpiry, "ok"},
      {"63 digits", list("0.5.0", "", entry("a.exe", 1, std::string(63, 'b'))), kExpiry,
       "update manifest invalid: file entry a.exe"},
      {"mac entry first", R"({"product":"halvern-session","version":"0.5.0","app":{"mac":)" + entry("m a") +
       R"(,"win":)" + entry(".w") + "}}", kExpiry, "update manifest invalid: file entry m a"},
      {"plugin version", list("0.5.0", R"(,"plugin":{"version":"x"})"), kExpiry, "update manifest invalid: plugin version"},
      {"wrong product", R"({"product":"other","version":"bad","app":{}})", kExpiry, "update manifest invalid: wrong product"},
      {"bad version", R"({"product":"halvern-session","version":"0.5","app":{}})", kExpiry, "update manifest invalid: version"},
      {"unknown key ignored", list("0.5.0", R"(,"future":{"a":[1]})"), kExpiry, "ok"},
  };
  // Some rows break two rules to fix which is reported. With a wrong product and a bad version the
  // product is named, and with a bad mac and a bad win entry the mac one is.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(c.json, c.now), c.want);
  }
  // Only the first 47 characters are compared, up to "at"; the position after it would change with
  // the JSON text.
  EXPECT_EQ(error_of(R"({"product":"halvern-session","version":"0.5.0"})").substr(0, 47),
            "update manifest invalid: missing field `app` at");
}

TEST_F(UpdateListTest, SignatureAndKey) {
  const std::string json = list();
  // With no key the answer is "not configured", although the signature is empty too: the key is
  // looked at first.
  EXPECT_EQ(update_check_error_text(update_list_verify(as_bytes(json), "", std::nullopt, kFloor, 0).error()),
            "updates are not configured in this build");
  // Right key and right bytes, but signed for packs. The namespace keeps a signature made for one
  // purpose from being used for another.
  auto r = update_list_verify(as_bytes(json), key_.sign(as_bytes(json), std::string(pack_namespace())), trusted_,
                              kFloor, 0);
  EXPECT_EQ(update_check_error_text(r.error()), "update signature invalid: Namespace");
  EXPECT_FALSE(update_trust_key());  // empty in this build
}

TEST_F(UpdateListTest, DownloadedFileAndInstaller) {
  const std::string bytes(100, 'x');
  uint8_t digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  const std::string real = hex_encode(digest);
  std::string upper = real;
  // toupper is undefined for negative values, hence the cast to unsigned char. The upper-case
  // digest must match just like the lower-case one.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string other(64, '0');
  const std::string sig = key_.sign(as_bytes(bytes), std::string(update_namespace()));

  // The shortened data fails the hash as well, but the size is checked first and named in the
  // message.
  auto short_file = update_file_verify(as_bytes(bytes.substr(1)), FileRef{"a", real, 100}, sig, *trusted_);
  EXPECT_EQ(update_check_error_text(short_file.error()), "downloaded file does not match: size 99 != 100");
  auto wrong = update_file_verify(as_bytes(bytes), FileRef{"a", other, 100}, sig, *trusted_);
  EXPECT_EQ(update_check_error_text(wrong.error()), "downloaded file does not match: sha256");
  EXPECT_TRUE(update_file_verify(as_bytes(bytes), FileRef{"a", upper, 100}, sig, *trusted_));
  // Size and hash match here, so only the signature, made by the right key over other bytes, can
  // cause the refusal.
  auto bad_sig = update_file_verify(as_bytes(bytes), FileRef{"a", real, 100},
                                    key_.sign(as_bytes("y"), std::string(update_namespace())), *trusted_);
  EXPECT_EQ(update_check_error_text(bad_sig.error()), "update signature invalid: BadSignature");

  // Without a third argument the build's own key is used, and this build has none. The next check
  // passes the key in and succeeds with the same bytes and signature.
  EXPECT_EQ(update_installer_verify(as_bytes(bytes), sig).error(), "updates are not set up in this build");
  EXPECT_TRUE(update_installer_verify(as_bytes(bytes), sig, trusted_));
  EXPECT_EQ(update_installer_verify(as_bytes(bytes), "junk", trusted_).error(), "installer signature: Armor");
}

TEST(InstallerNameTest, Rules) {
  for (const char* ok : {"HalvernSession-Setup-1.2.3.exe", "HalvernSession-1.2.3.pkg"}) {
    SCOPED_TRACE(ok);
    EXPECT_TRUE(installer_name_check(ok));
  }
  // Each name breaks one rule: the ending is lower case, the version has three parts without
  // leading zeros, separators are hyphens, "Setup" belongs to the .exe form only, and no space is
  // allowed.
  for (const char* bad : {"HalvernSession-Setup-1.2.3.EXE", "HalvernSession-Setup-1.2.exe",
                          "HalvernSession-Setup-01.2.3.exe", "HalvernSession_Setup-1.2.3.exe",
                          "HalvernSession-Setup-1.2.3.pkg", "HalvernSession- 1.2.3.pkg"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(installer_name_check(bad));
  }
  EXPECT_EQ(installer_name_version("HalvernSession-Setup-10.0.1.exe"), (Version{10, 0, 1}));
}

TEST(InstallerFloorTest, Rules) {
  // Both floors are optional, and with neither of them any version passes.
  EXPECT_TRUE(installer_floor_check({1, 0, 0}, std::nullopt, std::nullopt));
  // With two floors the higher one decides and is named in the message: 1.0.0 is above 0.9.0 but
  // below 1.2.0. A version equal to the higher floor passes.
  EXPECT_EQ(installer_floor_check({1, 0, 0}, Version{1, 2, 0}, Version{0, 9, 0}).error(),
            "refused: Setup 1.0.0 is older than 1.2.0");
  EXPECT_TRUE(installer_floor_check({1, 2, 0}, Version{1, 2, 0}, Version{0, 9, 0}));
  EXPECT_EQ(installer_floor_check({0, 1, 0}, std::nullopt, Version{0, 9, 0}).error(),
            "refused: Setup 0.1.0 is older than 0.9.0");
}

TEST(ExpiryTest, Parse) {
  EXPECT_EQ(expiry_parse("1970-01-01T00:00:00Z"), 0);
  EXPECT_EQ(expiry_parse("2026-12-31T23:59:59Z"), kExpiry);
  // Days up to 31 are accepted in every month and carried over. February 2026 has 28 days, so the
  // 31st becomes 3 March. A second of 60 likewise becomes the next minute.
  EXPECT_EQ(expiry_parse("2026-02-31T00:00:00Z"), expiry_parse("2026-03-03T00:00:00Z"));
  EXPECT_EQ(expiry_parse("2026-01-01T00:00:60Z"), expiry_parse("2026-01-01T00:01:00Z"));
  // Carrying over has limits: month 13, day 32 and hour 24 are refused, as are times before 1970,
  // a lower-case "t", a missing "Z" and a letter among the digits.
  for (const char* bad : {"1969-12-31T23:59:59Z", "2026-13-01T00:00:00Z", "2026-01-01t00:00:00Z",
                          "2026-01-01T24:00:00Z", "2026-01-32T00:00:00Z", "2026-01-01T00:00:00", "2026-0a-01T00:00:00Z"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(expiry_parse(bad));
  }
}

}  // namespace
}  // namespace hv::update
