/*
 * Feeds captions from room member 7 into a translator built by the fixture and checks what it
 * keeps, what it asks of the engine and what it shows. A caption goes in through `caption`, an
 * accepted one may become an "mt" command on the engine double, and `answer` plays the engine's
 * reply for a request id. The resulting lines collect in `bed->output`. Later tests cover the
 * messages around this path: server translations, wanted languages, key changes, roster changes
 * and the glossary retry.
 */
#include <gtest/gtest.h>

#include "desktop/translate/src/translator_parts.h"
#include "desktop/translate/tests/translator_fixture.h"

namespace hv::translate {
namespace {

using namespace std::chrono_literals;
using trtest::FakePeer;
using trtest::TranslatorBed;

using RoomCaptions = trtest::MemberSevenTest;

// A dropped caption leaves no trace at all: no engine command and no stored entry. That sets it
// apart from a caption already in the reading language, which is stored but not translated.
TEST_F(RoomCaptions, CaptionsThatAreDropped) {
  auto off = TranslatorBed::voice_config();
  off.mode = TrMode::kOff;
  const struct {
    const char* name;
    TrConfig config;
    bool muted;
    const char* lang;
  } kCases[] = {
      {"German", TranslatorBed::voice_config(), false, "de"},
      {"muted member", TranslatorBed::voice_config(), true, "en"},
      {"translation off", off, false, "en"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    make(c.config);
    if (c.muted) bed->handle(Mute{7, true});
    caption(1, "hello there", true, c.lang);
    EXPECT_TRUE(bed->engine->commands.empty());
    EXPECT_FALSE(find_caption(*bed->t, 7, 1));
  }
}

TEST_F(RoomCaptions, CaptionInTheReadingLanguageIsKeptButNotTranslated) {
  caption(1, "привет всем", true, "ru");
  EXPECT_TRUE(find_caption(*bed->t, 7, 1));
  EXPECT_TRUE(bed->engine->commands.empty());
  EXPECT_TRUE(bed->output->lines.empty());
}

// The expected command reads: request id, language pair, source text, number of hypotheses.
// English to Russian asks for 6 and Russian to English for 1. `make` starts over with a new
// translator, so the second half expects a model load and request id 1 again.
TEST_F(RoomCaptions, AsksForTheLanguagesPairAndHypotheses) {
  caption(1, "hello there", true, "en");
  EXPECT_EQ(bed->engine->take(), (std::vector<std::string>{"load en-ru", "mt 1 en-ru hello there 6"}));
  auto english = TranslatorBed::voice_config();
  english.to_lang = "en";
  make(english);
  caption(1, "привет всем", true, "ru");
  EXPECT_EQ(bed->engine->take(), (std::vector<std::string>{"load ru-en", "mt 1 ru-en привет всем 1"}));
}

// `order` counts accepted messages, not captions: seq 5 as a partial and then as a final makes two
// entries. The repeated partial adds nothing, and once the final is in, a later partial for the
// same seq cannot reopen it.
TEST_F(RoomCaptions, RepeatsAndStaleSeqsAreIgnored) {
  bed->t->strained = true;  // partial texts are then never translated: only what is kept counts
  caption(5, "hello", false);
  caption(5, "hello", false);
  EXPECT_EQ(bed->t->peers[7].order.size(), 1u);
  caption(5, "hello", true);
  EXPECT_EQ(bed->t->peers[7].order.size(), 2u);
  caption(5, "hello again", false);
  EXPECT_EQ(bed->t->peers[7].order.size(), 2u);
  EXPECT_TRUE(find_caption(*bed->t, 7, 5)->fin);

  // Seq 200 moves the window of accepted seqs forward. A caption may lag the newest by at most 64,
  // so 200 - 64 = 136 is still taken and 135 is not.
  caption(200, "far ahead", false);
  caption(135, "too old", false);
  EXPECT_FALSE(find_caption(*bed->t, 7, 135));
  caption(136, "just in time", false);
  EXPECT_TRUE(find_caption(*bed->t, 7, 136));
}

// The 51st accepted message pushes out the oldest. Every seq here is new and sent once, so
// messages and captions match one to one, and seq 1 is the one that goes.
TEST_F(RoomCaptions, KeepsTheLastFiftyAcceptedMessages) {
  bed->t->strained = true;
  for (uint32_t seq = 1; seq <= 51; ++seq) caption(seq, "text " + std::to_string(seq), false);
  EXPECT_FALSE(find_caption(*bed->t, 7, 1));
  EXPECT_TRUE(find_caption(*bed->t, 7, 2));
  EXPECT_EQ(bed->t->peers[7].order.size(), 50u);
}

// A partial text is sent for translation once two successive partials agree on it, so each request
// trails the newest caption by a step. When a newer request goes out for the same caption, the
// answer to the older one no longer counts.
TEST_F(RoomCaptions, TranslationIsShownAndAnAnswerForAnOlderTextDropped) {
  caption(1, "we can go", false);
  caption(1, "we can go now", false);  // "we can go" agreed: sent
  const uint64_t first = last_mt_id();
  ASSERT_NE(first, 0u);
  caption(1, "we can go now please", false);  // "we can go now" agreed: sent again
  const uint64_t second = last_mt_id();
  ASSERT_NE(second, first);
  answer(first, {"мы можем идти"});
  EXPECT_TRUE(bed->output->lines.empty());
  answer(second, {"мы можем идти сейчас"});
  ASSERT_EQ(bed->output->lines.size(), 1u);
  // The line pairs the newest original, "we can go now please", with the translation of the
  // shorter text that was sent, "we can go now". It is not final, because no final caption has
  // arrived.
  EXPECT_EQ(bed->output->lines[0], (TrLine{7, 1, "we can go now please", "en", "мы можем идти сейчас", "ru", false,
                                          "device", false, false, false}));
}

TEST_F(RoomCaptions, StaleRequestIdChangesNothing) {
  caption(1, "hello world", true);
  const uint64_t id = last_mt_id();
  // Registering 256 further requests pushes the caption's own id out of the translator's record,
  // so the late answer matches nothing and must not touch the caption.
  for (int i = 0; i < 256; ++i) request_register(*bed->t, ClassicAsr{1, false});
  answer(id, {"привет мир"});
  EXPECT_TRUE(bed->output->lines.empty());
  EXPECT_FALSE(find_caption(*bed->t, 7, 1)->translation);
}

TEST_F(RoomCaptions, ServerTranslationOfAServerMember) {
  // This marks member 7 as using the server. From here on a device translation of a final caption
  // is shown as provisional, to be replaced by the server's.
  bed->handle(peer.envelope(TrServer{true}));
  caption(3, "see you at 5", true);
  answer(last_mt_id(), {"увидимся в 5"});
  ASSERT_EQ(bed->output->lines.size(), 1u);
  EXPECT_FALSE(bed->output->lines[0].fin);  // the server's translation is still expected

  // Each rejected case spoils one thing about the message: its origin, language, seq or script.
  // The accepted case comes last because the checks after the loop read the line it leaves in the
  // output.
  const struct {
    const char* name;
    CaptionTr msg;
    bool shown;
  } kCases[] = {
      {"made on a device", {3, "ru", "до встречи в 5", "device"}, false},
      {"another language", {3, "en", "see you at 5", "halvern"}, false},
      {"unknown caption", {4, "ru", "до встречи в 5", "halvern"}, false},
      {"Latin text for Russian", {3, "ru", "see you at five", "halvern"}, false},
      {"the server's", {3, "ru", "до встречи в 5", "halvern"}, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    bed->output->lines.clear();
    bed->handle(peer.envelope(c.msg));
    EXPECT_EQ(!bed->output->lines.empty(), c.shown);
  }
  ASSERT_FALSE(bed->output->lines.empty());
  const TrLine& line = bed->output->lines[0];
  EXPECT_EQ(line.text, "до встречи в 5");
  EXPECT_EQ(line.via, "halvern");
  EXPECT_TRUE(line.fin);
  EXPECT_FALSE(line.check);
}

// The same kind of message that is shown for a server member is ignored here, since this member
// has not sent TrServer{true}.
TEST_F(RoomCaptions, CaptionTrFromAMemberWithoutServerIsDropped) {
  caption(3, "hello", true);
  bed->handle(peer.envelope(CaptionTr{3, "ru", "привет", "halvern"}));
  EXPECT_TRUE(bed->output->lines.empty());
}

TEST_F(RoomCaptions, WantKeepsTheFirstFourKnownLanguages) {
  // "de" is skipped without using up a place, and repeats are kept. The list therefore fills with
  // ru, en, ru, ru, and the final "en" finds no room.
  bed->handle(peer.envelope(Want{{"ru", "de", "en", "ru", "ru", "en"}}));
  EXPECT_EQ(bed->t->peers[7].wants, (std::vector<std::string>{"ru", "en", "ru", "ru"}));
}

// The same member number with another key counts as a fresh start: stored captions go, and the
// three introductory messages are sent to that member alone, Hello first.
TEST_F(RoomCaptions, NewKeyForgetsCaptionsAndAnswersTheMember) {
  bed->t->strained = true;
  caption(1, "hello", false);
  FakePeer again(7, 2);  // a new connection brings a new key
  bed->handle(again.hello());
  EXPECT_FALSE(find_caption(*bed->t, 7, 1));
  auto sent = bed->sent();
  ASSERT_EQ(sent.size(), 3u);
  for (const auto& m : sent) EXPECT_EQ(m.recipient, 7u);
  EXPECT_TRUE(std::holds_alternative<Hello>(sent[0].msg));
  EXPECT_EQ(sent[1].msg, Msg(Want{{"ru"}}));
  EXPECT_EQ(sent[2].msg, Msg(TrServer{false}));
}

TEST_F(RoomCaptions, RosterThatAddsAMemberAnnouncesOnce) {
  // Moves past the 300 ms limit, so that no earlier announcement can hold back the ones checked
  // below.
  bed->clock.advance(1s);
  bed->handle(Roster{{1, 7}});
  EXPECT_TRUE(bed->sent().empty());  // nobody new
  bed->handle(Roster{{1, 7, 9}});
  EXPECT_EQ(bed->sent().size(), 3u);  // Hello, Want, TrServer to everyone
  bed->handle(Roster{{1, 7, 9, 11}});
  EXPECT_TRUE(bed->sent().empty());  // within 300 ms of the last
  announce_owed(*bed->t);
  EXPECT_TRUE(bed->sent().empty());  // still within it
  bed->clock.advance(1s);
  // 11 joined inside the limit: without the owed announcement it would never
  // learn our key, nor we its, and no caption would pass between us.
  announce_owed(*bed->t);
  EXPECT_EQ(bed->sent().size(), 3u);
  announce_owed(*bed->t);
  EXPECT_TRUE(bed->sent().empty());  // owed once, sent once
  // With the limit expired again, the silence that follows can be put down to the roster having no
  // new member, not to the limit.
  bed->clock.advance(1s);
  bed->handle(Roster{{1, 9}});
  EXPECT_TRUE(bed->sent().empty());  // only removals
  EXPECT_FALSE(bed->t->peers.contains(7));
  EXPECT_FALSE(bed->t->keys.contains(7));
}

// The first answer lacks one glossary term, so a retry is sent and the caption stays in flight.
// The retry has to lack fewer terms to win: "бочка на дропе" lacks none and replaces it, while
// "что-то на дропе" still lacks one, a tie that keeps the first answer. An empty retry loses too.
TEST_F(RoomCaptions, GlossaryRetryWinsOnlyWithFewerMissingTerms) {
  const struct {
    const char* retry_answer;
    bool replaces;
  } kCases[] = {
      {"бочка на дропе", true},
      {"что-то на дропе", false},  // still without "бочка"
      {"", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.retry_answer);
    make(TranslatorBed::voice_config());
    caption(2, "the kick on the drop", true);  // "kick" must come out as "бочка"
    answer(last_mt_id(), {"что-то на падении"});
    CaptionEntry* entry = find_caption(*bed->t, 7, 2);
    ASSERT_TRUE(entry->in_flight);
    // Copied before the retry is answered, because the answer may overwrite the entry's
    // translation.
    const std::string first = *entry->translation;
    const std::string& retry = bed->engine->commands.back();
    EXPECT_NE(retry.find("peak"), std::string::npos) << retry;  // the rewritten source, 6 hypotheses
    EXPECT_EQ(retry.substr(retry.size() - 2), " 6");
    answer(last_mt_id(), {c.retry_answer});
    EXPECT_FALSE(entry->in_flight);
    const std::string shown = c.replaces ? std::string(c.retry_answer) : first;
    EXPECT_EQ(*entry->translation, shown);
    EXPECT_EQ(bed->output->lines.back().text, shown);
  }
}

// An engine error for the retry's id ends the wait as an answer would. The first translation
// stands, the entry is marked spoken and the voice worker starts.
TEST_F(RoomCaptions, FailedRetryStillLetsTheLineBeSpoken) {
  caption(2, "the kick on the drop", true);
  answer(last_mt_id(), {"что-то на падении"});
  ASSERT_TRUE(find_caption(*bed->t, 7, 2)->in_flight);
  bed->handle(EngineOutput{EngineError{last_mt_id(), "model_error", "mt failed"}});
  EXPECT_FALSE(find_caption(*bed->t, 7, 2)->in_flight);
  EXPECT_TRUE(find_caption(*bed->t, 7, 2)->spoken);
  EXPECT_EQ(bed->worker_names(), (std::vector<std::string>{"hv-tr-voice"}));
}

}  // namespace
}  // namespace hv::translate
