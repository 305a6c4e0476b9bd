/*
 * Checks what caption_send lets out to the room: which text passes, under which language, how
 * repeats and echoes are held back, and when a final caption also starts a translation job on the
 * server. The tests drive a translator inside a test bed with a clock moved by hand, then read the
 * messages it sent. Worker jobs wait in the bed until settle runs them, so a test can inspect them
 * or set the server's answer first.
 */
#include <gtest/gtest.h>

#include "desktop/translate/tests/translator_fixture.h"

namespace hv::translate {
namespace {

using namespace std::chrono_literals;
using trtest::FakePeer;
using trtest::TranslatorBed;

struct CaptionSend : ::testing::Test {
  void SetUp() override { bed.join(1); }
  // Reading takes the messages out of the bed, so each call returns just the captions sent since
  // the one before.
  std::vector<Caption> captions() {
    std::vector<Caption> out;
    for (auto& m : bed.sent())
      if (auto* c = std::get_if<Caption>(&m.msg)) out.push_back(*c);
    return out;
  }
  TranslatorBed bed;
};

TEST_F(CaptionSend, TextChecksAndLanguage) {
  // Six Cyrillic letters against six Latin ones still count as English; a seventh makes the line
  // Russian.
  const std::string cyr6 = "абвгде", cyr7 = "абвгдеж", lat6 = "abcdef";
  const struct {
    std::string text;
    std::optional<std::string> lang;  // none: dropped
    std::string sent;
  } kCases[] = {
      {" a ", std::nullopt, ""},
      {"ab", "en", "ab"},
      {"1 2", "en", "1 2"},
      {"  hello\t", "en", "hello"},
      {cyr6 + " " + lat6, "en", cyr6 + " " + lat6},
      {cyr7 + " " + lat6, "ru", cyr7 + " " + lat6},
      {std::string(500, 'x'), "en", std::string(400, 'x')},
  };
  uint32_t seq = 1;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    // A fresh seq per case keeps one case's text from being compared with the last one's.
    caption_send(*bed.t, seq++, true, c.text);
    auto sent = captions();
    if (!c.lang) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].lang, *c.lang);
    EXPECT_EQ(sent[0].text, c.sent);
    EXPECT_EQ(sent[0].ms, unix_ms(bed.clock.wall_now()));
  }
}

TEST_F(CaptionSend, UnchangedPartialsAreSentOnce) {
  caption_send(*bed.t, 1, false, "hello there");
  caption_send(*bed.t, 1, false, "hello there");
  // The text is the same, but the change from partial to final is news and must go out.
  caption_send(*bed.t, 1, true, "hello there");
  auto sent = captions();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_FALSE(sent[0].fin);
  EXPECT_TRUE(sent[1].fin);

  // Past 64 seqs the smallest is forgotten, so its partial goes out again.
  for (uint32_t seq = 2; seq <= 65; ++seq) caption_send(*bed.t, seq, false, "text");
  // Empties the record of the 64 partials above, so the next count covers one call.
  captions();
  caption_send(*bed.t, 1, false, "hello there");
  EXPECT_EQ(captions().size(), 1u);
  // Seq 65 is still remembered with this text, so nothing is sent.
  caption_send(*bed.t, 65, false, "text");
  EXPECT_TRUE(captions().empty());
}

TEST_F(CaptionSend, RecentlyDubbedTextIsAnEcho) {
  bed.handle(SpeechReady{"the weather is nice today", std::vector<float>(480, 0.1f), 7, true});
  bed.clock.advance(5s);
  // Differs from the dubbed text by a capital and a full stop, and is still recognised. At 5 s it
  // is dropped; at 5 + 6 = 11 s the same words pass as speech.
  caption_send(*bed.t, 1, true, "The weather is nice today.");
  EXPECT_TRUE(captions().empty());
  bed.clock.advance(6s);
  caption_send(*bed.t, 1, true, "The weather is nice today.");
  EXPECT_EQ(captions().size(), 1u);
}

