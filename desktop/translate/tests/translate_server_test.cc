/*
 * Tests the calls between the app and the translation service against a service double.
 * `translate_server_apply` posts the user's choice for the running session and hands the service's
 * answer to the translator's inbox as a ServerState. `cmd_translate_room` queries the same path
 * for the interface, and `tr_server_thread` makes one translation call and posts its ServerResult.
 * The fixture puts its own inbox behind the running translation, so the tests read what the
 * translator would receive.
 */
#include "desktop/translate/translate_server.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "desktop/translate/tests/translate_fixture.h"

namespace hv::translate {
namespace {

using hv::testing::HttpExchange;
using hv::testing::ScriptedReply;

constexpr const char* kSid = "AbCdEfGhIjKlMnOpQrStUv";  // 22 characters

class TranslateServerTest : public ::testing::Test {
 protected:
  // A running translation of kSid whose messages land in `inbox`.
  void run_translator(std::optional<bool> server_override = std::nullopt) {
    // `set_running` records the session id "s1", which the service client refuses, so it is
    // replaced with a well-formed one. A second call replaces the translation recorded before.
    trtest::set_running(app, trtest::session_token(), inbox);
    app.running.with([&](std::optional<RunningTranslator>& r) {
      r->session_id = kSid;
      r->server_override = server_override;
    });
  }
  std::optional<TranslatorMsg> next_message() {
    // Waits up to the test bound and yields nothing if no message came, so callers assert on the
    // result before they read it.
    return inbox->receive_until(std::chrono::steady_clock::now() + hv::testing::kWaitBound);
  }
  void set_quality(const std::string& quality) {
    TrSettings s = tr_settings_default();
    s.quality = quality;
    // The settings file cannot be written until its folder exists.
    std::filesystem::create_directories(host.data_dir());
    ASSERT_TRUE(translate_settings_store(app, s));
  }
  size_t room_posts() { return service().request_count(std::string("/session/api/sessions/") + kSid + "/translate"); }
  hv::testing::ServiceDouble& service() { return pack_service.service; }

