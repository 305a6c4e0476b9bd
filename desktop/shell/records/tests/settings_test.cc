/*
 * Pins the settings file to an exact text and checks the reader against it. The tests cover the
 * default file byte for byte, a partial document laid over the defaults, a table of documents that
 * must be refused, and the serialized object with its quality words. Since the layout is compared
 * literally, a new field, a changed default or another default veil name means updating the
 * expected text and the counts together.
 */
#include "desktop/shell/records/settings.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "desktop/video/veil.h"

namespace hv::shell {
namespace {

// The file form of the defaults, written out from the layout.
constexpr const char* kDefaultFile = R"({
  "mic": "",
  "output": "",
  "aec": true,
  "ptt": false,
  "hw_encoder": true,
  "quality": "auto",
  "proxy": "",
  "cid": "",
  "low_delay": false,
  "daw_audio": true,
  "daw_volume": 1.0,
  "talk_duck_db": 0,
  "camera": "",
  "hide_cameras": false,
  "window_glass": true,
  "ptt_key": "",
  "single_keys": true,
  "veil_on": true,
  "veil": [
    "com.tinyspeck.slackmacgap",
    "slack",
    "com.hnc.Discord",
    "discord",
    "ru.keepcoder.Telegram",
    "org.telegram.desktop",
    "telegram",
    "net.whatsapp.WhatsApp",
    "whatsapp",
    "whatsapp.root",
    "org.whispersystems.signal-desktop",
    "signal",
    "com.microsoft.teams2",
    "ms-teams",
    "com.apple.MobileSMS",
    "com.facebook.archon",
    "messenger",
    "com.1password.1password",
    "1password",
    "com.bitwarden.desktop",
    "bitwarden",
    "org.keepassxc.keepassxc",
    "keepassxc",
    "com.apple.Passwords",
    "com.dashlane.dashlanephonefinal",
    "dashlane",
    "com.apple.notificationcenterui",
    "telegram-desktop",
    "signal-desktop",
    "teams-for-linux",
    "skypeforlinux",
    "element-desktop",
    "caprine",
    "whatsapp-for-linux",
    "pidgin",
    "enpass",
    "seahorse",
    "kwalletmanager5",
    "proton-pass"
  ],
  "share_frame": true,
  "text_size": 100,
  "ctl_marker": false,
  "join_sound": true,
  "chat_alerts": true,
  "diag_upload": true,
  "fast_path": true
})";

TEST(SettingsTest, DefaultFileIsByteExact) {
  const std::string text = settings_file_text(settings_default());
  EXPECT_EQ(text, kDefaultFile);
  EXPECT_EQ(text.size(), 1408u);
  // There is no line end after the closing brace, hence the + 1. The 68 lines are 25 one-line
  // members, 41 for the veil list (39 names and its two brackets) and the two outer braces.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n') + 1, 68);
  // Reading the text back shows that the printed form loses nothing, the float included.
  auto back = settings_from_json(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, settings_default());
  EXPECT_EQ(settings_default().veil.size(), 39u);
}