TEST_F(CaptionSend, WithoutIdentityNothingIsSent) {
  TranslatorBed fresh;
  caption_send(*fresh.t, 1, true, "hello there");
  EXPECT_TRUE(fresh.output->envelopes.empty());
  // The caption still joins the context, although it could not be sent.
  EXPECT_EQ(fresh.t->context.size(), 1u);
}

TEST_F(CaptionSend, ContextKeepsThreeCaptionsOfAtMost600Characters) {
  const struct {
    size_t len;
    int count;
    size_t kept;
  } kCases[] = {{150, 4, 3}, {250, 3, 2}, {200, 3, 3}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.len);
    TranslatorBed b;
    // Each caption repeats its own letter, so back() shows that the newest was kept.
    for (int i = 0; i < c.count; ++i) caption_send(*b.t, i + 1, true, std::string(c.len, 'a' + i));
    ASSERT_EQ(b.t->context.size(), c.kept);
    EXPECT_EQ(b.t->context.back(), std::string(c.len, 'a' + c.count - 1));
  }
}

TEST_F(CaptionSend, ServerTranslationGoesToTheLanguagesOthersWant) {
  auto config = TranslatorBed::voice_config();
  config.server = true;
  TranslatorBed b(config);
  b.join(1);
  b.handle(ServerState{"", true});
  // Member 8 says hello but sends no Want, so it adds no language.
  FakePeer ru(7), en(8), both(9);
  for (FakePeer* p : {&ru, &en, &both}) b.handle(p->hello());
  b.handle(ru.envelope(Want{{"ru"}}));
  b.handle(both.envelope(Want{{"en", "ru"}}));
  b.sent();

  caption_send(*b.t, 1, true, "first line");
  caption_send(*b.t, 2, false, "second");
  caption_send(*b.t, 2, true, "second line");
  // Three calls but two jobs: the partial starts none.
  EXPECT_EQ(b.worker_names(), (std::vector<std::string>{"hv-tr-server", "hv-tr-server"}));
  b.server_answer = service::Translations{{"ru", "вторая строка"}, {"en", "вторая строка"}};
  b.settle();
  ASSERT_EQ(b.server_requests.size(), 2u);
  EXPECT_EQ(b.server_requests[1].src, "en");
  // The speaker's own language is left out of the targets, though member 9 wants English too.
  EXPECT_EQ(b.server_requests[1].tgt, (std::vector<std::string>{"ru"}));
  // The context holds earlier finals only, neither the partial "second" nor the line being
  // translated.
  EXPECT_EQ(b.server_requests[1].ctx, (std::vector<std::string>{"first line"}));

  // Only the answer that fits its language goes to the room.
  std::vector<CaptionTr> sent;
  for (auto& m : b.sent())
    if (auto* c = std::get_if<CaptionTr>(&m.msg)) sent.push_back(*c);
  EXPECT_EQ(sent, (std::vector<CaptionTr>{{1, "ru", "вторая строка", "halvern"}, {2, "ru", "вторая строка", "halvern"}}));

  // Nobody wants the other language: no server job, the context still grows.
  b.handle(ru.envelope(Want{{"en"}}));
  b.handle(both.envelope(Want{{"en"}}));
  caption_send(*b.t, 3, true, "third line");
  EXPECT_TRUE(b.workers.empty());
  EXPECT_EQ(b.t->context.back(), "third line");
}

TEST_F(CaptionSend, ServerWorkerThatCannotStartLosesItsJob) {
  auto config = TranslatorBed::voice_config();
  config.server = true;
  TranslatorBed b(config);
  b.join(1);
  b.handle(ServerState{"", true});
  FakePeer ru(7);
  b.handle(ru.hello());
  b.handle(ru.envelope(Want{{"ru"}}));
  b.refuse_workers = true;
  caption_send(*b.t, 1, true, "first line");
  b.settle();
  // The refused job is not kept for a later try, while the context below still gains the caption.
  EXPECT_TRUE(b.server_requests.empty());
  EXPECT_EQ(b.t->context.size(), 1u);
}

}  // namespace
}  // namespace hv::translate
