/*
 * Tests the door commands against a scripted HTTP service, using the fixture's context, fake
 * clock, log and clip buffer. The tests script replies by method and path, run a command and check
 * both its result and what it left behind: the requests sent, the open-door flag, the number of
 * forgotten sign-ins or the session handle. The two quit tests also need a thread group and a
 * HeldRoute, since the close request runs on another thread and has to be waited for.
 */
#include "desktop/service/door_commands.h"

#include <gtest/gtest.h>

#include <future>

#include "base/str_cat.h"
#include "desktop/service/tests/door_fixture.h"
#include "testing/notifier.h"
#include "testing/test_sid.h"

namespace hv::service {
namespace {

using hv::testing::ScriptedReply;
using nlohmann::json;

using hv::testing::kTestSid;

class DoorCommandsTest : public testing::DoorTest {
 protected:
  // A result that should have failed is dumped as text, so the mismatch shows what came back
  // instead.
  std::string error_of(const Result<json, FailureText>& r) { return r ? r->dump() : std::string(r.error()); }
};

TEST_F(DoorCommandsTest, RefusalsSendNothing) {
  // Operation names are case-sensitive: door exists, Door does not.
  EXPECT_EQ(error_of(cmd_door_api(ctx_, "Door", json())), "unknown operation");
  EXPECT_EQ(error_of(cmd_door_api(ctx_, "knock", json{{"id", "short"}})), "bad id");
  signed_in_ = false;
  const auto signed_out = cmd_door_api(ctx_, "door", json());
  EXPECT_EQ(error_of(signed_out), "signed_out");
  EXPECT_EQ(signed_out.error().kind, ErrorKind::kSignedOut);
  EXPECT_TRUE(service_->requests().empty());
  // A missing token is not a refusal by the service, so no sign-in is forgotten.
  EXPECT_EQ(forgotten_, 0);
}

TEST_F(DoorCommandsTest, AnswersStatusAndClampedBody) {
  // The body mixes what must be cleaned: a key with a space, which is dropped, and a control
  // character inside msg, which is cut out to leave ab.
  service_->reply("PUT", "/session/api/door", {400, R"({"error":"bad_profile","bad name":1,"msg":"a\u0001b"})"});
  auto r = cmd_door_api(ctx_, "door_open", json{{"my_role", "dj"}, {"seeking", {"mc"}}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, json({{"status", 400}, {"body", {{"error", "bad_profile"}, {"msg", "ab"}}}}));
  const auto sent = service_->requests().back();
  EXPECT_EQ(sent.method, "PUT");
  EXPECT_EQ(sent.target, "/session/api/door");
  // The command adds mode itself; the arguments above do not have it.
  EXPECT_EQ(json::parse(sent.body), json({{"my_role", "dj"}, {"seeking", {"mc"}}, {"mode", "write"}}));
  EXPECT_EQ(sent.headers.at("authorization"), "Bearer " + token_);
  // A 400 to door_open must not mark the door as open.
  EXPECT_FALSE(*door_open_);
}

TEST_F(DoorCommandsTest, KeepsDoorIsOpen) {
  const json profile = {{"my_role", "dj"}, {"seeking", {"mc"}}};
  const json sid = {{"sid", kTestSid}};
  // before is the flag set ahead of the call, and after is the value expected once it returns.
  // Differing values show that the call changed the flag, equal ones that it was left alone.
  // ready_off and door_close clear it even on an error status, while a failed read of door or
  // ready keeps it.
  const struct { const char* name; const char* op; json args; const char* method; const char* path;
                 uint16_t status; const char* reply; bool before; bool after; } kCases[] = {
      {"open 201", "door_open", profile, "PUT", "/session/api/door", 201, "{}", false, true},
      {"open 200", "door_open", profile, "PUT", "/session/api/door", 200, "{}", false, true},
      {"open 400", "door_open", profile, "PUT", "/session/api/door", 400, "{}", false, false},
      {"door with a door", "door", json(), "GET", "/session/api/door", 200, R"({"door":{"id":"x"}})", false, true},
      {"door without one", "door", json(), "GET", "/session/api/door", 200, R"({"door":null})", true, false},
      {"door 500", "door", json(), "GET", "/session/api/door", 500, "{}", true, true},
      {"heartbeat", "heartbeat", json(), "POST", "/session/api/door/heartbeat", 200, R"({"door":{}})", false, true},
      {"ready waiting", "ready_on", json(), "PUT", "/session/api/ready", 200, R"({"ready":{"state":"waiting"}})",
       false, true},
      {"ready matched", "ready", json(), "GET", "/session/api/ready", 200, R"({"ready":{"state":"matched"}})", true,
       false},
      {"ready state not text", "ready_next", sid, "POST", "/session/api/ready/sessions/", 200,
       R"({"ready":{"state":1}})", true, false},
      {"ready absent", "ready_skip", sid, "POST", "/session/api/ready/sessions/", 200, "{}", true, false},
      {"ready 404", "ready", json(), "GET", "/session/api/ready", 404, "{}", true, true},
      {"ready off 500", "ready_off", json(), "DELETE", "/session/api/ready", 500, "{}", true, false},
      {"close 404", "door_close", json(), "DELETE", "/session/api/door", 404, "{}", true, false},
      {"knock accepted", "knock_accept", json{{"id", "knock-123456"}}, "POST", "/session/api/door/knocks/", 200, "{}",
       true, false},
      {"knock accept 409", "knock_accept", json{{"id", "knock-123456"}}, "POST", "/session/api/door/knocks/", 409,
       "{}", true, true},
      {"other operation", "knocks", json(), "GET", "/session/api/door/knocks", 200, R"({"door":null})", true, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    service_->reply(c.method, c.path, {c.status, c.reply});
    *door_open_ = c.before;
    auto r = cmd_door_api(ctx_, c.op, c.args);
    ASSERT_TRUE(r) << r.error();
    // The status is passed through as a result even when it is 500.
    EXPECT_EQ((*r)["status"], c.status);
    EXPECT_EQ(*door_open_, c.after);
  }
}

TEST_F(DoorCommandsTest, FailedCalls) {
  *door_open_ = true;
  DoorContext unreachable = ctx_;  // nothing listens on port 1
  unreachable.client =
      *ApiClient::create(testing::kBase, hv::testing::service_test_net(testing::kDomain, 1, 0, ca().ca_pem()));
  const auto offline = cmd_door_api(unreachable, "door_close", json());
  EXPECT_EQ(error_of(offline), "Can't reach hv.test. Check your internet connection and try again.");
  EXPECT_EQ(offline.error().kind, ErrorKind::kNetwork);
  EXPECT_TRUE(*door_open_);  // the quit still closes the door
  EXPECT_EQ(forgotten_, 0);

  service_->reply("GET", "/session/api/knock", {401, "{}"});
  EXPECT_EQ(error_of(cmd_door_api(ctx_, "my_knock", json())), "signed_out");
  EXPECT_EQ(forgotten_, 1);
  EXPECT_TRUE(*door_open_);
  EXPECT_EQ(error_of(cmd_door_api(ctx_, "my_knock", json())), "signed_out");  // no token left
}

TEST_F(DoorCommandsTest, InlinesFortyAvatars) {
  json people = json::array();
  // Five more than the limit of forty, so avatars 0 to 39 must be inlined and 40 to 44 emptied.
  for (int i = 0; i < 45; ++i) people.push_back({{"avatar", str_cat({"a", std::to_string(i)})}, {"handle", "h"}});
  people.push_back({{"avatar", {{"avatar", "inner"}}}});  // not a text: neither changed nor entered
  service_->reply("GET", "/session/api/door/knocks", {200, json{{"knocks", people}}.dump()});
  auto r = cmd_door_api(ctx_, "knocks", json());
  ASSERT_TRUE(r) << r.error();
  const json& out = (*r)["body"]["knocks"];
  ASSERT_EQ(out.size(), 46u);
  for (int i = 0; i < 45; ++i) {
    EXPECT_EQ(out[i]["avatar"], i < 40 ? "data:a" + std::to_string(i) : "") << i;
  }
  EXPECT_EQ(out[45]["avatar"], json({{"avatar", "inner"}}));
}

TEST_F(DoorCommandsTest, DoorRoom) {
  clips_.running = true;
  // The buffer is running, yet without a session the answer says it is not.
  EXPECT_EQ(cmd_door_room(ctx_), json({{"open_door", false}, {"buffering", false}}));
  handle_ = SessionHandle::create(token_, kTestSid, client_, clock_);
  EXPECT_EQ(cmd_door_room(ctx_), json({{"open_door", false}, {"buffering", false}}));  // no join data yet

  // One reply with mixed allowed values, so that a wrongly copied field can show in the comparison
  // below.
  service_->on("POST", "/session/api/sessions/", [](const hv::testing::HttpExchange&) {
    return ScriptedReply{200, R"({"token":"t","ws":"wss://relay.hv.test/session/ws","relay":"eu-1","relay_epoch":1,)"
                              R"("exp":99999999999,"open_door":true,"stranger":true,"ready":true,"files":"audio_midi",)"
                              R"("allowed":{"daw_audio":true,"mic":true,"camera":false,"screen":false,"control":false}})"};
  });
  // Join data arrives on a pool thread, so the promise carries the result back and the wait is
  // bounded at 20 seconds.
  std::promise<relay::TicketResult> done;
  handle_->fetch_ticket([&done](relay::TicketResult t) { done.set_value(std::move(t)); });
  auto ticket = done.get_future();
  ASSERT_EQ(ticket.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  ASSERT_TRUE(ticket.get());
  const json want = {{"open_door", true}, {"stranger", true}, {"ready", true}, {"files", "audio_midi"},
                     {"allowed", {{"daw_audio", true}, {"mic", true}, {"camera", false}, {"screen", false},
                                  {"control", false}}},
                     {"buffering", true}};
  EXPECT_EQ(cmd_door_room(ctx_), want);

  const uint64_t generation = handle_->relay_generation();
  cmd_door_refresh_token(ctx_);
  // The refresh raises the generation by one and clears the join data, which turns the next answer
  // back into the empty one.
  EXPECT_EQ(handle_->relay_generation(), generation + 1);
  EXPECT_EQ(cmd_door_room(ctx_), json({{"open_door", false}, {"buffering", false}}));
  handle_.reset();
  cmd_door_refresh_token(ctx_);  // no session: nothing happens
}

// The close goes out on a thread of its own that the quit does not join:
// the route tells the test when it arrived and holds it as long as asked.
struct HeldRoute {
  hv::testing::Notifier notifier;
  // Atomic because the route handler and the test use them from different threads.
  std::atomic<int> arrived{0};
  std::atomic<bool> release{false};
};

TEST_F(DoorCommandsTest, QuitClosesAnOpenDoorOnce) {
  auto route = std::make_shared<HeldRoute>();
  route->release = true;
  service_->on("DELETE", "/session/api/door", [route](const hv::testing::HttpExchange&) {
    ++route->arrived;
    route->notifier.notify();
    return ScriptedReply{204, ""};
  });
  ThreadGroup threads;
  ctx_.threads = &threads;
  door_close_at_quit(ctx_);  // flag false: nothing sent, no wait
  // A fresh fake clock shows the start time, so equality means that no time was spent waiting.
  EXPECT_EQ(clock_.now(), hv::testing::FakeClock().now());
  EXPECT_EQ(log_->count("HalvernSession::door", "quitting: closed the open door"), 0u);

  *door_open_ = true;
  door_close_at_quit(ctx_);
  // Cleared by the quit itself, which is why the second quit below sends nothing.
  EXPECT_FALSE(*door_open_);
  EXPECT_EQ(log_->count("HalvernSession::door", "quitting: closed the open door"), 1u);
  // The close can arrive after door_close_at_quit has returned, so the count is waited for before
  // the request is read.
  ASSERT_TRUE(route->notifier.wait([&] { return route->arrived == 1; }));
  EXPECT_EQ(service_->requests().back().target, "/session/api/door");
  door_close_at_quit(ctx_);  // the flag is spent: only one close
  EXPECT_EQ(log_->count("HalvernSession::door", "quitting: closed the open door"), 1u);
  EXPECT_EQ(route->arrived, 1);
}

TEST_F(DoorCommandsTest, QuitWaitsTwoSecondsForAStalledService) {
  auto route = std::make_shared<HeldRoute>();
  service_->on("DELETE", "/session/api/door", [route](const hv::testing::HttpExchange&) {
    ++route->arrived;
    route->notifier.notify();
    // Holds the answer back until the test releases it, which makes the service look stalled.
    EXPECT_TRUE(route->notifier.wait([&] { return route->release.load(); }));
    return ScriptedReply{204, ""};
  });
  ThreadGroup threads;  // joined once the route is released
  ctx_.threads = &threads;
  *door_open_ = true;
  const auto started = clock_.now();
  door_close_at_quit(ctx_);
  const auto waited = clock_.now() - started;
  // Measured on the fixture's clock: the quit gives up after two seconds, with 50 milliseconds
  // allowed for the last step.
  EXPECT_GE(waited, std::chrono::seconds(2));
  EXPECT_LE(waited, std::chrono::milliseconds(2050));
  // Logged as closed although the service has not answered yet.
  EXPECT_EQ(log_->count("HalvernSession::door", "quitting: closed the open door"), 1u);
  EXPECT_TRUE(route->notifier.wait([&] { return route->arrived == 1; }));
  // Release is set before the notify, so the woken handler finds it true; without it the thread
  // group's join at the end would wait for the handler.
  route->release = true;
  route->notifier.notify();
}

}  // namespace
}  // namespace hv::service