TEST(SettingsTest, ReadsWhatIsThereAndDefaultsTheRest) {
  // White space around the object is allowed, and an empty object gives exactly the defaults.
  EXPECT_EQ(*settings_from_json(" {} \n"), settings_default());
  // The unknown "old_option" appears twice and holds a repeated key and a null inside. None of
  // that may fail the read, as the strict rules on repeats and types apply to known keys only. The
  // text size is the largest value 32 bits can hold.
  auto s = settings_from_json(
      R"({"talk_duck_db":7,"old_option":{"a":1,"a":[null]},"old_option":2,"veil":[],"daw_volume":0.7,)"
      R"("quality":"smooth","text_size":4294967295,"mic":"Ünïcode mic","cid":"c"})");
  ASSERT_TRUE(s.ok()) << s.error();
  Settings want = settings_default();
  want.talk_duck_db = 7;  // taken as it is: start-up snaps it later
  // An explicit empty list has to win over the default names.
  want.veil = {};
  want.daw_volume = 0.7f;
  want.quality = Quality::kSmooth;
  want.text_size = 4294967295u;
  want.mic = "Ünïcode mic";
  want.cid = "c";
  EXPECT_EQ(*s, want);
  const std::string file = settings_file_text(*s);
  EXPECT_NE(file.find("\"veil\": [],\n"), std::string::npos);
  EXPECT_NE(file.find("\"daw_volume\": 0.7,\n"), std::string::npos);
  EXPECT_NE(file.find("\"mic\": \"Ünïcode mic\""), std::string::npos);
  EXPECT_NE(file.find("\"cid\": \"c\""), std::string::npos);
  EXPECT_EQ(*settings_from_json(file), *s);
  // The same field in its two forms: the file shows the shortest decimal of the float, while the
  // object holds the widened double with its longer digits.
  EXPECT_EQ(settings_serialize(*s)["daw_volume"].dump(), "0.699999988079071");
}

TEST(SettingsTest, RefusesTheWholeFile) {
  // These 128 arrays sit inside an object in the last case, which makes 129 levels, one past the
  // limit.
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  // Each case breaks one rule in an otherwise small document. Some would pass a looser reader: 1e2
  // equals 100 but is not written as an integer, and 1 is not accepted as a boolean.
  const struct {
    const char* name;
    std::string text;
  } kCases[] = {
      {"null mic", R"({"mic":null})"},
      {"fraction", R"({"text_size":120.5})"},
      {"exponent", R"({"text_size":1e2})"},
      {"negative", R"({"talk_duck_db":-6})"},
      {"too large", R"({"text_size":4294967296})"},
      {"unknown quality", R"({"quality":"ultra"})"},
      {"number for a flag", R"({"aec":1})"},
      {"string in veil", R"({"veil":["a",2]})"},
      {"duplicate key", R"({"ptt":true,"ptt":false})"},
      {"byte-order mark", "\xEF\xBB\xBF{}"},
      {"trailing text", R"({} x)"},
      {"two documents", R"({}{})"},
      {"not an object", R"([])"},
      {"empty", ""},
      {"depth 129", R"({"old":)" + deep + "}"},
  };
  for (const auto& c : kCases) {
    // EXPECT does not stop the loop, so the trace tells which case a failure belongs to.
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(settings_from_json(c.text).ok());
  }
  // 128 levels in all are fine.
  EXPECT_TRUE(settings_from_json(R"({"old":)" + std::string(127, '[') + std::string(127, ']') + "}").ok());
}

TEST(SettingsTest, SerializedObjectAndQualityWords) {
  Settings s = settings_default();
  s.cid = "abc";
  const nlohmann::ordered_json o = settings_serialize(s);
  ASSERT_EQ(o.size(), 26u);
  // The first and last keys, together with the count of 26, catch a member that is missing or
  // added at either end.
  EXPECT_EQ(o.begin().key(), "mic");
  EXPECT_EQ(std::prev(o.end()).key(), "fast_path");
  EXPECT_EQ(o["cid"], "abc");
  EXPECT_EQ(o["veil"].size(), 39u);
  for (auto q : {Quality::kSaver, Quality::kAuto, Quality::kMax, Quality::kSharp, Quality::kSmooth})
    EXPECT_EQ(quality_deserialize(quality_serialize(q)), q);
  // Matching is case-sensitive, and an empty word is not taken as the default.
  EXPECT_EQ(quality_deserialize("Auto"), std::nullopt);
  EXPECT_EQ(quality_deserialize(""), std::nullopt);
  // JSON has no infinity, so the writer falls back to null. The reader refuses null for this key,
  // so such a file would not load again.
  s.daw_volume = std::numeric_limits<float>::infinity();
  EXPECT_NE(settings_file_text(s).find("\"daw_volume\": null,"), std::string::npos);
}

}  // namespace
}  // namespace hv::shell
