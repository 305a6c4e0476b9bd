// The translation panel's commands as the pages call them, on App's own
// translation state; none needs a session.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/env.h"
#include "base/file_io.h"
#include "desktop/bridge/tests/sync_room.h"
#include "desktop/translate/translate_app.h"
#include "desktop/translate/translate_view.h"

namespace hv::bridge {
namespace {

using nlohmann::json;

// GoogleTest builds a new instance for each test, so every test has its own BridgeFixture and App.
// Within one test the state carries over from call to call, and the tables below depend on that.
class TranslateCommands : public ::testing::Test {
 protected:
  TranslateCommands() { add_sync_commands(f_.dispatcher()); }
  std::string call(std::string_view name, std::string_view payload = "{}") {
    return answer_text(f_.invoke("main", name, payload));
  }
  translate::TranslateApp& tr() { return f_.app().translate_app(); }
  // "translate.json" as stored, or none.
  std::optional<std::string> stored() {
    auto text = read_file(app_data_dir() / "translate.json", 1 << 16);
    // Any failed read counts as no stored file, so a test must check the result before parsing it.
    if (!text) return std::nullopt;
    return std::move(*text);
  }

  hv::testing::BridgeFixture f_;
};

TEST_F(TranslateCommands, SetAnswersTheViewAfterThePatch) {
  const std::string fault = "error: invalid args `patch` for command `translate_set`: ";
  // The rows run in order on one state. An unknown mode is no error: "loud" leaves the "voice" of
  // the row before. A gain of 5 is limited to 2.0, and the empty patch still shows the "en" set
  // one row earlier. Reordering the rows changes what they should expect.
  const struct {
    const char* payload;
    const char* key;  // the setting the answer shows, when the call succeeds
    json want;
  } kCases[] = {
      {R"({"patch":{"mode":"voice"}})", "mode", "voice"},
      {R"({"patch":{"mode":"loud"}})", "mode", "voice"},
      {R"({"patch":{"voice_gain":5}})", "voice_gain", 2.0},
      {R"({"patch":{"to_lang":"en","share_speech":false}})", "to_lang", "en"},
      {R"({"patch":{}})", "to_lang", "en"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.payload);
    const std::string answer = call("translate_set", c.payload);
    // The answer must equal a view built after the call, so it already includes the patch. The
    // settings sit under "settings" in the answer but at the top level of the stored file.
    EXPECT_EQ(answer, translate::translate_view(tr()));
    EXPECT_EQ(json::parse(answer)["settings"][c.key], c.want);
    const auto file = stored();
    ASSERT_TRUE(file);
    EXPECT_EQ(json::parse(*file)[c.key], c.want);
  }
  // An empty patch changes nothing, which makes it a way to read the settings that the whole table
  // left behind.
  const json settings = json::parse(call("translate_set", R"({"patch":{}})"))["settings"];
  EXPECT_EQ(settings["mode"], "voice");
  EXPECT_EQ(settings["share_speech"], false);
  EXPECT_EQ(settings["asr"], "streaming") << "untouched fields keep their defaults";

  // Taken before the two refused calls, one with a patch of the wrong type and one with none, to
  // compare with the file afterwards.
  const auto before = stored();
  expect_answers(f_, {
      {"main", "translate_set", R"({"patch":5})",
       fault + "invalid type: integer `5`, expected struct TrPatch"},
      {"main", "translate_set", "{}", fault + "command translate_set missing required key patch"},
  });
  EXPECT_EQ(stored(), before) << "a refused patch writes nothing";
}

TEST_F(TranslateCommands, MuteKeepsEachPeerOnce) {
  expect_answers(f_, {
      {"main", "translate_mute", R"({"peer":9,"muted":true})", "null"},
      {"main", "translate_mute", R"({"peer":9,"muted":true})", "null"},
      {"main", "translate_mute", R"({"peer":4294967295,"muted":true})", "null"},
      {"main", "translate_mute", R"({"peer":-1,"muted":true})",
       "error: invalid args `peer` for command `translate_mute`: invalid value: integer `-1`, expected u32"},
      {"main", "translate_mute", R"({"peer":4,"muted":"yes"})",
       "error: invalid args `muted` for command `translate_mute`: invalid type: string \"yes\", expected a boolean"},
      {"main", "translate_mute", R"({"peer":4})",
       "error: invalid args `muted` for command `translate_mute`: command translate_mute missing required key muted"},
  });
  // Peer 9 was muted twice but is held once, and peer 4 is absent because both its calls were
  // refused. The command takes ids without a session, up to the largest u32.
  EXPECT_EQ(tr().muted.get(), (std::set<uint32_t>{9, 4294967295u}));
  EXPECT_EQ(call("translate_mute", R"({"peer":9,"muted":false})"), "null");
  EXPECT_EQ(json::parse(translate::translate_view(tr()))["muted"], json::array({4294967295u}));
}

TEST_F(TranslateCommands, LanguagePack) {
  // This build has no pack key; a download that already runs answers null first.
  expect_answers(f_, {
      {"main", "translate_pack_cancel", "{}", "null"},
      {"main", "translate_pack_download", "{}", std::string("error: ") + translate::kPacksNotSetUp},
  });
  // This flag stands in for a running download. App shares it with the test, and cancelling sets
  // it to true instead of removing it, so the test can see the request through its own pointer.
  auto running = std::make_shared<std::atomic<bool>>(false);
  tr().download.set(running);
  EXPECT_EQ(call("translate_pack_download"), "null");
  EXPECT_EQ(call("translate_pack_cancel"), "null");
  EXPECT_TRUE(running->load());
  tr().download.set(nullptr);

  const auto pack = local_data_dir() / "packs" / "translate-en-ru";
  std::filesystem::create_directories(pack / "models");
  ASSERT_TRUE(write_file_atomic(pack / "models" / "a.bin", "model"));
  const std::string answer = call("translate_pack_remove");
  // The pack is gone from the answer itself, not just from the disk, so the page needs no second
  // call to learn it.
  EXPECT_EQ(json::parse(answer)["pack"]["installed"], nullptr);
  EXPECT_EQ(answer, translate::translate_view(tr()));
  EXPECT_FALSE(std::filesystem::exists(pack));
  EXPECT_EQ(call("translate_pack_remove"), answer) << "nothing to remove";
}

}  // namespace
}  // namespace hv::bridge
