// Live translation end to end: members join one room of the relay double as
// the pages join it, each program translating (translating_room.h).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "base/mutex.h"
#include "base/str_cat.h"
#include "desktop/session/voice.h"
#include "desktop/commands/tests/translating_room.h"
#include "desktop/translate/rules/mic_decimator.h"
#include "desktop/translate/rules/speech_phrases.h"
#include "desktop/translate/rules/speech_segments.h"
#include "platform/speech/espeak_synth.h"
#include "testing/notifier.h"

namespace hv::commands {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A translator in the engine's own terms, on the engine the start gave it:
// it asks for the classic recogniser, sends the open microphone decimated to
// 16 kHz as "audio" lines of five frames, cuts the engine's voice reports
// into utterances and asks for the first one's recognition, once. It records
// what comes back through the engine's reader and the supervisor.
class RecordingTranslator {
 public:
  struct Seen {
    bool engine = false;               // the start gave it an engine
    std::optional<std::string> down;   // why the engine could not start
    bool loaded = false;
    uint64_t sent = 0;                 // 16 kHz samples in "audio" lines
    std::vector<translate::EngineVad> vads;
    std::vector<uint64_t> sent_at_vad;  // `sent` when each report came
    std::optional<translate::SpeechSegment> asked;
    std::vector<translate::EngineAsr> asrs;
    std::vector<std::string> errors;
  };

  translate::TranslatorSpawnFn spawn() {
    return [this](translate::TranslatorStart start) -> Result<translate::TranslatorHandle, std::string> {
      auto inbox = std::make_shared<translate::TranslatorInbox>();
      update([&](Seen& s) { s.engine = start.engine != nullptr; });
      std::thread thread([this, inbox, engine = start.engine] { run(*inbox, engine.get()); });
      return translate::TranslatorHandle(inbox, std::move(thread));
    };
  }
  Seen seen() {
    MutexLock lock(mu_);
    return seen_;
  }
  bool wait(const std::function<bool(const Seen&)>& pred, std::chrono::seconds bound) {
    return changed_.wait([&] { return pred(seen()); }, bound);
  }

 private:
  static constexpr size_t kAudioLineLen = 5 * 320;

  void run(translate::TranslatorInbox& inbox, translate::TranslateEngine* engine) {
    translate::MicDecimator decimator;
    std::vector<int16_t> pcm;
    translate::SegmenterState segments;
    bool asked_load = false, asked = false;
    while (auto msg = inbox.receive_until(std::chrono::steady_clock::time_point::max())) {
      if (std::holds_alternative<translate::Shutdown>(*msg)) return;
      if (auto* down = std::get_if<translate::EngineDown>(&*msg)) {
        update([&](Seen& s) { s.down = down->reason; });
      }
      auto* frame = std::get_if<translate::MicFrame>(&*msg);
      if (frame && frame->mic_open && engine) {
        if (!asked_load) {
          engine->use_streaming(false);
          engine->ensure_loaded(true, std::nullopt);
          asked_load = true;
        }
        translate::mic_decimator(decimator, frame->samples, pcm);
        if (pcm.size() >= kAudioLineLen) {
          engine->audio(pcm);
          update([&](Seen& s) { s.sent += pcm.size(); });
          pcm.clear();
        }
      }
      auto* out = std::get_if<translate::EngineOutput>(&*msg);
      if (!out) continue;
      if (std::holds_alternative<translate::EngineLoaded>(out->event)) update([](Seen& s) { s.loaded = true; });
      if (auto* e = std::get_if<translate::EngineError>(&out->event))
        update([&](Seen& s) { s.errors.push_back(e->code + ": " + e->message); });
      if (auto* asr = std::get_if<translate::EngineAsr>(&out->event)) update([&](Seen& s) { s.asrs.push_back(*asr); });
      if (auto* vad = std::get_if<translate::EngineVad>(&out->event)) {
        std::optional<translate::SpeechSegment> ask;
        for (const translate::SpeechSegment& s : translate::vad_segments_update(segments, vad->end, vad->p))
          if (!asked && !ask && s.kind == translate::SegmentKind::kFinal) ask = s;
        if (ask) {
          engine->asr(1, ask->from, ask->to);
          asked = true;
        }
        update([&](Seen& s) {
          s.vads.push_back(*vad);
          s.sent_at_vad.push_back(s.sent);
          if (ask) s.asked = ask;
        });
      }
    }
  }
  void update(const std::function<void(Seen&)>& change) {
    {
      MutexLock lock(mu_);
      change(seen_);
    }
    changed_.notify();
  }

