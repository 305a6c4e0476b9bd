/*
 * Sends encoded bodies through remote_input_apply and compares what reaches a recording injector
 * with the guard's counters and held sets. The fixture starts with member 7 bound and named as
 * holder on an armed host. Tests mostly set guard fields directly to reach a state, and time moves
 * only when a test advances the clock, so sends in a row share the same rate and transit windows.
 */
#include "desktop/session/input/input_guard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "desktop/records/input_message.h"
#include "testing/fake_clock.h"

namespace hv::session {
namespace {

using namespace std::chrono_literals;
using records::InputButton;
using records::InputEvent;
using records::InputKey;
using records::InputMove;
using records::InputRelease;
using records::InputText;
using ::testing::ElementsAre;

class Recorder : public video::InputInjector {
 public:
  void input_inject(const InputEvent& e) override { events.push_back(e); }
  bool escape_held() override { return false; }
  std::vector<InputEvent> events;
};

class InputGuardTest : public ::testing::Test {
 protected:
  InputGuardTest() {
    // The guard's generation stays 0 here, so the stale-picture check is off until a test sets
    // one.
    g_.active = g_.armed = g_.host = true;
    g_.controller = g_.holder = 7;
    clock_.advance(100s);
  }
  void send(std::vector<InputEvent> events, std::optional<uint64_t> transit = std::nullopt,
            std::optional<uint16_t> generation = std::nullopt, uint32_t sender = 7) {
    Bytes body;
    records::proto_encode_input(events, body);
    // The generation is appended after the events in the same body; without it the events carry no
    // picture to compare.
    if (generation) records::proto_encode_generation(*generation, body);
    remote_input_apply(g_, sender, body, inj_, clock_.now(), transit);
  }

  testing::FakeClock clock_;
  InputGuard g_;
  Recorder inj_;
};

TEST_F(InputGuardTest, RefusesAnyoneButTheNamedHolder) {
  send({InputMove{1, 1}}, std::nullopt, std::nullopt, 8);
  g_.holder = 9;  // granted, but the relay names someone else
  send({InputMove{1, 1}});
  // One count per refused body: the first fails on the sender, the second on the holder.
  EXPECT_EQ(g_.rejected, 2u);
  EXPECT_TRUE(inj_.events.empty());
}

TEST_F(InputGuardTest, RateWindowPassesSixHundredPerSecond) {
  // 20 bodies of 30 moves use up the 600 exactly, so the single move after them is the one
  // refused.
  for (int i = 0; i < 20; ++i) send(std::vector<InputEvent>(30, InputMove{1, 1}));
  send({InputMove{2, 2}});
  EXPECT_EQ(g_.injected, 600u);
  EXPECT_EQ(g_.rejected, 1u);
  // Exactly one second after the window opened is enough to start a new one.
  clock_.advance(1s);
  send({InputMove{2, 2}});
  EXPECT_EQ(g_.injected, 601u);
}

// Whatever limit stops new input, a key or button already pressed here is
// still let go when the controller lets go of it.
TEST_F(InputGuardTest, ReleasesOfHeldInputPassEveryLimit) {
  const struct {
    const char* limit;
    bool spend_rate;
    bool mouse_only;
  } cases[] = {
      {"rate window spent", true, false},
      {"mouse only since the press", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    g_ = InputGuard{.active = true, .controller = 7, .holder = 7, .armed = true, .host = true};
    clock_.advance(1s);
    send({InputKey{4, true}, InputButton{1, true, 5, 5}, InputKey{5, true}});
    if (c.spend_rate) {
      // The three presses already used part of the window, so 597 of these moves pass and the last
      // 3 are refused.
      for (int i = 0; i < 20; ++i) send(std::vector<InputEvent>(30, InputMove{1, 1}));
    }
    g_.mouse_only = c.mouse_only;
    inj_.events.clear();
    // Key 6 was never pressed, so its release gets no exemption and is refused. Key 5 has no
    // release of its own; the closing InputRelease lets it go, which is why it comes last.
    send({InputKey{4, false}, InputButton{1, false, 5, 5}, InputKey{6, false}, InputRelease{}});
    EXPECT_THAT(inj_.events, ElementsAre(InputEvent(InputKey{4, false}), InputEvent(InputButton{1, false, 5, 5}),
                                         InputEvent(InputKey{5, false})));
    EXPECT_TRUE(g_.held_keys.empty());
    EXPECT_TRUE(g_.held_buttons.empty());
  }
}

TEST_F(InputGuardTest, LateBatchKeepsOnlyReleases) {
  send({InputKey{4, true}, InputButton{1, true, 0, 0}}, 1000);
  inj_.events.clear();
  // The lag is 1200000 against the baseline of 1000 set by the first send, so the move and the
  // press of key 5 are dropped.
  send({InputMove{1, 1}, InputKey{5, true}, InputKey{4, false}, InputButton{1, false, 0, 0}}, 1000 + 1200000);
  EXPECT_THAT(inj_.events, ElementsAre(InputEvent(InputKey{4, false}), InputEvent(InputButton{1, false, 0, 0})));
  EXPECT_EQ(g_.late, 2u);
}

TEST_F(InputGuardTest, OldPictureDropsPointerButNotKeys) {
  g_.generation = 3;
  send({InputMove{1, 1}, InputKey{4, true}}, std::nullopt, 2);
  EXPECT_THAT(inj_.events, ElementsAre(InputEvent(InputKey{4, true})));
  EXPECT_EQ(g_.stale_picture, 1u);
}

TEST_F(InputGuardTest, HeldKeysCapAndStrayReleases) {
  std::vector<InputEvent> presses;
  // Usages 4 to 20 make 17 presses; 20 arrives with 16 held and is dropped.
  for (uint16_t k = 4; k < 4 + 17; ++k) presses.push_back(InputKey{k, true});
  send(presses);
  EXPECT_EQ(g_.held_keys.size(), 16u);
  EXPECT_EQ(g_.injected, 16u);
  // Order matters: releasing 4 makes the room that 20 needs.
  send({InputKey{4, false}, InputKey{20, true}, InputButton{2, false, 0, 0}});
  EXPECT_EQ(g_.injected, 18u);  // the release and the new press; the stray button release is dropped
}

TEST_F(InputGuardTest, NewHolderReleasesKeysThenButtons) {
  send({InputKey{9, true}, InputButton{1, true, 5, 5}});
  inj_.events.clear();
  input_guard_set_holder(g_, 8, inj_);
  EXPECT_FALSE(g_.active);
  // The button release carries the guard's own coordinates, not the 5, 5 of the press.
  EXPECT_THAT(inj_.events,
              ElementsAre(InputEvent(InputKey{9, false}), InputEvent(InputButton{1, false, 32767, 32767})));
}

TEST_F(InputGuardTest, MouseOnlyRefusesKeysButReleaseStillReleases) {
  send({InputButton{0, true, 1, 1}});
  g_.mouse_only = true;
  inj_.events.clear();
  // The key and the text make the two rejections; the release passes and lets go of the button
  // pressed before the mode changed.
  send({InputKey{4, true}, InputText{"hi"}, InputRelease{}});
  EXPECT_THAT(inj_.events, ElementsAre(InputEvent(InputButton{0, false, 32767, 32767})));
  EXPECT_EQ(g_.rejected, 2u);
}

}  // namespace
}  // namespace hv::session
