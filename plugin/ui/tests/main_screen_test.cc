// The main screen and its stage card on the recording back end.
#include <algorithm>
#include <optional>

#include <gtest/gtest.h>

#include "plugin/ui/tests/ui_test_util.h"
#include "testing/plugin_ui/session_scenes.h"

namespace hv::plugin::hui {
namespace {

using namespace std::chrono_literals;

// A notice card pushes the mode block down, and the session card gives way when the link is lost
// or the session has ended. Without a notice the block starts at 56 + 68 + 4 = 128, the mono card
// adds 88 to make 216, and with the session card gone it starts at 136.
TEST(MainScreenTest, BlocksMoveDownBelowTheNoticeCard) {
  const struct {
    const char* name;
    int32_t state;
    std::string status;
    int32_t inputs;
    bool sessionCard;
    float modeTop;
  } kCases[] = {
      {"no notice", kConnected, "", 2, true, 56 + 68 + 4},
      {"mono", kConnected, "", 1, true, 144 + 68 + 4},
      {"link lost", kReconnecting, "", 2, false, 132 + 4},
      {"stopped", kStopped, "Session ended", 2, false, 132 + 4},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    UiTest t;
    testing::onAirScene(t.port);
    t.root.refresh();  // connected once
    t.port.status.client.state = c.state;
    t.port.status.client.status = c.status;
    t.port.inputs = c.inputs;
    t.draw();
    // The switch button is drawn with the session card, so its region stands for the whole card.
    EXPECT_EQ(static_cast<bool>(t.region("switch")), c.sessionCard);
    ASSERT_TRUE(t.region("mode0"));
    EXPECT_FLOAT_EQ(t.region("mode0")->rect.top, c.modeTop + 3);  // a segment is inset by 3 px
  }
}

TEST(MainScreenTest, NoticeCardActions) {
  UiTest t;
  testing::connectedScene(t.port);
  // The root has to see a connected state once, so that the reconnecting state set next counts as
  // a lost link and not as a first join.
  t.root.refresh();
  t.port.status.client.state = kReconnecting;
  // The attempt shown is one more than the reconnects counted so far, so 0 reads as attempt 1.
  t.port.status.client.reconnects = 0;
  t.draw();
  EXPECT_TRUE(t.text("Connection lost. Reconnecting..."));
  EXPECT_TRUE(t.text("Lost"));
  EXPECT_TRUE(t.text("Attempt"));
  EXPECT_TRUE(t.text("1"));
  t.click("banner-Try now");
  EXPECT_EQ(t.port.calls.back(), "retryNow");

  t.port.status.client.state = kStopped;
  // For a stopped client the card repeats the port's status text, and its button leaves the
  // session instead of retrying.
  t.port.status.client.status = "The owner removed you";
  t.draw();
  EXPECT_TRUE(t.text("The owner removed you"));
  t.click("banner-Sessions");
  EXPECT_EQ(t.port.calls.back(), "leaveSession");
}

// The run of identical samples must be longer than four seconds at the port's rate: 4 x 48000 =
// 192000 is not enough, 192001 is, and at 44.1 kHz the limit is 176400. While receiving or still
// connecting, even 500000 shows no card.
TEST(MainScreenTest, MonoInputNeedsSendingConnectedAndFourSecondsOfIdenticalChannels) {
  const struct {
    const char* name;
    bool send;
    int32_t state;
    double rate;
    uint64_t run;
    bool card;
  } kCases[] = {
      {"run at four seconds", true, kConnected, 48000, 192000, false},
      {"run past four seconds", true, kConnected, 48000, 192001, true},
      {"unknown rate counts as 48 kHz", true, kConnected, 0, 192001, true},
      {"44.1 kHz", true, kConnected, 44100, 176401, true},
      {"receiving", false, kConnected, 48000, 500000, false},
      {"connecting", true, kConnecting, 48000, 500000, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    UiTest t;
    testing::onAirScene(t.port);
    // kMode is 0 for sending and 1 for receiving.
    t.port.params[PluginPort::kMode].value = c.send ? 0 : 1;
    t.port.status.client.state = c.state;
    t.port.rate = c.rate;
    t.port.mono = c.run;
    t.draw();
    EXPECT_EQ(static_cast<bool>(t.text("Your DAW sends this plugin mono")), c.card);
  }
}

TEST(MainScreenTest, PastedLinkSessionCard) {
  UiTest t;
  testing::connectedScene(t.port);
  // An empty `sid` with `joined` set is a session entered by a pasted token. It has no title or
  // owner to show and no switch button, and it is left through stopStream, not leaveSession.
  t.port.sid.clear();
  t.port.joined = true;
  t.port.status.client.peers = {{1, 10, "Sam", "recv", false}, {4, 10, "Sam", "send", false}};
  t.root.currentTitle.clear();
  t.root.currentOwner.clear();
  t.draw();
  EXPECT_TRUE(t.text("Session from a pasted token"));
  EXPECT_TRUE(t.text("Halvern session - 1 person"));  // two connections of one account
  EXPECT_FALSE(t.region("switch"));
  t.click("leave-pasted");
  EXPECT_EQ(t.port.calls.back(), "stopStream");
}

TEST(MainScreenTest, SwitchBrowsesWhileTheSessionRuns) {
  UiTest t;
  testing::connectedScene(t.port, 2);
  t.draw();
  EXPECT_TRUE(t.text("Late night mix"));
  // The four are the two people the scene was asked for, Ada, and this user.
  EXPECT_TRUE(t.text("Ada's session - 4 people"));
  t.click("switch");
  EXPECT_TRUE(t.root.browsing);
  // Fetching the list is the last thing the click asks of the port, so no call to leave the
  // session follows it.
  EXPECT_EQ(t.port.calls.back(), "refreshSessions");
}

TEST(MainScreenTest, ModeSwitchAndItsLine) {
  UiTest t;
  testing::connectedScene(t.port);
  t.draw();
  EXPECT_TRUE(t.text("plays the session host on this track. Use an empty track."));
  t.click("mode0");
  EXPECT_EQ(t.port.calls.back(), "setParamFromUi 0 0.000");
  // The line follows the mode at the next draw, so the test has to draw again after the click.
  t.draw();
  EXPECT_TRUE(t.text("streams this track to the session. Put it last on your master."));
}

TEST(MainScreenTest, StandaloneSendIsDimmedAndExplains) {
  UiTest t;
  t.port.standalone = true;
  // The root is replaced after `standalone` is set, so the test keeps its own reference and
  // refreshes, clears and draws by hand. t.text still works, as the new root draws into the same
  // recording.
  t.bench.root = std::make_unique<HRoot>(Rect{0, 0, 560, 760}, t.port, t.bench.fonts);
  HRoot& root = *t.bench.root;
  testing::connectedScene(t.port);
  root.refresh();
  t.rec.clear();
  root.Draw(t.rec);
  // The pointer leads into root.hits and is good until that list is rebuilt, so look a region up
  // again after a Draw.
  auto regionOf = [&](std::string_view id) -> const HitRegion* {
    for (const HitRegion& r : root.hits) {
      if (r.id == hitId(id)) return &r;
    }
    return nullptr;
  };
  ASSERT_TRUE(regionOf("mode0"));
  EXPECT_TRUE(t.text("plays the session host here. To send, use the plugin in your DAW."));
  EXPECT_FALSE(regionOf("i-host"));
  // Neither half may reach the port: the send half explains itself in a notice, and receiving is
  // already the mode.
  const size_t before = t.port.calls.size();
  regionOf("mode0")->onClick();
  regionOf("mode1")->onClick();
  EXPECT_EQ(t.port.calls.size(), before);
  const std::string told =
      "To send your mix, add Halvern Session to the master of your DAW. This app is for listening.";
  EXPECT_EQ(root.notice, told);
  // The notice takes the place of the mode line for six seconds. At 5.9 s the line is still
  // hidden; 100 ms later the refresh has dropped the notice and the line is back.
  t.port.fakeClock.advance(5900ms);
  root.refresh();
  t.rec.clear();
  root.Draw(t.rec);
  EXPECT_FALSE(t.text("plays the session host here. To send, use the plugin in your DAW."));
  t.port.fakeClock.advance(100ms);
  root.refresh();
  t.rec.clear();
  root.Draw(t.rec);
  EXPECT_TRUE(t.text("plays the session host here. To send, use the plugin in your DAW."));
}

TEST(MainScreenTest, StabilityAndQualityChoices) {
  UiTest t;
  testing::connectedScene(t.port);
  // Preset 3 is the reserve set in Settings, read from kBuffer in milliseconds, so 600 shows as
  // 0.60 s. Choosing it opens Settings as well as applying the choice.
  t.port.bufferPreset = 3;
  t.port.params[PluginPort::kBuffer].value = 600;
  t.draw();
  EXPECT_TRUE(t.text("0.60 s safety reserve, set in Settings."));
  t.click("stability3");
  EXPECT_EQ(t.root.screen, 1);
  EXPECT_EQ(t.port.calls.back(), "applyBufferChoice 3");

  // The click above left the root on screen 1, so the test returns to the main screen by hand.
  t.root.screen = 0;
  testing::onAirScene(t.port);
  t.port.qualityChoice = 0;
  t.draw();
  EXPECT_TRUE(t.text("An exact copy of your master (FLAC 24-bit), about 1.2 Mbit/s."));
  // The number in a button's name is not the choice it applies: quality0 applies 3 and quality1
  // applies 0. Keep these pairs in step when buttons are added or moved.
  const struct {
    const char* id;
    const char* call;
  } kQuality[] = {{"quality0", "applyQualityChoice 3"}, {"quality1", "applyQualityChoice 0"},
                  {"quality3", "applyQualityChoice 2"}};
  for (const auto& q : kQuality) {
    t.click(q.id);
    EXPECT_EQ(t.port.calls.back(), q.call);
  }
  t.click("details");
  EXPECT_EQ(t.root.screen, 2);
}

// A round trip of 150 ms or a loss of 1 percent makes the connection Weak. For dropouts, a loss of
// 0.04 still reads None, a single send drop makes it Rare, and a loss of 1 makes it Frequent.
TEST(MainScreenTest, HealthColumns) {
  const struct {
    const char* name;
    bool send;
    bool concerned;
    int32_t state;
    double rtt;
    double loss;
    uint64_t drops;
    const char* connection;
    Color connectionColour;
    const char* delay;
    const char* dropouts;
    Color dropoutColour;
  } kCases[] = {
      {"good, no dropouts", false, true, kConnected, 40, 0.04, 0, "Good", kGreen, "0.6 s", "None", kGreen},
      {"round trip 150 is weak", false, true, kConnected, 150, 0.0, 0, "Weak", kAmber, "0.6 s", "None", kGreen},
      {"a send drop is rare", false, true, kConnected, 40, 0.03, 1, "Good", kGreen, "0.6 s", "Rare", kAmber},
      {"loss 1 is frequent", false, true, kConnected, 40, 1.0, 0, "Weak", kAmber, "0.6 s", "Frequent", kCoral},
      {"no stream here", false, false, kConnected, 40, 0, 0, "Good", kGreen, "0.6 s", "-", kText},
      {"sending without hosting", true, false, kConnected, 40, 0, 0, "Good", kGreen, "0.6 s", "-", kText},
      {"joining", false, true, kConnecting, 40, 0, 0, "Connecting", kAmber, "-", "-", kText},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    UiTest t;
    testing::connectedScene(t.port, 0);
    t.port.params[PluginPort::kMode].value = c.send ? 0 : 1;
    // In the two cases with `concerned` false no stream runs here, and the dropout column shows a
    // dash instead of a None that nothing has measured.
    t.port.status.streaming = !c.send && c.concerned;
    t.port.status.client.state = c.state;
    t.port.status.client.roundTripMs = c.rtt;
    t.port.status.lossPct = c.loss;
    t.port.status.sendDrops = c.drops;
    // Without an earlier connection the connecting case reads as a first join and not as a lost
    // link.
    t.root.hadConnection = false;
    t.draw();
    const auto connection = t.text(c.connection);
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->color, c.connectionColour);
    EXPECT_TRUE(t.text(c.delay));
    const HitRegion* dropouts = t.region("healthDropouts");
    ASSERT_TRUE(dropouts);
    EXPECT_EQ(dropouts->tooltip, "Audio that had to be filled in. None or Rare is not audible.");
    // The third column's value is the last mono text drawn before "Details".
    std::optional<DrawCall> value;
    // The delay column can hold a dash too, so the text alone would not tell the columns apart.
    // They are 134 px wide from x 36, which puts the third at 304, and a later match overwrites an
    // earlier one.
    for (const DrawCall& d : t.rec.calls()) {
      if (d.op == DrawOp::kText && d.font == "geist-mono-600" && d.rect.left >= 36 + 2 * 134) value = d;
    }
    ASSERT_TRUE(value);
    EXPECT_EQ(value->text, c.dropouts);
    EXPECT_EQ(value->color, c.dropoutColour);
  }
}

TEST(MainScreenTest, HealthStripLeftOutWhenItWouldReachTheFooter) {
  UiTest t;
  testing::onAirScene(t.port);
  t.draw();
  EXPECT_TRUE(t.region("healthConnection"));
  t.port.inputs = 1;  // the mono card pushes everything down by 88 px
  t.draw();
  EXPECT_TRUE(t.text("Your DAW sends this plugin mono"));
  // The strip goes as a whole, together with its Details button, and is not cut short.
  EXPECT_FALSE(t.region("healthConnection"));
  EXPECT_FALSE(t.region("details"));
}

// The stage's pill and headline for each state, first match wins.
TEST(StageTest, StateOrder) {
  // A case starts from a complete scene and changes what sets its state apart. A null title means
  // that none is checked, and the stage key is then the pill alone.
  const struct {
    const char* name;
    void (*set)(testing::FakePluginPort&);
    const char* pill;
    const char* title;
    const char* headline;
  } kCases[] = {
      {"on air", [](testing::FakePluginPort& p) { testing::onAirScene(p); }, "On air", "You are the host",
       "Your master is streaming to 3 people"},
      {"listener hearing",
       [](testing::FakePluginPort& p) {
         testing::connectedScene(p);
         p.status.client.role = "listener";
       },
       "Playing", "Hosting: Ada", "You are hearing Ada's master"},
      {"listener",
       [](testing::FakePluginPort& p) {
         testing::connectedScene(p);
         p.status.client.role = "listener";
         p.status.streaming = false;
       },
       "Waiting", "Hosting: Ada", "You joined as a listener"},
      {"own DAW hosts",
       [](testing::FakePluginPort& p) {
         testing::connectedScene(p);
         // Account 10 is the user's own, so the host is another of their connections and not a
         // different person.
         p.status.client.hostUid = 10;
       },
       "Waiting", "Hosting: you", "Your own DAW is hosting"},
      {"host set to receive",
       [](testing::FakePluginPort& p) {
         testing::onAirScene(p);
         // The scene still makes this user the host, but a host set to receive streams nothing, so
         // the stage reports that nobody is hosting.
         p.params[PluginPort::kMode].value = 1;
       },
       "Waiting", nullptr, "Nobody is hosting yet"},
      {"host away",
       [](testing::FakePluginPort& p) {
         testing::connectedScene(p);
         // Ada is the second peer. The host fields still name her after she is removed, which
         // makes this a host who dropped out and not a session without one.
         p.status.client.peers.erase(p.status.client.peers.begin() + 1);
       },
       "Paused", "Hosting: Ada", "Ada dropped out for a moment"},
      {"someone else hosts",
       [](testing::FakePluginPort& p) {
         testing::connectedScene(p);
         p.params[PluginPort::kMode].value = 0;
       },
       "Waiting", "Hosting: Ada", "Ada is hosting"},
      {"hearing", [](testing::FakePluginPort& p) { testing::connectedScene(p); }, "Playing", "Hosting: Ada",
       "You are hearing Ada's master"},
      {"waiting for audio",
       [](testing::FakePluginPort& p) {
         testing::connectedScene(p);
         p.status.streaming = false;
       },
       "Waiting", "Hosting: Ada", "Connecting to Ada's master"},
      {"joining",
       [](testing::FakePluginPort& p) {
         testing::connectedScene(p);
         // No refresh has seen a connection in this test, so this is a first join. Clearing the
         // host fields below leaves no host to name in a title.
         p.status.client.state = kConnecting;
         p.status.client.hostPeer = 0;
         p.status.client.hostName.clear();
       },
       "Paused", nullptr, "Joining the session"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    UiTest t;
    c.set(t.port);
    t.draw();
    EXPECT_TRUE(t.text(c.pill));
    if (c.title) {
      EXPECT_TRUE(t.text(c.title));
    }
    EXPECT_TRUE(t.text(c.headline));
    // The key joins pill and title without a separator, as in "PlayingHosting: Ada".
    EXPECT_EQ(t.root.stageKey, std::string(c.pill) + (c.title ? c.title : ""));
  }
}

TEST(StageTest, HoldingThePlaceAfterADrop) {
  UiTest t;
  testing::connectedScene(t.port);
  t.root.refresh();
  t.port.status.client.state = kReconnecting;
  t.port.params[PluginPort::kBuffer].value = 800;
  t.draw();
  EXPECT_TRUE(t.text("Holding your place in the session"));
  // While the link is down there is nothing to hear and no host role to ask for, so the level
  // slider and the host button are left out.
  EXPECT_FALSE(t.region("level-stage"));
  EXPECT_FALSE(t.region("i-host"));
  t.click("stage-help");
  EXPECT_EQ(t.root.screen, 3);
  // The article is found by its title, so entries may be reordered, but a reworded title has to be
  // changed here as well.
  EXPECT_EQ(t.root.helpEntry, t.root.help.findByTitle("What happens if my internet drops for a moment?"));
}

TEST(StageTest, PeopleSentence) {
  const std::vector<std::string> five = {"Ana", "Ben", "Cy", "Dee", "Eve"};
  // Up to three names are spelled out; of five, three are named and the rest become "2 more". On
  // air the word "too" is dropped, and with nobody else there the host flag picks the wording. The
  // asterisks set off the names from the rest.
  const struct {
    size_t n;
    bool onAir;
    bool host;
    const char* want;
  } kCases[] = {
      {0, false, true, "Nobody is listening yet"},
      {0, false, false, "Nobody else is here yet"},
      {1, false, false, "**Ana** is listening too"},
      {1, true, true, "**Ana** is listening"},
      {2, false, false, "**Ana** and **Ben** are listening too"},
      {3, true, true, "**Ana**, **Ben** and **Cy** are listening"},
      {5, false, false, "**Ana**, **Ben** and **Cy** and 2 more are listening too"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(peopleSentence({five.begin(), five.begin() + static_cast<long>(c.n)}, c.onAir, c.host), c.want);
  }
}

TEST(StageTest, PeopleRowShowsFourAvatarsAndCountsAccountsOnce) {
  UiTest t;
  testing::connectedScene(t.port, 5);
  testing::addPeer(t.port, 9, 30, "Ben Okafor");  // a second connection of uid 30
  t.draw();
  EXPECT_EQ(t.root.otherMembers(true).size(), 5u);
  int rings = 0;
  for (const DrawCall& d : t.ofKind(DrawOp::kFillCircle)) {
    // One circle of radius 13 belongs to each avatar shown, so the fifth person gets none.
    if (d.radius == 13) ++rings;
  }
  EXPECT_EQ(rings, 4);
  // After the avatars; no name fits beside the count and the host button,
  // so the sentence counts the five people alone.
  const auto sentence = t.text("5 people are listening too");
  ASSERT_TRUE(sentence) << ::testing::PrintToString(t.texts());
  // Avatars sit 18 px apart from x 58, so the sentence starts at 58 + 72 = 130.
  EXPECT_FLOAT_EQ(sentence->rect.left, 58 + 18 * 4);
}

// The people row's one line, as drawn: the runs on the line of the first
// name's run, joined by blanks; and its right edge.
std::pair<std::string, float> peopleLine(const UiTest& t, float left) {
  std::optional<float> top;
  std::string line;
  float right = 0;
  for (const DrawCall& d : t.ofKind(DrawOp::kText)) {
    // The first run of the sentence's size at `left` fixes the line, and later runs join it if
    // their top is equal. Sizes are compared exactly, so this product has to match the drawn size
    // to the last bit.
    if (!top && d.rect.left == left && d.size == 14 * 1.14f) top = d.rect.top;
    if (!top || d.rect.top != *top || d.size != 14 * 1.14f) continue;
    // Names and the words around them are separate runs, so the joining blank also lands before a
    // comma, as in "Ben , Cy and Dee".
    line += (line.empty() ? "" : " ") + d.text;
    right = std::max(right, d.rect.right);
  }
  return {line, right};
}

// However long the names, the one line ends with its verb inside the room
// the host button leaves (84 + 12 px for "I host", 116 + 12 for "Stop
// hosting"): fewer names are spelled out, down to the count alone.
TEST(StageTest, PeopleRowKeepsItsVerbOnItsLine) {
  const std::string kLong = "Alexandra Montgomery-Fitzgerald";
  const struct {
    const char* name;
    std::vector<std::string> names;
    bool onAir;
    std::string want;
  } kCases[] = {
      {"one short", {"Ben"}, false, "Ben is listening too"},
      {"three short", {"Ben", "Cy", "Dee"}, false, "Ben , Cy and Dee are listening too"},
      {"three on air", {"Ada", "Ben Okafor", "Cleo"}, true, "Ada and 2 more are listening"},
      {"two long", {kLong, "Ben"}, false, "2 people are listening too"},
      {"one long", {kLong + " " + kLong}, true, "1 person is listening"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    UiTest t;
    if (c.onAir) {
      testing::onAirScene(t.port, 0);
      t.port.status.client.peers.resize(1);  // Ada out: the names are all the others
    } else {
      testing::connectedScene(t.port, 0);
    }
    for (size_t i = 0; i < c.names.size(); ++i) {
      // The uids differ because connections of one account would be counted as one person.
      testing::addPeer(t.port, static_cast<uint32_t>(3 + i), 30 + i, c.names[i]);
    }
    t.draw();
    const float left = 58 + 18 * static_cast<float>(std::min<size_t>(c.names.size(), 4));
    const auto [line, right] = peopleLine(t, left);
    EXPECT_EQ(line, c.want);
    // The right edge may reach 520 - 128 + 2 = 394 on air and 520 - 96 + 2 = 426 otherwise.
    EXPECT_LE(right, 520 - (c.onAir ? 116 + 12 : 84 + 12) + 2);  // a run's box ends 2 px past its text
  }
}

TEST(StageTest, RecordingLineAndCounter) {
  UiTest t;
  testing::connectedScene(t.port);
  // This first draw starts the counter, so it has to come before the clock moves. After 65 s it
  // reads 01:05, and two more hours make 7265 s, or 121:05.
  t.draw();
  t.port.fakeClock.advance(65s);
  t.draw();
  EXPECT_TRUE(t.text("01:05"));
  t.port.fakeClock.advance(2h);
  t.draw();
  EXPECT_TRUE(t.text("121:05"));  // minutes run on past 59
  // Recorders change the title line, and with it the counter starts again at 00:00. Clearing them
  // changes the line back, so it restarts once more and does not show the 3 s that passed.
  t.port.status.client.recorders = {"Ada", "Ben"};
  t.draw();
  EXPECT_TRUE(t.text("REC - Ada +1 records - Hosting: Ada"));
  EXPECT_TRUE(t.text("00:00"));
  t.port.fakeClock.advance(3s);
  t.port.status.client.recorders.clear();
  t.draw();
  EXPECT_TRUE(t.text("00:00"));
}

TEST(StageTest, CardHeightFollowsTheBodyLines) {
  // Nobody else in: one line of body; others in: the quality sentence.
  UiTest t;
  testing::onAirScene(t.port, 0);
  t.port.status.client.peers.resize(1);
  t.root.refresh();
  t.rec.clear();
  // drawStage takes the card's top and returns its bottom, so both results include the 200. Called
  // directly, it needs the refresh beforehand to take in the scene.
  const float oneLine = t.root.drawStage(t.rec, 200);
  testing::connectedScene(t.port);
  t.port.status.client.recorders.clear();
  t.root.refresh();
  const float receiving = t.root.drawStage(t.rec, 200);
  // Sending: 20 (body at least) + 92 + 20 + 76 + 17 + 32 + 20; two body lines add 20.
  EXPECT_FLOAT_EQ(oneLine, 200 + 40 + 92 + 20 + 76 + 17 + 32 + 20);
  // The terms after 200 add up to 319, which makes this card 22 px higher than the 297 px of the
  // sending one.
  EXPECT_FLOAT_EQ(receiving, 200 + 20 + 92 + 20 + 50 + 68 + 17 + 32 + 20);
}

TEST(StageTest, HostButtons) {
  UiTest t;
  testing::connectedScene(t.port);
  t.draw();
  ASSERT_TRUE(t.region("i-host"));
  EXPECT_EQ(t.region("i-host")->tooltip, "Make this computer the source. Nobody reconnects.");
  t.click("i-host");
  // The order matters: the mode goes to send before hosting is asked for. The other way round, the
  // user could briefly be a host set to receive, which the stage shows as nobody hosting.
  const std::vector<std::string> want = {"setParamFromUi 0 0.000", "requestHost"};
  // The last two calls are compared, since the list may hold earlier ones.
  EXPECT_EQ(std::vector<std::string>(t.port.calls.end() - 2, t.port.calls.end()), want);
  EXPECT_EQ(t.root.notice, "Asked to host. Your master streams in a moment.");

  testing::onAirScene(t.port);
  t.draw();
  t.click("stop-host");
  EXPECT_EQ(t.port.calls.back(), "releaseHost");
  EXPECT_EQ(t.root.notice, "You stopped hosting.");

  // The role alone decides here: the rest of the on-air scene is unchanged, yet a listener is
  // offered neither button.
  t.port.status.client.role = "listener";
  t.draw();
  EXPECT_FALSE(t.region("stop-host"));
  EXPECT_FALSE(t.region("i-host"));
}

TEST(StageTest, StreamLevelSlider) {
  UiTest t;
  testing::connectedScene(t.port);
  // -60 dB is the bottom of the range and is shown as Off, not as a number.
  t.port.params[PluginPort::kStreamLevel].value = -60;
  t.draw();
  EXPECT_TRUE(t.text("Off"));
  const HitRegion* track = t.region("level-stage");
  ASSERT_TRUE(track);
  // The actions are copied out because `track` points at a region that a redraw replaces.
  auto drag = track->onDrag;
  auto reset = track->onDoubleClick;
  // The track has a 10 px margin at both ends and x alone sets the level. Half way along -60 to 6
  // dB is -60 + 33 = -27. An x far to the left is held at -60, and the double click sets 0 dB,
  // which is not the middle.
  drag(track->rect.left + 10 + (track->rect.width() - 20) * 0.5f, 0);
  EXPECT_EQ(t.port.calls.back(), "setParamFromUi 5 -27.000");
  drag(-500, 0);
  EXPECT_EQ(t.port.calls.back(), "setParamFromUi 5 -60.000");
  reset();
  EXPECT_EQ(t.port.calls.back(), "setParamFromUi 5 0.000");
}

}  // namespace
}  // namespace hv::plugin::hui