  trtest::PackService pack_service;
  trtest::LiveHost host{pack_service.client};
  TranslateApp app{host};
  std::shared_ptr<TranslatorInbox> inbox = std::make_shared<TranslatorInbox>();
};

TEST_F(TranslateServerTest, TellsTheServiceTheChoiceAndTheTranslatorTheAnswer) {
  set_quality("server");
  translate_server_apply(app);  // nothing runs: no request
  EXPECT_EQ(room_posts(), 0u);

  // `sent` is the choice posted to the service and `want` is what the translator hears. An
  // override of false beats the "server" quality: false is posted, and the state stays off
  // although the reply says allowed. That reply carries no reason, so the note is empty.
  const struct {
    const char* name;
    std::optional<bool> server_override;
    ScriptedReply reply;
    bool sent;
    ServerState want;
  } cases[] = {
      {"refused by the service", std::nullopt, {200, R"({"allowed":false,"reason":"Not in this room."})"}, true,
       {"Not in this room.", false}},
      {"allowed", std::nullopt, {200, R"({"allowed":true,"reason":"ok"})"}, true, {"ok", true}},
      {"the session says no", false, {200, R"({"allowed":true})"}, false, {"", false}},
      {"service failing", std::nullopt, {503, "{}"}, true, {kServerUnreachableNote, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Forgets the previous case's request, so that the count of one below belongs to this case.
    service().clear_requests();
    service().reply("POST", std::string("/session/api/sessions/") + kSid + "/translate", c.reply);
    run_translator(c.server_override);
    translate_server_apply(app);
    // Receiving the message first also makes sure the request has been recorded before it is
    // inspected.
    auto msg = next_message();
    ASSERT_TRUE(msg);
    const auto& state = std::get<ServerState>(*msg);
    EXPECT_EQ(state.note, c.want.note);
    EXPECT_EQ(state.on, c.want.on);
    ASSERT_EQ(service().requests().size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(service().requests()[0].body), (nlohmann::json{{"server", c.sent}}));
  }
}

TEST_F(TranslateServerTest, BadSessionIdAndSignedOut) {
  // A session id the service client refuses counts as a failed update.
  trtest::set_running(app, trtest::session_token(), inbox);  // session id "s1"
  translate_server_apply(app);
  auto msg = next_message();
  ASSERT_TRUE(msg);
  EXPECT_EQ(std::get<ServerState>(*msg).note, kServerUnreachableNote);
  // This id has 21 characters, one short of a valid one. It is refused before anything is sent,
  // which the request count confirms for both bad ids.
  EXPECT_EQ(cmd_translate_room(app, "AbCdEfGhIjKlMnOpQrStU").error(), "unexpected answer: sid");
  EXPECT_EQ(service().requests().size(), 0u);

  // Signed out: the translator hears nothing, the room query answers "signed_out".
  host.token.reset();
  // Called directly and not through a started thread, so the work is over on return and the inbox
  // can be checked without waiting.
  translate_server_thread(std::make_shared<TranslatorSender>(inbox), kSid, app, true);
  EXPECT_FALSE(inbox->receive_until(std::chrono::steady_clock::now()));
  EXPECT_EQ(cmd_translate_room(app, kSid).error(), "signed_out");
  EXPECT_EQ(service().requests().size(), 0u);
}

TEST_F(TranslateServerTest, RoomStateForTheInterface) {
  // No translation is running here, and the query works without one. The "x" among the user ids is
  // not a number and is skipped, leaving [4,9], and the keys come out in alphabetical order
  // whatever order the service used.
  service().reply("GET", std::string("/session/api/sessions/") + kSid + "/translate",
                  {200, R"({"server_uids":[4,"x",9],"stranger":true,"allowed":true,"reason":"r"})"});
  auto room = cmd_translate_room(app, kSid);
  ASSERT_TRUE(room) << room.error();
  EXPECT_EQ(translate_room_json(*room), R"({"allowed":true,"reason":"r","server_uids":[4,9],"stranger":true})");
  service().reply("GET", std::string("/session/api/sessions/") + kSid + "/translate", {500, "{}"});
  EXPECT_EQ(cmd_translate_room(app, kSid).error(), "hv.test answered 500");
}

TEST_F(TranslateServerTest, OneServerCallBackToTheTranslator) {
  auto translator = std::make_shared<TranslatorSender>(inbox);
  auto server = std::make_shared<service::ServerTranslator>(
      kSid, pack_service.client, [] { return std::optional<std::string>("device-token-1"); }, host.clock());
  // The 7 passed along with the request comes back as `seq`, together with the source text, which
  // lets the translator match the result to its caption.
  tr_server_thread(translator, server_translate_fn(server), {{"en", {"ru"}, "hello", {}}, 7});
  auto msg = next_message();
  ASSERT_TRUE(msg);
  const auto& result = std::get<ServerResult>(*msg);
  EXPECT_EQ(result.text, "hello");
  EXPECT_EQ(result.seq, 7u);
  ASSERT_TRUE(result.translations);
  ASSERT_EQ(result.translations->size(), 1u);
  EXPECT_EQ((*result.translations)[0].lang, "ru");
  EXPECT_EQ((*result.translations)[0].text, "privet");

  // A failed call comes back without text; a translator gone drops it.
  service().reply("POST", "/session/api/translate", {500, "{}"});
  // The translator is told about a failure as well: seq 8 returns without translations, so its
  // caption is not left waiting for an answer.
  tr_server_thread(translator, server_translate_fn(server), {{"en", {"ru"}, "again", {}}, 8});
  msg = next_message();
  ASSERT_TRUE(msg);
  EXPECT_EQ(std::get<ServerResult>(*msg).seq, 8u);
  EXPECT_FALSE(std::get<ServerResult>(*msg).translations);
  inbox->close();
  // Nothing can be received from here on. The call just has to return normally when its result has
  // nowhere to go.
  tr_server_thread(translator, server_translate_fn(server), {{"en", {"ru"}, "late", {}}, 9});
}

}  // namespace
}  // namespace hv::translate
