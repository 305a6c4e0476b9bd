#include <gtest/gtest.h>

#include "desktop/translate/tests/translator_fixture.h"

namespace hv::translate {
namespace {

using namespace std::chrono_literals;
using trtest::TranslatorBed;

// Two members' translators whose envelopes reach each other as the session
// would hand them over: A is member 1 (English), B is member 2 (Russian).
struct TwoTranslators : ::testing::Test {
  static TrConfig config(const char* reads, const char* speaks) {
    TrConfig c = TranslatorBed::voice_config();
    c.to_lang = reads;
    c.my_lang = speaks;
    return c;
  }
  TwoTranslators() {
    wire(a, b, 1);
    wire(b, a, 2);
  }
  // Envelopes of `from` (member `id`) reach `to` once the test delivers them.
  void wire(TranslatorBed& from, TranslatorBed& to, uint32_t id) {
    from.output->on_send = [this, &to, id](Bytes e) { pending.push_back({&to, AppData{id, std::move(e)}}); };
  }
  void deliver() {
    while (!pending.empty()) {
      auto [to, msg] = std::move(pending.front());
      pending.pop_front();
      to->handle(std::move(msg));
    }
  }
  TranslatorBed a{config("en", "en")};
  TranslatorBed b{config("ru", "ru")};
  std::deque<std::pair<TranslatorBed*, AppData>> pending;
};

TEST_F(TwoTranslators, LearnEachOthersKeysAndWants) {
  a.handle(Joined{1, 1});
  a.handle(Roster{{1, 2}});
  b.handle(Joined{2, 1});
  b.handle(Roster{{1, 2}});
  deliver();
  EXPECT_TRUE(a.t->keys.contains(2));
  EXPECT_TRUE(b.t->keys.contains(1));
  EXPECT_EQ(a.t->peers[2].wants, (std::vector<std::string>{"ru"}));
  EXPECT_EQ(b.t->peers[1].wants, (std::vector<std::string>{"en"}));
  EXPECT_EQ(a.output->statuses.back().capable_peers, (std::vector<uint32_t>{2}));
  EXPECT_EQ(b.output->statuses.back().capable_peers, (std::vector<uint32_t>{1}));

  // B rejoins on a new connection: A learns the new key and answers it alone.
  a.output->envelopes.clear();
  b.clock.advance(1s);
  b.handle(Joined{2, 2});
  deliver();
  EXPECT_EQ(a.t->keys.at(2).conn, 2u);
  EXPECT_EQ(a.output->envelopes.size(), 3u);  // Hello, Want, TrServer to member 2
  for (const Bytes& e : a.output->envelopes) EXPECT_EQ(e[0], 2u);
}

TEST_F(TwoTranslators, IdentityMadeTwiceInQuickSuccessionIsAnnouncedBothTimes) {
  b.handle(Joined{2, 1});
  a.handle(Joined{1, 1});
  a.handle(Joined{1, 2});  // at once: the welcome's and the attach's
  deliver();
  caption_send(*a.t, 1, true, "hello world");
  deliver();
  EXPECT_EQ(b.engine->take(), (std::vector<std::string>{"load en-ru", "mt 1 en-ru hello world 6"}));
}

TEST_F(TwoTranslators, CaptionOfOneIsTheOthersLine) {
  a.handle(Joined{1, 1});
  b.handle(Joined{2, 1});
  deliver();
  caption_send(*a.t, 1, true, "hello world");
  deliver();
  EXPECT_EQ(b.engine->take(), (std::vector<std::string>{"load en-ru", "mt 1 en-ru hello world 6"}));
}

TEST_F(TwoTranslators, MemberAddedToTheRosterIsAnnouncedToOnce) {
  a.handle(Joined{1, 1});
  deliver();
  a.clock.advance(1s);
  a.output->envelopes.clear();
  a.handle(Roster{{1, 2}});
  a.handle(Roster{{1, 2, 3}});
  EXPECT_EQ(a.output->envelopes.size(), 3u);
}

}  // namespace
}  // namespace hv::translate
