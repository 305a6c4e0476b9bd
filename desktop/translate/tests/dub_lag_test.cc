/*
 * Follows a translated line from its arrival to the dub: when it is spoken, how fast, and when it
 * is skipped or dropped. A line starts as a final caption of member 7, gets its local translation,
 * and then either waits for the server's version or goes to a voice job. That job runs when the
 * bed settles, and its SpeechReady frees the translator for the next line. The clock moves by
 * hand, so delays are exact. The last test calls the voice thread's function directly, with an
 * inbox in place of the translator.
 */
#include <gtest/gtest.h>

#include "desktop/translate/tests/translator_fixture.h"

namespace hv::translate {
namespace {

using namespace std::chrono_literals;
using trtest::FakePeer;
using trtest::TranslatorBed;

// Member 7 speaks English; the bed reads and hears Russian.
struct DubLag : trtest::MemberSevenTest {
  // A final caption of member 7 and its translation, `after` later.
  void line(uint32_t seq, const std::string& text, Clock::Duration after = 0s, std::string ru = "") {
    caption(seq, text, true);
    // The time between caption and translation counts towards the line's lag.
    bed->clock.advance(after);
    answer(last_mt_id(), {ru.empty() ? (seq == 1 ? "привет мир" : "доброе утро") : ru});
  }
  // The caption must already be stored, as the lookup's result is dereferenced at once.
  const CaptionEntry& entry(uint32_t seq) { return *find_caption(*bed->t, 7, seq); }
  std::vector<testing::FakeSpeechSynth::Call> spoken() { return bed->speech->calls(); }
};

TEST_F(DubLag, LineOfAMemberWithoutServerIsSpokenAtOnce) {
  line(1, "hello world");
  EXPECT_TRUE(entry(1).spoken);
  // The line is marked spoken when its job starts, and busy holds until the job's SpeechReady is
  // handled in settle.
  EXPECT_TRUE(bed->t->busy);
  EXPECT_EQ(bed->worker_names(), (std::vector<std::string>{"hv-tr-voice"}));
  bed->settle();
  EXPECT_EQ(spoken(), (std::vector<testing::FakeSpeechSynth::Call>{{"привет мир", "ru", 1.0f}}));
  EXPECT_TRUE(session::dub_has_clips(*bed->dub));
  EXPECT_FALSE(bed->t->busy);
  // Its line is shown, then shown again marked spoken.
  ASSERT_EQ(bed->output->lines.size(), 2u);
  EXPECT_FALSE(bed->output->lines[0].spoken);
  EXPECT_TRUE(bed->output->lines[1].spoken);
}

TEST_F(DubLag, ServerMembersLocalLineWaits800Ms) {
  bed->handle(peer.envelope(TrServer{true}));
  line(1, "hello world");
  // One millisecond short of the limit. Moving the clock triggers nothing by itself, so the sweep
  // is called by hand on both sides of 800 ms.
  bed->clock.advance(799ms);
  due_sweep(*bed->t);
  EXPECT_FALSE(entry(1).spoken);
  bed->clock.advance(1ms);
  due_sweep(*bed->t);
  EXPECT_TRUE(entry(1).spoken);
  bed->settle();
  EXPECT_EQ(spoken()[0].text, "привет мир");
}

TEST_F(DubLag, ServerTranslationArrivingFirstIsSpokenInstead) {
  bed->handle(peer.envelope(TrServer{true}));
  line(1, "hello world");
  bed->clock.advance(300ms);
  // Arrives inside the 800 ms wait; the line is then spoken at once, without the remaining 500 ms.
  bed->handle(peer.envelope(CaptionTr{1, "ru", "здравствуй мир", "halvern"}));
  EXPECT_TRUE(entry(1).spoken);
  bed->settle();
  EXPECT_EQ(spoken()[0].text, "здравствуй мир");
}

TEST_F(DubLag, LagSetsTheRateOrSkipsTheLine) {
  // Lag is the audio still queued plus the 400 ms the translation took: 52800 samples are 1.1 s,
  // together 1.5 s, still at normal rate. 172800 are 3.6 s, together 4 s, still spoken at 1.25.
  // Both limits belong to the milder case.
  const struct {
    const char* name;
    size_t queued;  // samples at 48 kHz
    std::optional<float> rate;  // none: skipped
  } kCases[] = {
      {"1.4 s late", 48000, 1.0f},
      {"exactly 1.5 s", 52800, 1.0f},
      {"1.6 s late", 57600, 1.25f},
      {"exactly 4 s", 172800, 1.25f},
      {"4.1 s late", 177600, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new bed for each case, so queued audio and caption 1 do not carry over.
    make(TranslatorBed::voice_config());
    session::dub_push(*bed->dub, 9, std::vector<float>(c.queued, 0.1f), 1.0f);
    line(1, "hello world", 400ms);
    bed->settle();
    if (c.rate) {
      ASSERT_EQ(spoken().size(), 1u);
      EXPECT_EQ(spoken()[0].rate, *c.rate);
    } else {
      EXPECT_TRUE(spoken().empty());
      EXPECT_TRUE(entry(1).skipped);
      // A skipped line is shown again, so the reader learns it will not be heard.
      EXPECT_TRUE(bed->output->lines.back().skipped);
      EXPECT_FALSE(bed->t->busy);
    }
  }
}

TEST_F(DubLag, LinesThatAreNeverSpoken) {
  auto subtitles = TranslatorBed::voice_config();
  subtitles.mode = TrMode::kSubtitles;
  const struct {
    const char* name;
    TrConfig config;
    std::string source, translation;
  } kCases[] = {
      {"numbers disagree", TranslatorBed::voice_config(), "meet at 5", "встретимся в 6"},
      {"subtitles only", subtitles, "hello world", "привет мир"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    make(c.config);
    line(1, c.source, 0s, c.translation);
    bed->settle();
    EXPECT_TRUE(spoken().empty());
    EXPECT_FALSE(entry(1).spoken);
    // Shown once and never again, since neither a spoken nor a skipped mark follows.
    ASSERT_EQ(bed->output->lines.size(), 1u);
  }
}

TEST_F(DubLag, TwoLinesAreSpokenInTurn) {
  line(1, "hello world");
  line(2, "good morning");
  // Only one voice job runs at a time; the second line waits for the first one's SpeechReady,
  // which settle delivers.
  EXPECT_EQ(bed->workers.size(), 1u);
  EXPECT_FALSE(entry(2).spoken);
  bed->settle();
  EXPECT_EQ(spoken().size(), 2u);
  EXPECT_EQ(spoken()[1].text, "доброе утро");
}

TEST_F(DubLag, StrainedDropsDueLinesAndItsSpeech) {
  line(1, "hello world");  // being synthesised
  bed->handle(Strained{true});
  bed->settle();  // its SpeechReady clears busy but plays nothing
  EXPECT_FALSE(bed->t->busy);
  EXPECT_FALSE(session::dub_has_clips(*bed->dub));
  line(2, "good morning");
  // Under strain the line is dropped without a mark: it was neither voiced nor judged too late.
  EXPECT_FALSE(entry(2).spoken);
  EXPECT_FALSE(entry(2).skipped);
  EXPECT_TRUE(bed->workers.empty());
}

TEST_F(DubLag, MemberMutedAfterQueuingIsNotPlayed) {
  line(1, "hello world");
  bed->handle(Mute{7, true});
  bed->settle();
  // The job had already started, so the phrase is still synthesised; the mute is applied when its
  // samples come back.
  EXPECT_EQ(spoken().size(), 1u);
  EXPECT_FALSE(session::dub_has_clips(*bed->dub));
}

TEST_F(DubLag, VoiceThreadThatCannotStartLetsTheNextLineThrough) {
  bed->refuse_workers = true;
  line(1, "hello world");
  EXPECT_TRUE(entry(1).spoken);
  // With no thread there will be no SpeechReady, so busy must be cleared here or the second line
  // would wait forever.
  EXPECT_FALSE(bed->t->busy);
  bed->refuse_workers = false;
  line(2, "good morning");
  bed->settle();
  EXPECT_EQ(spoken().size(), 1u);
  EXPECT_EQ(spoken()[0].text, "доброе утро");
}

TEST_F(DubLag, NoVoiceForTheLanguageDropsLinesUnmarked) {
  // The voice has English only, while the translated line is Russian.
  bed->t->voice = std::make_shared<testing::FakeSpeechSynth>(std::set<std::string>{"en"});
  line(1, "hello world");
  EXPECT_FALSE(entry(1).spoken);
  EXPECT_TRUE(bed->t->speak_queue.empty());
  // The missing voice also shows in the next status.
  status_refresh(*bed->t);
  EXPECT_FALSE(bed->output->statuses.back().voice);
}

TEST(VoiceThreadTest, SpeaksPhraseByPhraseAndStopsAtAFailure) {
  auto inbox = std::make_shared<TranslatorInbox>();
  auto sender = std::make_shared<TranslatorSender>(inbox);
  auto speech = std::make_shared<testing::FakeSpeechSynth>();
  auto take = [&] {
    // The deadline lies in the past, so this takes what is already there and does not wait.
    std::vector<SpeechReady> out;
    while (auto m = inbox->receive_until(Clock::TimePoint{})) out.push_back(std::get<SpeechReady>(*m));
    return out;
  };

  // Text without a speakable phrase still yields one closing result, with empty samples rather
  // than none, which would mean failure.
  tr_voice_thread({sender, "?! ...", "ru", speech, 7, 1.0f});
  auto results = take();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].text, "?! ...");
  EXPECT_EQ(results[0].samples, std::vector<float>{});
  EXPECT_FALSE(results[0].more);
  EXPECT_TRUE(speech->calls().empty());

  const std::string line = "One two three. Four five six. Seven eight nine.";
  // Makes the second phrase fail, after the first has been delivered.
  speech->fail_call(2, "speech stream format");
  tr_voice_thread({sender, line, "en", speech, 7, 1.25f});
  results = take();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].text, "One two three.");
  ASSERT_TRUE(results[0].samples);
  // Three words at 4800 samples each are 14400, and the rate of 1.25 shortens them to 11520.
  EXPECT_EQ(results[0].samples->size(), 3u * 4800 * 4 / 5);
  EXPECT_TRUE(results[0].more);
  // The failure carries the whole line, not the phrase that broke.
  EXPECT_EQ(results[1].text, line);
  EXPECT_FALSE(results[1].samples);
  EXPECT_FALSE(results[1].more);
  EXPECT_EQ(speech->calls().size(), 2u);  // the third phrase is never synthesised

  inbox->close();  // a translator that ended: the thread still finishes its line
  tr_voice_thread({sender, line, "en", speech, 7, 1.0f});
  // Two calls from before plus all three phrases of this line.
  EXPECT_EQ(speech->calls().size(), 5u);
}

}  // namespace
}  // namespace hv::translate
