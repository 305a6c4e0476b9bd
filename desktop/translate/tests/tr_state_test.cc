/*
 * Checks how the translator's settings become its configuration, how they are stored, and how its
 * events reach the windows. Settings go from typed words through the JSON file and a per-app cache
 * to `translator_config`, which replaces unknown words and limits the gain. Lines, status and pack
 * progress go the other way, as JSON text with a fixed key order, emitted to the shell. The host's
 * folders are temporary, and its shell stays null until `start_shell` runs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/file_io.h"
#include "desktop/translate/tests/tr_test_host.h"
#include "desktop/translate/translate_app.h"
#include "platform/webview/headless_shell.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace hv::translate {
namespace {

// A host with folders in a temporary tree and, once `shell` is built, a headless shell.
class TestHost final : public trtest::TrTestHost {
 public:
  // A failed ASSERT returns from this function but not from the calling test, which would then go
  // on with `app` still null.
  void start_shell() {
    auto built = headless.build(platform::AppContext{}, {});
    ASSERT_TRUE(built) << built.error();
    app = *built;
  }

  platform::HeadlessShell headless;
};

TEST(TranslatorConfigTest, TakesStoredWordsAsTheTranslatorKnowsThem) {
  // Words are matched exactly, case included. "loud" gives mode off, "de" and "RU" fall back to ru
  // and en, "Server" and "Classic" count as not chosen, and the gain of 7 is cut to 2.
  TrSettings hand_edited{"loud", "de", "Server", false, "RU", 7.0f, "Classic"};
  TrSettings chosen{"voice", "en", "server", true, "ru", 0.25f, "classic"};
  TrSettings quiet = chosen;
  quiet.voice_gain = -1.0f;
  quiet.mode = "subtitles";
  TrSettings unset_gain;
  // NaN fails ordinary range comparisons, so it needs a case of its own. The result is silence, 0,
  // and not the default gain of 1.
  unset_gain.voice_gain = std::numeric_limits<float>::quiet_NaN();
  const struct {
    const char* name;
    TrSettings settings;
    // When set, this decides about the server in either direction, whatever the quality setting
    // says.
    std::optional<bool> server_override;
    TrConfig want;
  } kCases[] = {
      {"defaults", {}, std::nullopt, {"ru", "en", 1.0f, false, true, false, TrMode::kOff}},
      {"words outside the lists", hand_edited, std::nullopt, {"ru", "en", 2.0f, false, false, false, TrMode::kOff}},
      {"chosen words", chosen, std::nullopt, {"en", "ru", 0.25f, true, true, true, TrMode::kVoice}},
      {"override off beats quality", chosen, false, {"en", "ru", 0.25f, false, true, true, TrMode::kVoice}},
      {"override on beats quality", {}, true, {"ru", "en", 1.0f, true, true, false, TrMode::kOff}},
      {"gain below range", quiet, std::nullopt, {"en", "ru", 0.0f, true, true, true, TrMode::kSubtitles}},
      {"gain not a number", unset_gain, std::nullopt, {"ru", "en", 0.0f, false, true, false, TrMode::kOff}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(translator_config(c.settings, c.server_override), c.want);
  }
}

TEST(TrSettingsFileTest, WritesFieldsInOrderAndReadsBack) {
  TrSettings s{"voice", "en", "server", false, "ru", 0.1f, "classic"};
  std::string text = tr_settings_write(s);
  EXPECT_EQ(text.substr(0, 20), "{\n  \"mode\": \"voice\",");
  std::vector<size_t> at;
  for (const char* key : {"\"mode\"", "\"to_lang\"", "\"quality\"", "\"share_speech\"", "\"my_lang\"",
                          "\"voice_gain\"", "\"asr\""})
    at.push_back(text.find(key));
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << text;
  // The first key follows the opening brace, a line feed and two spaces, hence position 4.
  EXPECT_EQ(at.front(), 4u);
  auto back = tr_settings_read(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);  // the gain comes back as the same 32-bit value

  // JSON has no number for infinity, so the stored settings need not equal the originals. What
  // must survive the round trip is the configuration derived from them.
  TrSettings infinite;
  infinite.voice_gain = std::numeric_limits<float>::infinity();
  auto clamped = tr_settings_read(tr_settings_write(infinite));
  ASSERT_TRUE(clamped) << clamped.error();
  EXPECT_EQ(translator_config(*clamped, std::nullopt), translator_config(infinite, std::nullopt));
}

TEST(TrSettingsCacheTest, ReadsTheFileOnceAndStoresThrough) {
  TestHost host;
  TranslateApp app(host);
  EXPECT_EQ(translate_settings_path(host), host.dir.path() / "data" / "translate.json");
  std::filesystem::create_directories(host.data_dir());
  ASSERT_TRUE(write_file_atomic(translate_settings_path(host), R"({"mode": "subtitles", "voice_gain": "x"})"));
  EXPECT_EQ(translate_settings_load(app), tr_settings_default()) << "one bad value drops the whole file";

  // Later changes by other means are not seen; the cache stays.
  ASSERT_TRUE(write_file_atomic(translate_settings_path(host), R"({"mode": "voice"})"));
  // "off" is the default mode cached by the failed read above. Neither "subtitles" from the first
  // file nor "voice" from the second shows through.
  EXPECT_EQ(translate_settings_load(app).mode, "off");

  TrSettings chosen{"voice", "en", "device", true, "ru", 1.5f, "streaming"};
  ASSERT_TRUE(translate_settings_store(app, chosen));
  EXPECT_EQ(translate_settings_load(app), chosen);
  // A second app starts with an empty cache, so finding the chosen settings here proves that the
  // store reached the file and did not just update memory.
  TranslateApp restarted(host);
  EXPECT_EQ(translate_settings_load(restarted), chosen);

  // A file that cannot be written leaves the cache as it was.
  std::filesystem::remove_all(host.data_dir());
  // A plain file in the folder's place makes any write below that path fail. The store has to
  // report this and change the cache only after a successful write, or memory and disk would
  // disagree.
  ASSERT_TRUE(write_file_atomic(host.data_dir(), "a file where the folder was"));
  EXPECT_FALSE(translate_settings_store(app, tr_settings_default()));
  EXPECT_EQ(translate_settings_load(app), chosen);
}

// The payloads are compared as text because parsing them would hide a change in key order.
TEST(TrEventsTest, PayloadsKeepTheirKeyOrder) {
  TrLine line{7, 3, "hello", "en", "привет", "ru", true, "engine", false, true, false};
  EXPECT_EQ(tr_line_json(line),
            R"({"peer":7,"seq":3,"orig":"hello","orig_lang":"en","text":"привет","lang":"ru","fin":true,)"
            R"("via":"engine","check":false,"spoken":true,"skipped":false})");
  TrStatus status{"running", true, false, true, {4, 9}, {}, "", "streaming", true};
  EXPECT_EQ(tr_status_json(status),
            R"({"engine":"running","voice":true,"strained":false,"server_on":true,"server_peers":[4,9],)"
            R"("capable_peers":[],"note":"","asr":"streaming","asr_fallback":true})");

  // Sizes are given in whole megabytes of 1,000,000 bytes, rounded down: 1,999,999 bytes show as 1
  // and 999,999 as 0.
  const struct {
    TrPackProgress progress;
    const char* want;
  } kPack[] = {
      {TrPackFetching{1'999'999, 120'000'000}, R"({"mb":1,"total_mb":120})"},
      {TrPackFetching{0, 999'999}, R"({"mb":0,"total_mb":0})"},
      {TrPackDone{}, R"({"done":true})"},
      {TrPackFailed{"bad hash"}, R"({"error":"bad hash"})"},
  };
  for (const auto& c : kPack) EXPECT_EQ(tr_pack_progress_json(c.progress), c.want);
}

// Events sent before the shell exists are dropped, not queued, so the list holds just the three
// sent after `start_shell`, in the order they were emitted.
TEST(TrEventsTest, EmitsToEveryWindowOnceTheShellIsUp) {
  TestHost host;
  TranslateApp app(host);
  tr_status_emit(app, TrStatus{});
  tr_pack_progress_emit(nullptr, TrPackDone{});  // dropped: no shell yet
  host.start_shell();
  tr_line_emit(app, TrLine{.peer = 2});
  tr_status_emit(app, TrStatus{.engine = "off"});
  tr_pack_progress_emit(host.shell(), TrPackFailed{"cancelled"});
  auto events = host.headless.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].event, "tr_line");
  EXPECT_EQ(nlohmann::json::parse(events[0].payload_json)["peer"], 2);
  EXPECT_EQ(events[1].event, "tr_status");
  EXPECT_EQ(nlohmann::json::parse(events[1].payload_json)["engine"], "off");
  EXPECT_EQ(events[2], (platform::EmittedEvent{"tr_pack", R"({"error":"cancelled"})"}));
}

}  // namespace
}  // namespace hv::translate
