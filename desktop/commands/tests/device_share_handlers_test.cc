// The device, recording, Open Door, update, sharing, hosting and member
// handlers on the fixture's manual run time: what they refuse before any
// body runs, their labels at their limits, and the handlers that shape their
// answers themselves.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <future>
#include <mutex>
#include <vector>

#include "base/str_cat.h"
#include "desktop/commands/src/service_handlers.h"
#include "desktop/commands/tests/held_route.h"
#include "desktop/commands/tests/held_waits.h"
#include "platform/audio/null_audio_host.h"
#include "testing/bridge/bridge_fixture.h"
#include "testing/test_sid.h"

namespace hv::commands {
namespace {

using namespace std::chrono_literals;
using hv::testing::BridgeFixture;
using nlohmann::json;

using hv::testing::kTestSid;
constexpr const char* kSpeakers = "Speakers";
constexpr const char* kSilentMic = "Silent Mic";

using hv::testing::answer_text;

// All service handlers on one signed-in App with a simulated speaker and microphone. Device waits
// go through waits_, so a test can hold a body in the middle of its work.
class HandlersTest : public ::testing::Test {
 protected:
  HandlersTest() {
    audio_->add_device(platform::null_device(kSpeakers, platform::AudioDirection::kOutput,
                                             {48000, 2, platform::SampleFormat::kF32}));
    platform::NullDeviceSpec mic =
        platform::null_device(kSilentMic, platform::AudioDirection::kInput, {48000, 1, platform::SampleFormat::kF32});
    // The microphone opens but never hands over sound, so a test on it has no input to react to
    // and goes on until it is stopped.
    mic.never_delivers = true;
    audio_->add_device(std::move(mic));
    add_service_handlers(f_.dispatcher());
    // The sign-in is part of the setup, so tests that count requests clear the list first.
    f_.sign_in();
  }
  std::string call(const char* name, const json& args = json::object()) {
    return answer_text(f_.invoke("main", name, args.dump()));
  }

