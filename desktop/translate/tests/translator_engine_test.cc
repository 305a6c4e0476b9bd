// Two members' translators, each on its own sandboxed engine with the test
// models: A's microphone hears espeak-ng saying a line; B, reading Russian in
// voice mode, shows A's recognised words through the copy model and dubs them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "desktop/translate/src/engine_link.h"
#include "desktop/translate/rules/engine_spawn_spec.h"
#include "desktop/translate/tests/translator_fixture.h"
#include "platform/speech/espeak_synth.h"
#include "testing/desktop/child_process.h"
#include "testing/temp_dir.h"

namespace hv::translate {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using trtest::TranslatorBed;

std::vector<EngineFile> pack_files(const fs::path& pack) {
  std::ifstream f(pack / "files.json");
  std::vector<EngineFile> files;
  for (const auto& e : nlohmann::json::parse(f))
    files.push_back({e["path"].get<std::string>(), e["sha256"].get<std::string>()});
  return files;
}

struct Member {
  Member(const fs::path& pack, const fs::path& data, TrConfig config) {
    auto events = std::make_shared<TranslatorInbox>();
    auto link = translate_engine_launch(HV_VT_PROGRAM, pack, data, events);
    if (!link) {
      error = link.error().second;
      return;
    }
    bed.emplace(std::move(config), std::make_shared<LocalEngine>(std::move(*link), pack_files(pack)), events);
    // Engine events may be handed over by pump's own wait or by settle's drain:
    // the bed shows both here, so that a "loaded" settle took is not missed.
    bed->on_handle = [this](const TranslatorMsg& m) { note(m); };
  }
  Member(const Member&) = delete;  // the bed's observer holds `this`
  Member& operator=(const Member&) = delete;
  // Handles what arrived within `wait` and whatever else is queued, and runs the held workers.
  void pump(Clock::Duration wait) {
    auto deadline = SystemClock::instance().now() + wait;
    while (auto m = bed->inbox->receive_until(deadline)) {
      bed->handle(std::move(*m));
      deadline = Clock::TimePoint{};  // the rest only if already there
    }
    bed->settle();
  }
  void note(const TranslatorMsg& m) {
    const auto* e = std::get_if<EngineOutput>(&m);
    if (!e) return;
    loaded = loaded || std::holds_alternative<EngineLoaded>(e->event);
    if (const auto* err = std::get_if<EngineError>(&e->event)) errors += err->code + ": " + err->message + "; ";
    if (std::holds_alternative<EngineEnd>(e->event)) errors += "engine output ended; ";
  }
  std::string error;
  bool loaded = false;  // the engine has answered a "load"
  std::string errors;   // what the engine reported, for a failure's message
  std::optional<TranslatorBed> bed;
};

TrConfig config(const char* reads, const char* speaks, bool classic) {
  TrConfig c = TranslatorBed::voice_config();
  c.to_lang = reads;
  c.my_lang = speaks;
  c.classic_asr = classic;
  return c;
}

// `server`: A's final captions are translated by the server as well.
void run(bool classic, const std::string& words, bool server = false) {
  testing::TempDir dir;
  const fs::path pack = dir.path() / kEnginePackName;
  fs::copy(fs::path(HV_VT_MODELS_DIR) / "pack", pack, fs::copy_options::recursive);
  auto a_config = config("en", "en", classic);
  a_config.server = server;
  Member a(pack, dir.path() / "a", a_config);
  Member b(pack, dir.path() / "b", config("ru", "ru", classic));
  if (!a.bed || !b.bed) {
    if (testing::under_ci()) FAIL() << a.error << b.error;
    GTEST_SKIP() << "no sandbox here: " << a.error << b.error;
  }
  auto speech = platform::espeak_speech_synth();
  if (!speech->tts_voice_available("en")) {
    if (testing::under_ci()) FAIL() << "no espeak-ng English voice";
    GTEST_SKIP() << "no espeak-ng English voice";
  }
  std::deque<std::pair<Member*, AppData>> pending;
  a.bed->output->on_send = [&](Bytes e) { pending.push_back({&b, AppData{1, std::move(e)}}); };
  b.bed->output->on_send = [&](Bytes e) { pending.push_back({&a, AppData{2, std::move(e)}}); };
  auto deliver = [&] {
    while (!pending.empty()) {
      auto [to, msg] = std::move(pending.front());
      pending.pop_front();
      to->bed->handle(std::move(msg));
    }
  };
  a.bed->handle(Joined{1, 1});
  b.bed->handle(Joined{2, 1});
  a.bed->handle(Roster{{1, 2}});
  b.bed->handle(Roster{{1, 2}});
  deliver();
  ASSERT_EQ(a.bed->t->peers[2].wants, (std::vector<std::string>{"ru"}));
  const std::string server_text = "привет мир, это проверка";
  if (server) {
    a.bed->server_answer = service::Translations{{"ru", server_text}};
    a.bed->hold_workers = true;  // until B has shown its own translation
    a.bed->handle(ServerState{"", true});
    deliver();
    ASSERT_EQ(b.bed->t->peers[1].server, true);
  }

  // Silence first, until A's engine has loaded what the first frames asked for.
  const auto loading = SystemClock::instance().now() + 60s;
  while (!a.loaded && SystemClock::instance().now() < loading) {
    a.bed->handle(MicFrame{{}, true});
    a.pump(20ms);
  }
  ASSERT_TRUE(a.loaded) << a.errors;

  auto said = speech->tts_speak("hello world, this is a test of the translator", "en", 1.0f);
  ASSERT_TRUE(said) << said.error();
  std::vector<float> mic = std::move(*said);
  mic.resize(mic.size() + 48000 * 2, 0.0f);  // then two seconds of silence
  for (size_t at = 0; at + 960 <= mic.size(); at += 960) {
    MicFrame f;
    std::copy_n(mic.begin() + at, 960, f.samples.begin());
    f.mic_open = true;
    a.bed->handle(f);
    a.pump(0ms);
    deliver();
  }
  // Whatever the engines still owe: A's recognition, B's translation and dubbing.
  const auto deadline = SystemClock::instance().now() + 60s;
  auto final_line = [&]() -> const TrLine* {
    for (const TrLine& l : b.bed->output->lines)
      if (l.fin && l.spoken && (!server || l.via == "halvern")) return &l;
    return nullptr;
  };
  while (!final_line() && SystemClock::instance().now() < deadline) {
    if (server && !b.bed->output->lines.empty()) a.bed->hold_workers = false;
    a.pump(20ms);
    deliver();
    b.pump(20ms);
    deliver();
  }
  const TrLine* line = final_line();
  if (!line) {
    for (const TrLine& l : b.bed->output->lines) ADD_FAILURE() << "B showed " << tr_line_json(l);
    FAIL() << "no final spoken line";
  }
  EXPECT_EQ(line->peer, 1u);
  EXPECT_NE(line->orig.find(words), std::string::npos) << line->orig;
  EXPECT_EQ(line->orig_lang, "en");
  EXPECT_EQ(line->lang, "ru");
  EXPECT_EQ(line->via, server ? "halvern" : "device");
  EXPECT_FALSE(line->text.empty());
  if (server) {
    // B's own translation came first and waited, not final, for the server's.
    const TrLine& first = b.bed->output->lines.front();
    EXPECT_EQ(first.via, "device");
    EXPECT_FALSE(first.fin);
    EXPECT_EQ(line->text, server_text);
    EXPECT_EQ(a.bed->server_requests.size(), 1u);
  }
  EXPECT_FALSE(line->check);  // the copy model keeps the numbers of the streaming recogniser's words
  EXPECT_EQ(b.bed->output->statuses.back().capable_peers, (std::vector<uint32_t>{1}));
  EXPECT_EQ(a.bed->t->status.asr, classic ? "classic" : "streaming");
  // B's dub queue holds the line's speech, phrase by phrase.
  EXPECT_FALSE(b.bed->speech->calls().empty());
  EXPECT_TRUE(session::dub_has_clips(*b.bed->dub));
}

TEST(TranslatorEngineTest, ClassicRecogniserLineReachesTheOtherMember) { run(true, "hello world"); }
TEST(TranslatorEngineTest, StreamingRecogniserLineReachesTheOtherMember) { run(false, "one two"); }
TEST(TranslatorEngineTest, ServerTranslationReplacesTheLocalOne) { run(true, "hello world", true); }

}  // namespace
}  // namespace hv::translate
