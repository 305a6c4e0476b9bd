/*
 * Checks the JSON view of the translation state and the commands that change it. Settings live in
 * a cache, app.settings, backed by a file, so the tests empty the cache to see what was really
 * stored. No translator thread runs here: run_translator records one whose inbox belongs to the
 * test, and the messages found there are what the commands posted. The pack commands work against
 * a local service, with the download on a thread of the app.
 */
#include "desktop/translate/translate_view.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "desktop/translate/pack_store.h"
#include "desktop/translate/tests/translate_fixture.h"

namespace hv::translate {
namespace {

using nlohmann::json;

constexpr const char* kTranslateViewSid = "AbCdEfGhIjKlMnOpQrStUv";

class TranslateViewTest : public ::testing::Test {
 protected:
  // The settings test writes its file straight into this folder, and an ofstream does not create
  // missing folders.
  TranslateViewTest() { std::filesystem::create_directories(host.data_dir()); }
  json view() { return json::parse(translate_view(app)); }
  // The session id is set after the recording because the service request made for a session
  // override carries it in its path.
  void run_translator() {
    trtest::set_running(app, trtest::session_token(), inbox);
    app.running.with([](std::optional<RunningTranslator>& r) { r->session_id = kTranslateViewSid; });
  }
  // The deadline is the present moment, so this takes what is already queued and does not wait for
  // messages another thread has yet to post.
  std::vector<TranslatorMsg> drain() {
    std::vector<TranslatorMsg> out;
    while (auto m = inbox->receive_until(std::chrono::steady_clock::now())) out.push_back(std::move(*m));
    return out;
  }