  // audio_ and waits_ must stay declared before f_: the fixture's callback reads both while f_ is
  // being constructed, and members are destroyed in reverse order, so App goes before them. The
  // devices can still be added later in the constructor, since App shares this same host.
  std::shared_ptr<platform::NullAudioHost> audio_ =
      std::make_shared<platform::NullAudioHost>(platform::NullAudioHost::Pacing::kRealTime);
  HeldWaits waits_;
  BridgeFixture f_{[this](shell::AppParts& parts) {
    parts.ports.audio = audio_;
    parts.ports.sleep = waits_.sleep();
  }};
};

TEST_F(HandlersTest, RefusesArgumentsBeforeAnyBody) {
  const std::string bad = "error: invalid args `";
  // The rows cover a missing key, a wrong type and a fraction where a whole number is needed.
  // sound_start shows two layers: without "spec" the decoder answers, while a spec that is present
  // but has the wrong shape gets the handler's own "bad sound choice".
  const struct {
    const char* name;
    json args;
    std::string want;
  } kCases[] = {
      {"door_report", {{"sid", kTestSid}},
       bad + "category` for command `door_report`: command door_report missing required key category"},
      {"door_report", {{"sid", kTestSid}, {"category", "spam"}, {"uid", 12.5}},
       bad + "uid` for command `door_report`: invalid type: floating point `12.5`, expected i64"},
      {"door_report", {{"sid", kTestSid}, {"category", "spam"}, {"uid", "12"}},
       bad + "uid` for command `door_report`: invalid type: string \"12\", expected i64"},
      {"door_report", {{"sid", kTestSid}, {"category", "spam"}, {"block", "yes"}},
       bad + "block` for command `door_report`: invalid type: string \"yes\", expected a boolean"},
      {"door_api", {{"args", 1}}, bad + "op` for command `door_api`: command door_api missing required key op"},
      {"device_test_start", {{"mic", 5}},
       bad + "mic` for command `device_test_start`: invalid type: integer `5`, expected a string"},
      {"device_test_tone", {{"output", true}},
       bad + "output` for command `device_test_tone`: invalid type: boolean `true`, expected a string"},
      {"rec_start", {{"stems", false}},
       bad + "picture` for command `rec_start`: command rec_start missing required key picture"},
      {"rec_start", {{"picture", true}, {"stems", false}, {"reels", "yes"}},
       bad + "reels` for command `rec_start`: invalid type: string \"yes\", expected a boolean"},
      {"rec_start", {{"picture", true}, {"stems", false}, {"stamp", 5}},
       bad + "stamp` for command `rec_start`: invalid type: integer `5`, expected a string"},
      {"update_install", {{"rejoin", "yes"}},
       bad + "rejoin` for command `update_install`: invalid type: string \"yes\", expected a boolean"},
      {"sound_start", json::object(),
       bad + "spec` for command `sound_start`: command sound_start missing required key spec"},
      {"sound_start", {{"spec", 5}}, "error: bad sound choice"},
      {"sound_start", {{"spec", {{"app", "x"}}}}, "error: bad sound choice"},
      {"start_share", json::object(),
       bad + "monitor` for command `start_share`: command start_share missing required key monitor"},
      {"share_thumb", {{"id", 3}}, bad + "id` for command `share_thumb`: invalid type: integer `3`, expected a string"},
      {"members", {{"sid", 5}}, bad + "sid` for command `members`: invalid type: integer `5`, expected a string"},
      {"set_member_role", {{"sid", kTestSid}, {"uid", 1.5}, {"role", "cohost"}},
       bad + "uid` for command `set_member_role`: invalid type: floating point `1.5`, expected i64"},
      {"set_member_role", {{"sid", kTestSid}, {"uid", "7"}, {"role", "cohost"}},
       bad + "uid` for command `set_member_role`: invalid type: string \"7\", expected i64"},
      {"set_host_rule", {{"sid", kTestSid}, {"on", "yes"}},
       bad + "on` for command `set_host_rule`: invalid type: string \"yes\", expected a boolean"},
      {"end_session", json::object(),
       bad + "sid` for command `end_session`: command end_session missing required key sid"},
  };
  f_.service().clear_requests();
  for (const auto& c : kCases) {
    // Command names repeat in the table, so the arguments are traced too, to tell the failing row
    // apart.
    SCOPED_TRACE(str_cat({c.name, " ", c.args.dump()}));
    EXPECT_EQ(call(c.name, c.args), c.want);
  }
  // Holds for the whole table: not one refused call reached the service.
  EXPECT_TRUE(f_.service().requests().empty());
}

TEST_F(HandlersTest, BodiesThatDoNotAnswerGiveTheirLabels) {
  // Each row pairs a command with the route its body gets stuck on, its limit and the label that
  // must appear in the answer.
  const struct {
    const char* name;
    json args;
    const char* route;
    std::chrono::seconds limit;
    std::string want;
  } kCases[] = {
      {"door_api", {{"op", "door"}}, "/session/api/door", 25s,
       "error: Talking to hv.test is not answering - please try again"},
      {"door_report", {{"sid", kTestSid}, {"category", "spam"}}, "/session/api/door", 90s,
       "error: Sending the report is not answering - please try again"},
      {"members", {{"sid", kTestSid}}, "/session/api/sessions", 20s,
       "error: Loading people is not answering - please try again"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    HeldRoute held({200, "{}"});
    // The route is held for both methods, so a row need not say which one its command uses.
    f_.service().on("GET", c.route, held.route());
    f_.service().on("POST", c.route, held.route());
    auto reply = f_.shell().invoke("main", c.name, c.args.dump());
    // Makes sure the body is really waiting on the service before the clock moves.
    ASSERT_TRUE(held.wait_reached());
    // One millisecond short of the row's limit, for example 24.999 s for door_api, the reply must
    // be pending; the next millisecond must bring the label. Together they pin the limit exactly.
    f_.runtime().advance(c.limit - 1ms, 1s);
    EXPECT_EQ(reply.wait_for(0s), std::future_status::timeout);
    f_.runtime().advance(1ms);
    EXPECT_EQ(answer_text(reply.get()), c.want);
    // Lets the held body finish before the next row installs its own route.
    held.open();
  }
}

TEST_F(HandlersTest, ServiceHandlersTakeTheTokenFirst) {
  // Undoes the sign-in of the constructor. The arguments below are valid, so the missing token is
  // the only reason left to refuse.
  f_.app().device_token.set(std::nullopt);
  f_.service().clear_requests();
  EXPECT_EQ(call("set_host_rule", {{"sid", kTestSid}, {"on", true}}), "error: signed_out");
  EXPECT_EQ(call("set_member_role", {{"sid", kTestSid}, {"uid", 7}, {"role", "cohost"}}), "error: signed_out");
  EXPECT_EQ(call("end_session", {{"sid", kTestSid}}), "error: signed_out");
  EXPECT_TRUE(f_.service().requests().empty());
}

TEST_F(HandlersTest, EndingASessionTheServiceCannotEndOpensItsPage) {
  // The path is given without a session id and matches the longer request path. A 404 means that
  // the service has no such call, and the handler falls back to opening the session's dashboard
  // page.
  f_.service().reply("POST", "/session/api/sessions/", {404, "{}"});
  EXPECT_EQ(call("end_session", {{"sid", kTestSid}}), R"({"ended":false,"opened":true})");
  // Waits for the page to be opened before looking at its address.
  ASSERT_TRUE(f_.wait_opened(1));
  EXPECT_EQ(f_.opened().at(0).at(0), std::string("https://hv.test/dashboard/sessions/") + kTestSid + "/");
  // The service client refuses a malformed id before it sends anything.
  EXPECT_EQ(call("end_session", {{"sid", "abcdefghijklmnopqrstu"}}), "error: unexpected answer: sid");
  // A 403 is a refusal, unlike the 404 above: it is answered as an error and opens nothing.
  f_.service().reply("POST", "/session/api/sessions/", {403, "{}"});
  EXPECT_EQ(call("end_session", {{"sid", kTestSid}}), "error: removed");
  f_.service().reply("POST", "/session/api/sessions/", {200, "{}"});
  EXPECT_EQ(call("end_session", {{"sid", kTestSid}}), R"({"ended":true})");
  // Still the one page from the 404; the malformed id, the 403 and the success added none.
  EXPECT_EQ(f_.opened().size(), 1u);
}

TEST_F(HandlersTest, LookupsAnswerNullWhereTheyFail) {
  // A failing service must give null, not an error.
  f_.service().reply("GET", "/session/api/compat", {503, "{}"});
  EXPECT_EQ(call("compat_info"), "null");
  f_.service().reply("GET", "/session/api/compat", {200, R"({"app_min":"0.4.0","plugin_min":"1.0.0","notes":"n"})"});
  // Compared as text: nlohmann::json keeps object keys sorted, so the order is stable. "app" is
  // the program's own version, which means this line changes with it.
  EXPECT_EQ(call("compat_info"), R"({"app":"0.4.12","app_min":"0.4.0","notes":"n","plugin_min":"1.0.0"})");
  // Only the kind of JSON is checked for these two, not their contents.
  EXPECT_TRUE(json::parse(call("perm_diagnostics")).is_object());
  EXPECT_TRUE(json::parse(call("plugin_copies")).is_array());
}

TEST_F(HandlersTest, OneTestToneAtATime) {
  // The tone plays through the body's wait, held here until the second call is answered.
  waits_.hold();
  // Invoked through the shell, which gives a future, so the test can go on while the first tone is
  // playing.
  auto first = f_.shell().invoke("main", "device_test_tone", R"({"output":"Speakers"})");
  // The body is now inside its 1250 ms wait, so the second call surely overlaps the first tone.
  EXPECT_EQ(waits_.wait_held(1), (std::vector<HeldWaits::Duration>{1250ms}));
  EXPECT_EQ(call("device_test_tone", {{"output", kSpeakers}}), "error: already playing");
  waits_.release();
  // The refused second call did not disturb the first, which still answers with its device's name
  // as a JSON string.
  EXPECT_EQ(answer_text(first.get()), "\"Speakers\"");
}

TEST_F(HandlersTest, AMicrophoneTestRunsUntilStopped) {
  EXPECT_EQ(call("device_test_start", {{"mic", kSilentMic}}), "\"Silent Mic\"");
  EXPECT_TRUE(f_.app().device_test.get());
  EXPECT_EQ(call("device_test_stop"), "null");
  EXPECT_FALSE(f_.app().device_test.get());
  // Stopping with no test running is accepted and also answers null.
  EXPECT_EQ(call("device_test_stop"), "null");
}

// A microphone whose start hangs: the body's own wait gives up at 5 s on the
// clock that also runs the frame's 8 s limit, so the answer is the body's.
TEST(MicrophoneCheckTest, AMicrophoneThatNeverStartsAnswersAtFiveSeconds) {
  // Three one-way flags shared by the test and the device's callbacks: reached when the start is
  // entered, open when it may go on, closed when the device is let go. One pair of functions
  // serves them all through a pointer to member.
  struct Gate {
    std::mutex mu;
    bool reached = false, open = false, closed = false;
    hv::testing::Notifier changed;
    void set(bool Gate::*flag) {
      {
        // The lock ends with this block, before notify, so a woken waiter can take the mutex at
        // once to read its flag.
        std::lock_guard lock(mu);
        this->*flag = true;
      }
      changed.notify();
    }
    bool wait(bool Gate::*flag) {
      return changed.wait([&] {
        std::lock_guard lock(mu);
        return this->*flag;
      });
    }
  };
  auto gate = std::make_shared<Gate>();
  auto audio = std::make_shared<platform::NullAudioHost>();
  platform::NullDeviceSpec mic =
      platform::null_device("Stuck Mic", platform::AudioDirection::kInput, {48000, 1, platform::SampleFormat::kF32});
  // The callbacks own a share of the gate, so it stays valid for as long as the device keeps them.
  // The start reports that it was entered and then blocks until the test opens the gate.
  mic.on_start = [gate] {
    gate->set(&Gate::reached);
    (void)gate->wait(&Gate::open);
  };
  mic.on_close = [gate] { gate->set(&Gate::closed); };
  audio->add_device(std::move(mic));
  BridgeFixture f([&](shell::AppParts& parts) {
    parts.ports.audio = audio;
    // App's clock is set to the runtime's manual one, so advance moves the body's 5 s wait and the
    // 8 s limit together. The cast to a reference throws if the runtime is of another type.
    parts.ports.clock = &dynamic_cast<hv::testing::ManualSessionRuntime&>(*parts.runtime.session).fake_clock();
  });
  add_service_handlers(f.dispatcher());

  auto reply = f.shell().invoke("main", "device_test_start", R"({"mic":"Stuck Mic"})");
  ASSERT_TRUE(gate->wait(&Gate::reached));
  // At 4.999 s nothing may be answered yet; the next millisecond ends the body's wait, still 3 s
  // before the frame's limit.
  f.runtime().advance(5s - 1ms, 1s);
  EXPECT_EQ(reply.wait_for(0s), std::future_status::timeout);
  f.runtime().advance(1ms);
  ASSERT_EQ(reply.wait_for(hv::testing::kWaitBound), std::future_status::ready);
  EXPECT_EQ(answer_text(reply.get()), "error: the microphone did not start");
  // A failed start must leave no device test behind in App.
  EXPECT_FALSE(f.app().device_test.get());
  // The test's thread, told to stop, ends once its device lets go; it reads
  // App's clock until then.
  gate->set(&Gate::open);
  // Waiting for the close keeps f, and with it the clock, alive until the thread has let go of the
  // device.
  EXPECT_TRUE(gate->wait(&Gate::closed));
}

TEST_F(HandlersTest, RecordingOutsideASession) {
  // Signed in but with no session joined. The arguments are complete, so the refusal comes from
  // the body and not from decoding.
  EXPECT_EQ(call("rec_start", {{"picture", true}, {"stems", false}}), "error: not in a session");
  EXPECT_EQ(call("rec_stop"), "error: Not recording");
}

}  // namespace
}  // namespace hv::commands
