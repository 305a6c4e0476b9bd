#include "desktop/shell/apply_settings.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/file_io.h"
#include "desktop/audio/audio_globals.h"
#include "desktop/shell/tests/shell_fixture.h"
#include "desktop/video/veil.h"

namespace hv::shell {
namespace {

JsonValue doc(std::string_view text) {
  auto v = json_read(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : JsonValue{};
}

Settings saved(const testing::DataFolder& folder) {
  auto text = read_file(folder.data() / kSettingsFile, 1 << 20);
  EXPECT_TRUE(text.ok());
  auto s = settings_from_json(text.value_or(""));
  EXPECT_TRUE(s.ok());
  return s.value_or(Settings{});
}

class ApplySettingsTest : public ::testing::Test {
 protected:
  testing::DataFolder folder_;
  testing::TestApp t_ = testing::make_test_app();
  App& app() { return *t_.app; }
};

TEST_F(ApplySettingsTest, TakesEachKeyByItsRule) {
  const struct {
    const char* name;
    std::string change;
    void (*want)(Settings&);
  } kCases[] = {
      {"empty object", "{}", [](Settings&) {}},
      {"not an object", "[1]", [](Settings&) {}},
      {"proxy trimmed", R"({"proxy":"  http://10.0.0.1:3128 \t"})", [](Settings& s) { s.proxy = "http://10.0.0.1:3128"; }},
      {"duck 15", R"({"talk_duck_db":15})", [](Settings& s) { s.talk_duck_db = 12; }},
      {"duck 16", R"({"talk_duck_db":16})", [](Settings& s) { s.talk_duck_db = 18; }},
      {"duck 100", R"({"talk_duck_db":100})", [](Settings& s) { s.talk_duck_db = 18; }},
      {"duck 3", R"({"talk_duck_db":3})", [](Settings& s) { s.talk_duck_db = 0; }},
      {"duck 9", R"({"talk_duck_db":9})", [](Settings& s) { s.talk_duck_db = 6; }},
      {"duck 6.0 ignored", R"({"talk_duck_db":6.0})", [](Settings&) {}},
      {"duck -6 ignored", R"({"talk_duck_db":-6})", [](Settings&) {}},
      {"volume 3", R"({"daw_volume":3})", [](Settings& s) { s.daw_volume = 2.0f; }},
      {"volume -1", R"({"daw_volume":-1})", [](Settings& s) { s.daw_volume = 0.0f; }},
      {"volume 0.5", R"({"daw_volume":0.5})", [](Settings& s) { s.daw_volume = 0.5f; }},
      {"mic of 201 characters", R"({"mic":")" + std::string(200, 'x') + "é\"}",
       [](Settings& s) { s.mic = std::string(200, 'x'); }},
      {"quality word", R"({"quality":"sharp"})", [](Settings& s) { s.quality = Quality::kSharp; }},
      {"unknown quality ignored", R"({"quality":"ultra","aec":false})", [](Settings& s) { s.aec = false; }},
      {"ptt key", R"({"ptt_key":"f14"})", [](Settings& s) { s.ptt_key = "f14"; }},
      {"unknown ptt key ignored", R"({"ptt_key":"a"})", [](Settings&) {}},
      {"wrong types ignored", R"({"aec":"no","ptt":1,"veil":"x","mic":3})", [](Settings&) {}},
      {"cid and text size ignored", R"({"cid":"new","text_size":150})", [](Settings&) {}},
      {"flags", R"({"share_frame":false,"ctl_marker":true,"join_sound":false,"chat_alerts":false,"diag_upload":false,"fast_path":false,"low_delay":true,"hide_cameras":true,"single_keys":false,"hw_encoder":false,"daw_audio":false,"ptt":true,"window_glass":false})",
       [](Settings& s) {
         s.share_frame = false;
         s.ctl_marker = true;
         s.join_sound = false;
         s.chat_alerts = false;
         s.diag_upload = false;
         s.fast_path = false;
         s.low_delay = true;
         s.hide_cameras = true;
         s.single_keys = false;
         s.hw_encoder = false;
         s.daw_audio = false;
         s.ptt = true;
         s.window_glass = false;
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string& change = c.change;
    Settings before = settings_default();
    before.cid = "keep-this-client-id-1234";
    app().settings.set(before);
    ASSERT_TRUE(apply_settings(app(), doc(change)).ok());
    Settings want = before;
    c.want(want);
    EXPECT_EQ(app().settings.get(), want);
    EXPECT_EQ(saved(folder_), want);  // every change is saved, an empty one too
  }
  EXPECT_FALSE(std::filesystem::exists(folder_.data() / "settings.json.tmp"));
  EXPECT_EQ(app().talk_duck_db->load(), 6u);  // the live copy follows: the last one taken was 9 -> 6
}

TEST_F(ApplySettingsTest, ABadProxyChangesNothing) {
  Settings before = settings_default();
  before.proxy = "http://old:1";
  app().settings.set(before);
  settings_file_io(app());
  const std::string kCases[] = {
      "HTTP://host:8080",                        // the scheme in capitals
      "http://user:secret@host:8080",            // credentials never stored
      "http://" + std::string(193, 'h'),         // 200 bytes
      "http://host:80 80",                       // a blank inside
      "http:/",                                  // shorter than 7 bytes
      "socks5://host:1080",
  };
  for (const std::string& proxy : kCases) {
    SCOPED_TRACE(proxy);
    auto r = apply_settings(app(), doc(nlohmann::json{{"aec", false}, {"proxy", proxy}, {"ptt", true}}.dump()));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kProxyRefused);
    EXPECT_EQ(std::string(kProxyRefused).size(), 37u);
    EXPECT_EQ(app().settings.get(), before);
    EXPECT_EQ(saved(folder_), before);
  }
  // 199 bytes is the longest taken; blanks alone clear the proxy.
  const std::string longest = "http://" + std::string(192, 'h');
  ASSERT_TRUE(apply_settings(app(), doc(nlohmann::json{{"proxy", longest}}.dump())).ok());
  EXPECT_EQ(app().settings.get().proxy, longest);
  ASSERT_TRUE(apply_settings(app(), doc(R"({"proxy":"   "})")).ok());
  EXPECT_EQ(app().settings.get().proxy, "");
}

TEST_F(ApplySettingsTest, NamesAreCutByCharacters) {
  std::string name;
  for (int i = 0; i < 201; ++i) name += "ü";
  ASSERT_TRUE(apply_settings(app(), doc(nlohmann::json{{"camera", name}, {"output", name}}.dump())).ok());
  EXPECT_EQ(app().settings.get().camera, name.substr(0, 400));
  EXPECT_EQ(app().settings.get().output, name.substr(0, 400));
}

TEST_F(ApplySettingsTest, VeilListAndSwitch) {
  app().veil_rules.set({"untouched"});
  std::vector<std::string> many;
  for (int i = 0; i < 500; ++i) many.push_back("app" + std::to_string(i));
  nlohmann::json change = {{"veil", many}};
  change["veil"].insert(change["veil"].begin(), {"Slack", 7, "slack", "a/b", "  zoom  "});
  ASSERT_TRUE(apply_settings(app(), doc(change.dump())).ok());
  const std::vector<std::string> veil = app().settings.get().veil;
  ASSERT_EQ(veil.size(), 200u);
  EXPECT_EQ(veil[0], "Slack");  // the ASCII-case duplicate after it is dropped, the slash name too
  EXPECT_EQ(veil[1], "zoom");
  EXPECT_EQ(veil[2], "app0");
  EXPECT_EQ(app().veil_rules.get(), veil);

  ASSERT_TRUE(apply_settings(app(), doc(R"({"veil_on":false})")).ok());
  EXPECT_TRUE(app().veil_rules.get().empty());
  EXPECT_EQ(app().settings.get().veil, veil);  // the list is kept
  ASSERT_TRUE(apply_settings(app(), doc(R"({"veil_on":true})")).ok());
  EXPECT_EQ(app().veil_rules.get(), veil);
  app().veil_rules.set({"untouched"});
  ASSERT_TRUE(apply_settings(app(), doc(R"({"veil_on":true,"veil":[]})")).ok());  // a change of the list only
  EXPECT_TRUE(app().veil_rules.get().empty());
  app().veil_rules.set({"untouched"});
  ASSERT_TRUE(apply_settings(app(), doc(R"({"veil_on":true,"veil":[]})")).ok());  // nothing changed: no call
  EXPECT_EQ(app().veil_rules.get(), std::vector<std::string>{"untouched"});
}

TEST_F(ApplySettingsTest, SettingsPageHasNoClientIdAndTheLayoutsDefault) {
  Settings s = settings_default();
  s.cid = "secret-ish-client-id-xyz";
  app().settings.set(s);
  t_.keys->set_english(true);
  nlohmann::ordered_json page = cmd_settings_get(app());
  EXPECT_FALSE(page.contains("cid"));
  EXPECT_EQ(page.size(), 27u);
  EXPECT_EQ(page["ptt_default"], "right_alt");
  EXPECT_EQ(page["veil_defaults"], nlohmann::ordered_json(video::veil_default_apps()));
  t_.keys->set_english(false);
  EXPECT_EQ(cmd_settings_get(app())["ptt_default"], "right_ctrl");
  ASSERT_TRUE(apply_settings(app(), doc(R"({"cid":"x"})")).ok());
  EXPECT_FALSE(cmd_settings_get(app()).contains("cid"));
  EXPECT_EQ(saved(folder_).cid, "secret-ish-client-id-xyz");
}

}  // namespace
}  // namespace hv::shell