  trtest::PackService pack_service;
  trtest::LiveHost host{pack_service.client};
  TranslateApp app{host};
  std::shared_ptr<TranslatorInbox> inbox = std::make_shared<TranslatorInbox>();
};

TEST_F(TranslateViewTest, FreshViewKeysInOrder) {
  // Compared as text, since parsing would hide the key order and the difference between 1.0 and 1.
  EXPECT_EQ(translate_view(app),
            R"({"engine":false,"muted":[],"pack":{"configured":false,"downloading":false,"installed":null,)"
            R"("progress_mb":0},"running":false,"session_server":null,"settings":{"asr":"streaming","mode":"off",)"
            R"("my_lang":"en","quality":"","share_speech":true,"to_lang":"ru","voice_gain":1.0},)"
            R"("voices":{"en":false,"ru":false}})");
}

TEST_F(TranslateViewTest, StoredValuesShownAsStored) {
  // Written before the first view, while the cache is still empty, so the file is what gets read.
  std::ofstream(translate_settings_path(host)) << R"({"to_lang":"de","asr":"fast","voice_gain":0.5})";
  const json s = view()["settings"];
  // A stored language is shown as it stands, although the set command refuses "de". An unknown
  // recogniser such as "fast" is shown as streaming.
  EXPECT_EQ(s["to_lang"], "de");
  EXPECT_EQ(s["asr"], "streaming");
  EXPECT_EQ(s["voice_gain"], 0.5);
}

TEST_F(TranslateViewTest, SetKeepsOnlyAcceptedValues) {
  // A gain outside the range is clamped, 5.0 to 2.0 and -1.0 to 0.0. The other values that are not
  // accepted leave the default in place, so "Voice" with a capital still gives "off".
  const struct {
    const char* name;
    TrPatch patch;
    const char* key;
    json want;
  } cases[] = {
      {"mode spelled otherwise", {.mode = "Voice"}, "mode", "off"},
      {"mode", {.mode = "voice"}, "mode", "voice"},
      {"gain above", {.voice_gain = 5.0f}, "voice_gain", 2.0},
      {"gain below", {.voice_gain = -1.0f}, "voice_gain", 0.0},
      {"language", {.to_lang = "de"}, "to_lang", "ru"},
      {"recogniser", {.asr = "classic"}, "asr", "classic"},
      {"quality", {.quality = "best"}, "quality", ""},
      {"share", {.share_speech = false}, "share_speech", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both have to go: with only the cache emptied, the previous case's file would be read back
    // and the case would not begin from the defaults.
    app.settings.set(std::nullopt);
    std::filesystem::remove(translate_settings_path(host));
    EXPECT_EQ(json::parse(cmd_translate_set(app, c.patch))["settings"][c.key], c.want);
    // Stored, and read back by a fresh cache.
    app.settings.set(std::nullopt);
    EXPECT_EQ(view()["settings"][c.key], c.want);
  }
}

TEST_F(TranslateViewTest, SessionServerOnlyWhileTranslating) {
  // The outer optional says whether the patch touches the field, and the inner one holds the new
  // value. An empty inner optional, used further down, clears the override, while an absent outer
  // one leaves it alone.
  TrPatch on{.session_server = std::optional<bool>(true)};
  // The override belongs to the running translator, so without one it is dropped and the service
  // is not asked.
  EXPECT_EQ(json::parse(cmd_translate_set(app, on))["session_server"], nullptr);
  EXPECT_EQ(pack_service.service.requests().size(), 0u);

  // The retune is queued before the service is asked, so it comes first; the answer follows from the
  // consent thread, which may already have posted it by the time the command returns.
  const auto next = [&] { return inbox->receive_until(std::chrono::steady_clock::now() + hv::testing::kWaitBound); };
  run_translator();
  EXPECT_EQ(json::parse(cmd_translate_set(app, on))["session_server"], true);
  auto retune = next();
  ASSERT_TRUE(retune && std::holds_alternative<Retune>(*retune));
  EXPECT_TRUE(std::get<Retune>(*retune).config.server);
  auto answer = next();
  ASSERT_TRUE(answer && std::holds_alternative<ServerState>(*answer));
  // Counted after the answer has arrived, so the consent thread's request is sure to have been
  // made.
  EXPECT_EQ(pack_service.service.request_count(std::string("/session/api/sessions/") + kTranslateViewSid + "/translate"), 1u);

  // The same again only retunes; a null clears the override.
  cmd_translate_set(app, on);
  // Drained without waiting. A late ServerState would still be noticed, because it would come out
  // below where a Retune must be first.
  auto again = drain();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Retune>(again[0]));
  TrPatch cleared{.session_server = std::optional<bool>()};
  EXPECT_EQ(json::parse(cmd_translate_set(app, cleared))["session_server"], nullptr);
  auto cleared_retune = next();
  ASSERT_TRUE(cleared_retune && std::holds_alternative<Retune>(*cleared_retune));
  auto cleared_answer = next();
  ASSERT_TRUE(cleared_answer && std::holds_alternative<ServerState>(*cleared_answer));
  EXPECT_TRUE(app.running.with([](auto& r) { return !r->server_override; }));
}

TEST_F(TranslateViewTest, MuteKeepsOneEntryAndTellsTheTranslator) {
  // No translator is running yet, so this changes the set but posts nothing.
  cmd_translate_mute(app, 7, true);
  run_translator();
  cmd_translate_mute(app, 7, true);
  cmd_translate_mute(app, 4, true);
  EXPECT_EQ(view()["muted"], json::array({4, 7}));
  cmd_translate_mute(app, 7, false);
  EXPECT_EQ(view()["muted"], json::array({4}));
  // Three messages for the three calls made while running: the repeated mute of 7 is posted
  // although the set already held it, then the mute of 4 and the unmute of 7.
  EXPECT_EQ(drain().size(), 3u);
}

TEST_F(TranslateViewTest, PackCommands) {
  // No key in this build: refused, the slot stays free.
  host.pack_key_line = "";
  // The refusal comes before the download slot is taken; a slot left filled would block later
  // downloads.
  EXPECT_EQ(cmd_translate_pack_download(app).error(), kPacksNotSetUp);
  EXPECT_FALSE(view()["pack"]["downloading"]);

  // A download already running: nothing starts.
  host.pack_key_line = pack_service.key.public_line();
  // A filled slot means that a download is under way, and the flag inside it is how that download
  // is told to stop.
  auto running = std::make_shared<std::atomic<bool>>(false);
  app.download.set(running);
  EXPECT_TRUE(cmd_translate_pack_download(app));
  EXPECT_EQ(app.live_threads(), 0u);
  EXPECT_TRUE(view()["pack"]["downloading"]);
  // Cancelling only raises the flag. The slot stays filled until the download ends, and as no real
  // one runs here the test empties it by hand.
  cmd_translate_pack_cancel(app);
  EXPECT_TRUE(running->load());
  app.download.set(nullptr);

  // A download, then the pack removed: the floor stays.
  pack_service.publish(3, {{"vad/silero_vad.onnx", "model"}, {"asr/nemotron-streaming/tokens.txt", "t"}});
  // The thread counts itself out before it calls on_thread_end, so the wait
  // may return while the call still runs: the hook keeps the notifier alive.
  auto done = std::make_shared<hv::testing::Notifier>();
  app.on_thread_end = [done] { done->notify(); };
  ASSERT_TRUE(cmd_translate_pack_download(app));
  ASSERT_TRUE(done->wait([&] { return app.live_threads() == 0; }));
  // Only the last event is compared, so progress events sent earlier do not matter.
  EXPECT_EQ(host.headless.events().back(), (platform::EmittedEvent{"tr_pack", R"({"done":true})"}));
  const json installed = json::parse(cmd_translate_get(app))["pack"]["installed"];
  // Six bytes of content show as 0 MB, and the tokens file alone does not make the streaming
  // recogniser count as present.
  EXPECT_EQ(installed, (json{{"mb", 0}, {"streaming", false}, {"version", 3}}));
  const json removed = json::parse(cmd_translate_pack_remove(app));
  EXPECT_EQ(removed["pack"]["installed"], nullptr);
  EXPECT_FALSE(std::filesystem::exists(packs_dir(app)));
  // The floor outlives the packs folder: version 3 is still remembered after the pack itself is
  // gone.
  EXPECT_EQ(pack_floor_get(app), 3u);
  EXPECT_EQ(json::parse(cmd_translate_get(app))["pack"]["installed"], nullptr);  // not looked for again
}

}  // namespace
}  // namespace hv::translate
