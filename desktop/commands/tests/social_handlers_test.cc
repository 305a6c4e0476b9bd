/*
 * Runs the session, invite, contact, block and privacy commands through the dispatcher and checks
 * where each kind of bad input stops. A value of the wrong type or a missing key is answered with
 * an "invalid args" text, a well-typed but unacceptable value with a display text, and neither
 * leads to a request. Values that pass are compared with the body or path the service double
 * received. The last test holds a request open past its time limit to show what happens to a late
 * result.
 */
#include "desktop/commands/src/social_handlers.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <future>
#include <mutex>

#include "base/log.h"
#include "base/str_cat.h"
#include "desktop/commands/src/service_handlers.h"
#include "desktop/shell/device_token.h"
#include "desktop/commands/tests/held_route.h"
#include "testing/bridge/bridge_fixture.h"
#include "testing/log_capture.h"
#include "testing/notifier.h"
#include "testing/test_sid.h"

namespace hv::commands {
namespace {

using namespace std::chrono_literals;
using hv::testing::BridgeFixture;
using nlohmann::json;

using hv::testing::kTestSid;

using hv::testing::answer_text;

// Keeps the lines and wakes waits on them.
class WatchedLog final : public LogSink {
 public:
  void write(const LogRecord& r) override {
    // The line is stored before the notification, so a wait woken by it finds the line already
    // there.
    lines.write(r);
    changed.notify();
  }
  hv::testing::LogCapture lines;
  hv::testing::Notifier changed;
};

class SocialHandlersTest : public ::testing::Test {
 protected:
  SocialHandlersTest() {
    // Members are initialised before this body runs, so the sink exists by now. It goes in before
    // the handlers are added and the sign-in, and the destructor takes it out again, so that later
    // tests do not log into it.
    log_set_sink(watched_);
    add_service_handlers(f_.dispatcher());
    // Signed in from the start, because without a token a command such as blocks_list answers
    // "signed_out" and its own result would not show.
    f_.sign_in();
  }
  ~SocialHandlersTest() override { log_set_sink(nullptr); }
  std::string call(const char* name, const json& args = json::object()) {
    return answer_text(f_.invoke("main", name, args.dump()));
  }
  BridgeFixture f_;
  std::shared_ptr<WatchedLog> watched_ = std::make_shared<WatchedLog>();
  // Points into watched_, so it must stay declared after it: members are initialised in order of
  // declaration.
  hv::testing::LogCapture* log_ = &watched_->lines;
};

// The errors name the page's own key, such as `durationMin`, and the type wanted. For u32, -1 and
// 30.5 fail, and so does 4294967296, one more than the largest u32, 4294967295. For a member given
// by uid or handle, null counts as absent, so two nulls get the same "Who?" as an empty object,
// while a uid of the wrong type is an error even beside a good handle.
TEST_F(SocialHandlersTest, RejectsBadArgumentsBeforeTheBody) {
  const std::string bad = "error: invalid args `";
  const struct {
    const char* name;
    json args;
    std::string want;
  } kCases[] = {
      {"session_create", {{"title", "Jam"}, {"durationMin", -1}},
       bad + "durationMin` for command `session_create`: invalid value: integer `-1`, expected u32"},
      {"session_create", {{"title", "Jam"}, {"durationMin", 30.5}},
       bad + "durationMin` for command `session_create`: invalid type: floating point `30.5`, expected u32"},
      {"session_create", {{"title", "Jam"}, {"durationMin", 4294967296}},
       bad + "durationMin` for command `session_create`: invalid value: integer `4294967296`, expected u32"},
      {"session_create", {{"startsAt", "2030-05-01T18:00:00Z"}},
       bad + "title` for command `session_create`: command session_create missing required key title"},
      {"session_invite", {{"sid", kTestSid}, {"handle", "bo"}},
       bad + "role` for command `session_invite`: command session_invite missing required key role"},
      {"invite_answer", {{"sid", kTestSid}, {"accept", 1}},
       bad + "accept` for command `invite_answer`: invalid type: integer `1`, expected a boolean"},
      {"invite_withdraw", {{"sid", kTestSid}, {"uid", 1.5}},
       bad + "uid` for command `invite_withdraw`: invalid type: floating point `1.5`, expected i64"},
      {"handles_search", json::object(),
       bad + "q` for command `handles_search`: command handles_search missing required key q"},
      {"privacy_set", {{"emailContacts", "yes"}},
       bad + "emailContacts` for command `privacy_set`: invalid type: string \"yes\", expected a boolean"},
      {"contacts_list", {{"q", 3}},
       bad + "q` for command `contacts_list`: invalid type: integer `3`, expected a string"},
      {"contact_request", {{"uid", 1.5}, {"handle", "bo"}},
       bad + "uid` for command `contact_request`: invalid type: floating point `1.5`, expected i64"},
      {"contact_request", {{"uid", "42"}},
       bad + "uid` for command `contact_request`: invalid type: string \"42\", expected i64"},
      {"contact_request", json::object(), "error: Who?"},
      {"contact_request", {{"uid", nullptr}, {"handle", nullptr}}, "error: Who?"},
      {"contact_answer", {{"uid", 7}},
       bad + "action` for command `contact_answer`: command contact_answer missing required key action"},
      {"block_member", json::object(), "error: Who?"},
      {"unblock_member", {{"uid", 2.5}},
       bad + "uid` for command `unblock_member`: invalid type: floating point `2.5`, expected i64"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(str_cat({c.name, " ", c.args.dump()}));
    EXPECT_EQ(call(c.name, c.args), c.want);
  }
  EXPECT_EQ(f_.service().requests().size(), 0u);
  // A refused call also leaves no task in the runtime and writes no log line.
  EXPECT_EQ(f_.runtime().num_tasks(), 0u);
  EXPECT_EQ(log_->lines(), std::vector<std::string>{});
}

// These values have the right types, so they pass the first check and fail on their meaning.
// 2147483648 fits i64 but is one more than the largest 32-bit signed integer, and is refused as a
// uid just as 0 and -1 are. Lengths of 14 and 721 minutes lie just outside 15 to 720. With both
// sid and handle bad, session_invite reports the handle. A search for too little text is no error
// and gives an empty list.
TEST_F(SocialHandlersTest, TheServiceClientsChecksSendNothing) {
  // It has no zone, which makes it a bad start by itself; with "Z" or "+02:00" added it passes,
  // and the length check is reached.
  const std::string t = "2030-05-01T18:00:00";
  const struct {
    const char* name;
    json args;
    const char* want;
  } kCases[] = {
      {"session_create", {{"title", " \x01 "}}, "error: Give the session a name"},
      {"session_create", {{"title", "Jam"}, {"startsAt", t}}, "error: Pick a start date and time"},
      {"session_create", {{"title", "Jam"}, {"startsAt", "2030-05-01 18:00:00Z"}}, "error: Pick a start date and time"},
      {"session_create", {{"title", "Jam"}, {"startsAt", t + "Z"}, {"durationMin", 14}},
       "error: The length must be between 15 minutes and 12 hours"},
      {"session_create", {{"title", "Jam"}, {"startsAt", t + "+02:00"}, {"durationMin", 721}},
       "error: The length must be between 15 minutes and 12 hours"},
      {"session_invite", {{"sid", "short"}, {"handle", "not a handle"}, {"role", "musician"}},
       "error: That is not a Halvern handle"},
      {"session_invite", {{"sid", kTestSid}, {"handle", "bo"}, {"role", "owner"}}, "error: bad invite"},
      {"invite_answer", {{"sid", "short"}, {"accept", true}}, "error: sid"},
      {"invite_withdraw", {{"sid", "short"}, {"uid", 7}}, "error: bad invite"},
      {"invite_withdraw", {{"sid", kTestSid}, {"uid", 0}}, "error: bad invite"},
      {"invite_withdraw", {{"sid", kTestSid}, {"uid", 2147483648}}, "error: bad invite"},
      {"privacy_set", {{"sessionInvites", "Anyone"}}, "error: bad setting"},
      {"contact_request", {{"uid", 0}, {"handle", "bo"}}, "error: bad member"},
      {"contact_request", {{"handle", "b o"}}, "error: That is not a Halvern handle"},
      {"contact_answer", {{"uid", 7}, {"action", "Accept"}}, "error: bad request"},
      {"contact_remove", {{"uid", -1}}, "error: bad member"},
      {"block_member", {{"uid", 2147483648}}, "error: bad member"},
      {"unblock_member", {{"uid", -1}}, "error: bad member"},
      {"handles_search", {{"q", " @b "}}, "[]"},
      {"handles_search", {{"q", ""}}, "[]"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(str_cat({c.name, " ", c.args.dump()}));
    EXPECT_EQ(call(c.name, c.args), c.want);
  }
  EXPECT_EQ(f_.service().requests().size(), 0u);
}

TEST_F(SocialHandlersTest, PassesValuesOnAsTheServiceClientSendsThem) {
  // A length without a start is neither checked nor sent.
  EXPECT_EQ(json::parse(call("session_create", {{"title", "Jam"}, {"durationMin", 5}}))["sid"], kTestSid);
  EXPECT_EQ(json::parse(f_.service().requests().back().body), json({{"title", "Jam"}}));
  (void)call("session_create", {{"title", "Jam"}, {"startsAt", "2030-05-01T18:00:00Z"}, {"durationMin", 15}});
  // The page's startsAt and durationMin go out as starts_at and duration_min, and 15 is the
  // shortest length accepted.
  EXPECT_EQ(json::parse(f_.service().requests().back().body),
            json({{"title", "Jam"}, {"starts_at", "2030-05-01T18:00:00Z"}, {"duration_min", 15}}));
  EXPECT_TRUE(log_->contains("HalvernSession", "session created"));

  // The first 21 characters are exactly the opening brace and the status pair, so the rest of the
  // answer is left open. Given both uid and handle, the request carries the uid alone.
  EXPECT_EQ(call("contact_request", {{"uid", 42}, {"handle", "bo"}}).substr(0, 21), R"({"status":"requested")");
  EXPECT_EQ(json::parse(f_.service().requests().back().body), json({{"uid", 42}}));
  (void)call("block_member", {{"handle", " @@Bo "}});
  // Spaces around the handle and both leading @ signs are dropped, and the capital becomes lower
  // case.
  EXPECT_EQ(json::parse(f_.service().requests().back().body), json({{"handle", "bo"}}));
  // The answer is what the service replied, not an echo: email_sessions comes back true although
  // false was sent. The body holds just the setting that was given.
  EXPECT_EQ(call("privacy_set", {{"emailSessions", false}}),
            R"({"email_contacts":true,"email_sessions":true,"session_invites":"contacts"})");
  EXPECT_EQ(json::parse(f_.service().requests().back().body), json({{"email_sessions", false}}));
  EXPECT_EQ(call("invite_answer", {{"sid", kTestSid}, {"accept", false}}), "null");
  // The boolean picks the path: false goes to "/decline".
  EXPECT_EQ(f_.service().requests().back().target, std::string("/session/api/invites/") + kTestSid + "/decline");

  // Refused by the service: a block by invite is an answer, a 401 signs out.
  f_.service().reply("POST", std::string("/session/api/sessions/") + kTestSid + "/invite",
                     {403, R"({"error":"invite_blocked"})"});
  // This 403 comes back as a plain JSON string starting with "blocked:", not as an "error: " text,
  // so a caller has to look at the prefix.
  EXPECT_EQ(call("session_invite", {{"sid", kTestSid}, {"handle", "@Bo"}, {"role", "musician"}}),
            R"("blocked:They only take invites from contacts - send a contact request or share the link.")");
  EXPECT_EQ(json::parse(f_.service().requests().back().body), json({{"handle", "bo"}, {"role", "musician"}}));
  f_.service().reply("GET", "/session/api/blocks", {401, "{}"});
  EXPECT_EQ(call("blocks_list"), "error: signed_out");
  EXPECT_FALSE(f_.app().device_token.get());
  EXPECT_FALSE(shell::device_token_load(f_.credentials()));
}

// The time limit ends the wait for an answer, not the work. The caller gets one error at 20 s,
// while the held request goes on, creates the session and logs it.
TEST_F(SocialHandlersTest, ASessionCreatedAfterTheLimitStaysWithoutASecondAnswer) {
  HeldRoute held({201, R"({"session":{"sid":"abcdefghijklmnopqrstuv","title":"Jam"}})"});
  f_.service().on("POST", "/session/api/sessions", held.route());
  auto reply = f_.shell().invoke({"main", "session_create", json{{"title", "Jam"}}.dump()});
  // The request must be at the service before the clock moves, or the limit would not be tested
  // against a request in flight.
  ASSERT_TRUE(held.wait_reached());
  // Stops 1 ms short of the limit, at 19.999 s, where the reply must still be pending; the next 1
  // ms brings it.
  f_.runtime().advance(20s - 1ms, 1s);
  EXPECT_EQ(reply.wait_for(0s), std::future_status::timeout);
  f_.runtime().advance(1ms);
  // This wait runs in real time, unlike the runtime's clock, which moves by advance().
  ASSERT_EQ(reply.wait_for(hv::testing::kWaitBound), std::future_status::ready);
  EXPECT_EQ(answer_text(reply.get()), "error: Creating the session is not answering - please try again");
  held.open();
  // The session exists: the body ran to its end, and its answer went nowhere.
  ASSERT_TRUE(watched_->changed.wait([&] { return log_->contains("HalvernSession", "session created"); }));
  // The exact list, in order, shows that the late result added no further line; the single request
  // below shows that nothing was retried.
  EXPECT_EQ(log_->lines(), (std::vector<std::string>{"HalvernSession Creating the session: no answer after 20 s",
                                                     "HalvernSession session created"}));
  EXPECT_EQ(f_.service().request_count("/session/api/sessions"), 1u);
}

}  // namespace
}  // namespace hv::commands
