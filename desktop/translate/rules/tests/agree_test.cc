/*
 * Feeds successive partial transcripts to agree_prefix and checks which words it reports as
 * settled. A word settles when two partials in a row begin with the same words up to it. The
 * AgreeState carries the previous partial and the committed words from call to call, so the order
 * of the partials is part of each case.
 */
#include "desktop/translate/rules/agree.h"

#include <gtest/gtest.h>

namespace hv::translate {
namespace {

using Settled = std::optional<std::string>;

TEST(AgreeTest, SettlesWordsTwoPartialsAgreeOn) {
  // Each entry of want answers the partial at the same index. In "growing", the second and third
  // partials share "we need more", so the third call returns that. The text follows the later
  // partial's spelling, as "— ok" shows. A blank partial breaks the run, so the "ok" after it has
  // nothing to agree with.
  const struct { const char* name; std::vector<const char*> partials; std::vector<Settled> want; } kCases[] = {
      {"first call", {"we need more bass"}, {std::nullopt}},
      {"repeats", {"we need more bass", "we need more bass", "we need more bass"},
       {std::nullopt, "we need more bass", std::nullopt}},
      {"growing", {"we need", "we need more", "we need more bass", "we need more bass"},
       {std::nullopt, "we need", "we need more", "we need more bass"}},
      {"case, punctuation and yo", {"Hello,", "hello there"}, {std::nullopt, "hello"}},
      {"yo", {"ещё раз", "еще раз"}, {std::nullopt, "еще раз"}},
      {"revision inside the settled part",
       {"turn the kick", "turn the kick", "turn the bass up", "turn the bass up"},
       {std::nullopt, "turn the kick", std::nullopt, "turn the bass up"}},
      {"shorter agreed prefix",
       {"turn the kick up", "turn the kick up", "turn the snare", "turn the"},
       {std::nullopt, "turn the kick up", std::nullopt, std::nullopt}},
      {"white space only", {"ok", " \t ", "ok"}, {std::nullopt, std::nullopt, std::nullopt}},
      {"punctuation words", {"- ok", "— ok"}, {std::nullopt, "— ok"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    AgreeState state;
    for (size_t i = 0; i < c.partials.size(); ++i) EXPECT_EQ(agree_prefix(state, c.partials[i]), c.want[i]) << i;
  }
}

TEST(AgreeTest, KeepsCommittedWordsWhenNothingIsReturned) {
  AgreeState state;
  (void)agree_prefix(state, "turn the kick up");
  EXPECT_EQ(agree_prefix(state, "turn the kick up"), "turn the kick up");
  EXPECT_EQ(agree_prefix(state, "turn the snare"), std::nullopt);
  EXPECT_EQ(agree_prefix(state, "turn the"), std::nullopt);
  // The shorter agreement on "turn the" leaves the four committed words in place, while previous
  // follows the latest partial.
  EXPECT_EQ(state.committed, (std::vector<std::string>{"turn", "the", "kick", "up"}));
  EXPECT_EQ(state.previous, (std::vector<std::string>{"turn", "the"}));
}

}  // namespace
}  // namespace hv::translate