  Mutex mu_;
  Seen seen_ GUARDED_BY(mu_);
  hv::testing::Notifier changed_;
};

// A 10 ms block louder than this holds speech.
constexpr double kLoudBlock = 0.01;

// The loudness of 48 kHz samples every 10 ms.
std::vector<double> loudness(const std::vector<float>& x) {
  std::vector<double> out;
  for (size_t at = 0; at + 480 <= x.size(); at += 480) {
    double sum = 0;
    for (size_t i = at; i < at + 480; ++i) sum += double(x[i]) * x[i];
    out.push_back(std::sqrt(sum / 480));
  }
  return out;
}

// How closely `heard` (loudness) follows `want` (from its first loud block)
// at the best start in [first, last]: the correlation coefficient and that
// start; 0 when nothing fits or either is flat.
std::pair<double, size_t> loudness_match(const std::vector<double>& heard, const std::vector<double>& want, long first,
                                         long last) {
  size_t on = 0;
  while (on < want.size() && want[on] <= kLoudBlock) ++on;
  const std::vector<double> w(want.begin() + long(on), want.end());
  const size_t n = w.size();
  std::pair<double, size_t> best{0, 0};
  for (long from = std::max(first, 0L); from <= last && n > 0 && size_t(from) + n <= heard.size(); ++from) {
    double sh = 0, sw = 0, shh = 0, sww = 0, shw = 0;
    for (size_t i = 0; i < n; ++i) {
      const double a = heard[size_t(from) + i], b = w[i];
      sh += a, sw += b, shh += a * a, sww += b * b, shw += a * b;
    }
    const double cov = shw - sh * sw / n, vh = shh - sh * sh / n, vw = sww - sw * sw / n;
    if (vh > 0 && vw > 0 && cov / std::sqrt(vh * vw) > best.first) best = {cov / std::sqrt(vh * vw), size_t(from) + n};
  }
  return best;
}

// Quiet this long before a loud block starts a dubbed line: A's speech comes
// round every 4.3 s and B dubs each round, about a second of it.
constexpr size_t kQuietBeforeLine = 100;  // 10 ms blocks

// How closely the loudness of `heard` follows the phrases of `said`, played
// one after the other: the first where a dubbed line starts (give or take
// 50 ms), each next one within a second of the one before (its synthesis may
// come late); the weakest phrase's correlation coefficient, for the line
// that matches best. A stalled output thread cuts one dub short; B dubs each
// round of A's speech, so a later round can still show the line well spoken.
// The output path may stretch the speech by a fraction of a percent to keep
// its queue level, which a correlation of the waveforms would not survive.
// `why`, when given, gets the loud stretches of `heard` in 10 ms blocks, and
// for each line start each phrase's coefficient and end.
double dub_correlation(const std::vector<float>& heard, const std::vector<std::vector<float>>& said,
                       std::string* why = nullptr) {
  const std::vector<double> h = loudness(heard);
  if (why) {
    *why = "loud blocks:";
    for (size_t i = 0; i < h.size(); ++i) {
      if (h[i] <= kLoudBlock) continue;
      const size_t from = i;
      while (i < h.size() && h[i] > kLoudBlock) ++i;
      *why += " " + std::to_string(from) + "-" + std::to_string(i);
    }
    *why += " of " + std::to_string(h.size()) + "; phrases:";
  }
  double best = 0;
  size_t quiet = kQuietBeforeLine;  // the recording starts quiet
  for (size_t at = 0; at < h.size(); ++at) {
    if (h[at] <= kLoudBlock) {
      ++quiet;
      continue;
    }
    if (std::exchange(quiet, 0) < kQuietBeforeLine) continue;
    if (why) *why += str_cat({" from ", std::to_string(at), ":"});
    double weakest = 1;
    long first = long(at) - 5, last = long(at) + 5;
    for (const std::vector<float>& phrase : said) {
      const auto [r, end] = loudness_match(h, loudness(phrase), first, last);
      if (why) *why += str_cat({" ", std::to_string(r), " to ", std::to_string(end), ","});
      weakest = std::min(weakest, r);
      first = long(end) - 5;
      last = long(end) + 100;
    }
    best = std::max(best, weakest);
  }
  return best;
}

// 0.7 s of a speech-like sound at 48 kHz: a 200 Hz tone whose loudness
// rises and falls every 100 ms or so.
std::vector<float> speech_like() {
  std::vector<float> x(48000 * 7 / 10);
  for (size_t i = 0; i < x.size(); ++i) {
    const double t = double(i) / 48000;
    x[i] = float((0.05 + 0.3 * std::fabs(std::sin(30 * t))) * std::sin(2 * M_PI * 200 * t));
  }
  return x;
}

// `x` with 170 ms of it from 250 ms on lost to silence, as a stalled output thread leaves it.
std::vector<float> with_hole(std::vector<float> x) {
  std::fill(x.begin() + 48000 / 4, x.begin() + 48000 * 42 / 100, 0.0f);
  return x;
}

TEST(DubCorrelation, FindsTheLineInAnyRoundOfItsDubs) {
  const std::vector<float> phrase = speech_like();
  const std::vector<float> broken = with_hole(phrase);
  const std::vector<float> quiet(48000 * 35 / 10);
  const auto join = [](std::initializer_list<const std::vector<float>*> parts) {
    std::vector<float> out;
    for (const std::vector<float>* p : parts) out.insert(out.end(), p->begin(), p->end());
    return out;
  };
  const std::vector<float> late(phrase.begin() + 48000 / 10, phrase.end());  // heard from 100 ms in
  const struct {
    const char* name;
    std::vector<float> heard;
    bool matches;
  } kCases[] = {
      {"one clean round", join({&quiet, &phrase, &quiet}), true},
      {"a broken round, then a clean one", join({&quiet, &broken, &quiet, &phrase, &quiet}), true},
      {"only broken rounds", join({&quiet, &broken, &quiet, &broken, &quiet}), false},
      {"a round cut at its start", join({&quiet, &late, &quiet}), false},
      {"silence", quiet, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string why;
    const double r = dub_correlation(c.heard, {phrase}, &why);
    EXPECT_EQ(r > 0.7, c.matches) << r << " " << why;
  }
}

class TranslateRoom : public TranslatingRoom {
 protected:
  void SetUp() override {
    HV_REQUIRE_TOOLS("espeak-ng", "bwrap");
    const std::string error = make_speech();
    ASSERT_EQ(error, "");
  }
  // A sandbox that cannot be made fails under CI and skips elsewhere.
  void no_sandbox(const std::string& why) {
    if (hv::testing::under_ci()) {
      FAIL() << "no sandbox: " << why;
    } else {
      GTEST_SKIP() << "no sandbox here: " << why;
    }
  }
};

TEST_F(TranslateRoom, TheMicrophoneReachesTheEngineAndItsAnswersTheTranslator) {
  RecordingTranslator recorder;  // outlives the member, whose translator it runs
  auto a = translating("member-a-0000000000000000", true);
  install_pack(*a);
  a->app().translate_app().spawn_translator = recorder.spawn();
  ASSERT_EQ(a->join(), "null");
  ASSERT_TRUE(a->wait_peers(1));
  ASSERT_EQ(a->call("set_muted", {{"muted", false}}), "null");

  // The first open microphone frames ask for the recogniser; the speech plays once it is loaded.
  ASSERT_TRUE(recorder.wait([](const auto& s) { return s.loaded || s.down || !s.errors.empty(); }, 60s));
  if (auto s = recorder.seen(); s.down) return no_sandbox(*s.down);
  ASSERT_TRUE(recorder.seen().engine);
  ASSERT_TRUE(recorder.seen().errors.empty()) << recorder.seen().errors[0];
  player_->play();

  ASSERT_TRUE(recorder.wait([](const auto& s) { return !s.asrs.empty() || !s.errors.empty(); }, 60s));
  const RecordingTranslator::Seen seen = recorder.seen();
  ASSERT_TRUE(seen.errors.empty()) << seen.errors[0];
  ASSERT_EQ(seen.asrs.size(), 1u);
  EXPECT_EQ(seen.asrs[0].id, 1u);
  EXPECT_NE(seen.asrs[0].text.find("hello world"), std::string::npos) << seen.asrs[0].text;

  // The reports count the 16 kHz samples sent, frame by frame, and heard the speech.
  bool speech = false, quiet = false;
  for (size_t i = 0; i < seen.vads.size(); ++i) {
    const translate::EngineVad& v = seen.vads[i];
    EXPECT_EQ(v.end % translate::kVadFrameLen, 0u);
    EXPECT_LE(v.end, seen.sent_at_vad[i]);
    for (float p : v.p) (p > 0.5f ? speech : quiet) = true;
  }
  EXPECT_TRUE(speech && quiet);
  // The utterance asked for is the spoken line at 16 kHz with a little silence
  // around it (not a third of it, as 48 kHz read as 16 would give).
  ASSERT_TRUE(seen.asked);
  const double spoken_s = double(wav_.samples.size()) / wav_.sample_rate;
  const double asked_s = double(seen.asked->to - seen.asked->from) / 16000;
  EXPECT_GT(asked_s, 0.75 * spoken_s) << asked_s << " s asked of " << spoken_s << " s spoken";
  EXPECT_LT(asked_s, spoken_s + 1.2) << asked_s << " s asked of " << spoken_s << " s spoken";
  EXPECT_LE(seen.asked->to, seen.sent);
}

// A speaks English; B reads Russian in voice mode with A's own voice at
// volume 0, so that B's output holds only the dubbed speech.
struct DubCase {
  const char* asr;    // the recogniser both members choose
  const char* words;  // what the test recogniser makes of A's speech
  bool server = false;  // A has the service translate its lines
};

constexpr const char* kServerText = "привет мир, это проверка";

bool from(const json& line, uint32_t peer) { return line.value("peer", 0u) == peer; }

// Holds the service's answers until the test opens it.
struct Gate {
  std::atomic<bool> open{false};
  hv::testing::Notifier changed;
};

TEST_F(TranslateRoom, TheOtherMemberReadsAndHearsTheTranslatedLine) {
  const DubCase kCases[] = {
      {.asr = "classic", .words = "hello world"},
      {.asr = "streaming", .words = "one two"},
      {.asr = "classic", .words = "hello world", .server = true},
  };
  for (const DubCase& c : kCases) {
    SCOPED_TRACE(std::string(c.asr) + (c.server ? " on the server" : ""));
    new_player();
    auto a = translating("member-a-0000000000000000", true);
    auto b = translating("member-b-0000000000000000", false);
    install_pack(*b);
    ASSERT_NE(a->call("translate_set", {{"patch", {{"my_lang", "en"}, {"asr", c.asr}, {"quality", c.server ? "server" : "device"}}}}).rfind("error", 0), 0u);
    ASSERT_NE(b->call("translate_set", {{"patch", {{"mode", "voice"}, {"to_lang", "ru"}, {"my_lang", "ru"}, {"asr", c.asr}}}}).rfind("error", 0), 0u);
    ASSERT_EQ(a->join(), "null");
    ASSERT_TRUE(a->wait_peers(1));
    ASSERT_EQ(b->join(), "null");
    ASSERT_TRUE(a->wait_peers(2));
    ASSERT_TRUE(b->wait_peers(2));
    // Each translator reports its engine once the launch is done.
    for (JoinMember* m : {&*a, &*b}) {
      const auto launched = [](const json& s) {
        return s.value("engine", "") == "ready" || s.value("engine", "") == "sandbox_error";
      };
      ASSERT_TRUE(m->wait_event("tr_status", launched, 0, 60s));
      for (const json& s : m->events("tr_status"))
        if (s.value("engine", "") == "sandbox_error") return no_sandbox("the engine did not start");
    }
    uint32_t a_peer = 0;
    const json b_state = b->states().back();
    for (const json& p : b_state["peers"])
      if (!p.value("me", false)) a_peer = p.value("peer", 0u);
    ASSERT_NE(a_peer, 0u);

    // The service answers once B shows its own translation, which then waits for the service's.
    auto gate = std::make_shared<Gate>();
    if (c.server) {
      a->fixture().service().on("POST", "/session/api/translate", [gate](const hv::testing::HttpExchange&) {
        (void)gate->changed.wait([&] { return gate->open.load(); }, 30s);
        return hv::testing::ScriptedReply{200, json{{"out", {{"ru", kServerText}}}}.dump()};
      });
    }
    ASSERT_EQ(b->call("set_volume", {{"peer", a_peer}, {"volume", 0}}), "null");
    ASSERT_EQ(a->call("set_muted", {{"muted", false}}), "null");
    player_->play();
    const bool any_line = b->wait_event("tr_line", [&](const json& l) { return from(l, a_peer); }, 0, 90s);
    gate->open.store(true);
    gate->changed.notify();

    // B's line of A's speech, final and spoken; its numbers agree with A's.
    const auto wanted = [&](const json& l) {
      return from(l, a_peer) && l.value("fin", false) && l.value("spoken", false);
    };
    const bool shown = any_line && b->wait_event("tr_line", wanted, 0, 60s);
    if (!shown) {
      for (const json& l : b->events("tr_line")) ADD_FAILURE() << "B showed " << l.dump();
      for (const json& s : b->events("tr_status")) ADD_FAILURE() << "B's status " << s.dump();
      for (const json& s : a->events("tr_status")) ADD_FAILURE() << "A's status " << s.dump();
      FAIL() << "no line of A's";
    }
    const std::vector<json> lines = b->events("tr_line");
    const json line = *std::find_if(lines.begin(), lines.end(), wanted);
    EXPECT_NE(line.value("orig", "").find(c.words), std::string::npos) << line.dump();
    EXPECT_EQ(line.value("orig_lang", ""), "en");
    EXPECT_EQ(line.value("lang", ""), "ru");
    EXPECT_EQ(line.value("via", ""), c.server ? "halvern" : "device");
    EXPECT_FALSE(line.value("text", "").empty());
    EXPECT_FALSE(line.value("check", true)) << line.dump();
    if (c.server) {
      EXPECT_EQ(line.value("text", ""), kServerText);
    }
    // The line's earlier showings: B's own translation, not final while the server's was awaited.
    std::vector<json> before;
    for (const json& l : lines) {
      if (l == line) break;
      if (from(l, a_peer) && l["seq"] == line["seq"]) before.push_back(l);
    }
    if (c.server) {
      ASSERT_FALSE(before.empty());
      EXPECT_FALSE(before.front().value("fin", true)) << before.front().dump();
      EXPECT_EQ(before.front().value("via", ""), "device") << before.front().dump();
    }
    // Shown final first, then again as spoken.
    ASSERT_FALSE(before.empty());
    json unspoken = line;
    unspoken["spoken"] = false;
    EXPECT_EQ(before.back(), unspoken);
    const std::vector<json> statuses = b->events("tr_status");
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back()["capable_peers"], json::array({a_peer})) << statuses.back().dump();

    // B's output holds the line's phrases one after the other as B's
    // synthesizer says them (at the normal rate, or faster when the line came late).
    const std::vector<std::string> phrases = translate::speech_phrases(line.value("text", ""));
    ASSERT_FALSE(phrases.empty());
    auto speech = platform::espeak_speech_synth();
    std::vector<std::vector<std::vector<float>>> said;  // by rate, by phrase
    for (float rate : {1.0f, 1.25f}) {
      auto& at_rate = said.emplace_back();
      for (const std::string& phrase : phrases) {
        auto s = speech->tts_speak(phrase, "ru", rate);
        ASSERT_TRUE(s) << s.error();
        at_rate.push_back(std::move(*s));
      }
    }
    // Dubbed speech matches at 0.9 and more on a quiet machine, a misaligned
    // phrase at about 0.3; late output callbacks on a loaded one break the
    // speech up and bring a true match to about 0.78.
    double best = 0;
    ASSERT_TRUE(b->eventually([&] {
      const std::vector<float> heard = b->heard(SIZE_MAX);
      for (const auto& s : said) best = std::max(best, dub_correlation(heard, s));
      return best > 0.7;
    }, 30s)) << "best correlation " << best << "\n" << [&] {
      std::string out, why;
      for (size_t i = 0; i < said.size(); ++i) {
        (void)dub_correlation(b->heard(SIZE_MAX), said[i], &why);
        out += str_cat({"at rate ", std::to_string(i), ": ", why, "\n"});
      }
      return out;
    }();
  }
}

}  // namespace
}  // namespace hv::commands
