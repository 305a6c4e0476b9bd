/*
 * Checks the commands that stand between the chat's page and the requests: they get the token,
 * apply the session's file rule, make the call, and answer with JSON or with an error that has a
 * text and a kind. The fixture fills a ChatContext with callbacks that read its members, so a test
 * changes signed_in_, rule_ or current_ and the next command sees it. The tests at the end cover
 * the digest and the raw message body, and need no service.
 */
#include "desktop/service/calls/chat_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "desktop/service/calls/chat_calls.h"
#include "desktop/service/calls/chat_hash.h"
#include "testing/service_fixture/service_fixture.h"

namespace hv::service {
namespace {

using nlohmann::json;

const std::string kChatCommandsSid(22, 's');

// Takes a view so that slices can be hashed without copying them. The bytes behind it must stay in
// place while the span is in use.
ByteSpan chunk_bytes(std::string_view s) { return ByteSpan(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

class ChatCommandsTest : public testing::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    ctx_.client = client_;
    // Reads signed_in_ at the time of the call, so a test can sign out and in again without
    // building a new context.
    ctx_.device_token = [this]() -> Result<std::string, std::string> {
      if (!signed_in_) return Unexpected(std::string("signed_out"));
      return token_;
    };
    ctx_.session_file_rule = [this] { return rule_; };
    ctx_.current_session = [this] { return current_; };
  }
  // Gives a success a text of its own, so a comparison with an expected error fails readably
  // instead of reading an error that isn't there.
  std::string error_text(const ChatAnswer& a) const { return a ? std::string("(answered)") : std::string(a.error()); }

  ChatContext ctx_;
  bool signed_in_ = true;
  // Empty while nothing is known about the room; no file is held back then.
  std::optional<std::string> rule_;
  std::optional<std::string> current_;
};

TEST_F(ChatCommandsTest, SignedOutSendsNothing) {
  signed_in_ = false;
  const std::string chunk = "abc";
  // The list is built before the loop body starts, so all five commands have run by the first
  // check.
  for (const ChatAnswer& a : {cmd_chat_upload_start(ctx_, kChatCommandsSid, "a.wav", 3, ""),
                              cmd_chat_upload_chunk(ctx_, "f1", 0, chunk_bytes(chunk)), cmd_chat_send(ctx_, kChatCommandsSid, "hi"),
                              cmd_chat_list(ctx_, kChatCommandsSid, std::nullopt), cmd_chat_file_delete(ctx_, "f1")}) {
    EXPECT_EQ(error_text(a), "signed_out");
  }
  EXPECT_TRUE(service_->requests().empty());
}

TEST_F(ChatCommandsTest, SessionFileRule) {
  const std::string refused = "Until you are contacts, only audio and MIDI files can be sent here.";
  // The rule blocks a file only when it is "audio_midi" and the upload goes to the current
  // session. So beat.flp is refused there, but passes for another session, with no current
  // session, or under "all".
  const struct { const char* name; std::optional<std::string> rule; std::optional<std::string> current;
                 const char* file; bool blocked; } kCases[] = {
      {"current, audio_midi, flp", "audio_midi", kChatCommandsSid, "beat.flp", true},
      {"current, audio_midi, wav", "audio_midi", kChatCommandsSid, "take.wav", false},
      {"other session", "audio_midi", std::string(22, 'o'), "beat.flp", false},
      {"no current session", "audio_midi", std::nullopt, "beat.flp", false},
      {"rule all", "all", kChatCommandsSid, "beat.flp", false},
      {"no room info", std::nullopt, kChatCommandsSid, "beat.flp", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    rule_ = c.rule;
    current_ = c.current;
    // Forgets the requests of earlier cases, so the check below speaks of this one alone: a
    // blocked file must not reach the service.
    service_->clear_requests();
    const ChatAnswer a = cmd_chat_upload_start(ctx_, kChatCommandsSid, c.file, 10, "");
    EXPECT_EQ(a ? "" : a.error(), c.blocked ? refused : "");
    EXPECT_EQ(service_->requests().empty(), c.blocked);
  }
}

TEST_F(ChatCommandsTest, AnswersAndErrorTexts) {
  auto started = cmd_chat_upload_start(ctx_, kChatCommandsSid, "take.wav", 4, "");
  ASSERT_TRUE(started);
  EXPECT_EQ((*started)["chunk_size"], kChatChunkMax);
  const std::string fid = (*started)["file"]["id"];
  // Four bytes were announced and four are sent, so this one chunk completes the file and the
  // answer carries the chat message for it.
  auto done = cmd_chat_upload_chunk(ctx_, fid, 0, chunk_bytes("take"));
  ASSERT_TRUE(done);
  EXPECT_EQ((*done)["file"]["complete"], true);
  EXPECT_EQ((*done)["message"]["file"]["id"], fid);
  // A wrong offset is an answer here, not an error: the service holds 4 bytes, and the page is
  // told to go on from there.
  EXPECT_EQ(*cmd_chat_upload_chunk(ctx_, fid, 0, chunk_bytes("take")), (json{{"resume", 4}}));

  auto sent = cmd_chat_send(ctx_, kChatCommandsSid, "hello");
  ASSERT_TRUE(sent);
  auto listed = cmd_chat_list(ctx_, kChatCommandsSid, std::nullopt);
  ASSERT_TRUE(listed);
  // Without a position the command asks from 0.
  EXPECT_EQ(service_->requests().back().target, "/session/api/sessions/" + kChatCommandsSid + "/chat?after=0");
  // The finished upload left a message as well, so the text sent afterwards is the second entry.
  ASSERT_EQ((*listed)["messages"].size(), 2u);
  EXPECT_EQ((*listed)["messages"][1], *sent);
  EXPECT_EQ((*listed)["more"], false);
  // A delete has nothing to tell, so success is JSON null.
  EXPECT_EQ(*cmd_chat_file_delete(ctx_, fid), json(nullptr));

  std::atomic<int> hooks{0};
  // Swaps in a client that counts sign-out hooks. The 401 below must reach the page as
  // "signed_out" while the count stays at 0.
  ctx_.client = *ApiClient::create(testing::kBase, net_, {.on_signed_out = [&] { ++hooks; }});
  service_->reply("GET", "/session/api/sessions/", {403, "{}"});
  EXPECT_EQ(error_text(cmd_chat_list(ctx_, kChatCommandsSid, 4)), "You're not in this session any more.");
  service_->reply("POST", "/session/api/sessions/", {410, "{}"});
  EXPECT_EQ(error_text(cmd_chat_send(ctx_, kChatCommandsSid, "hi")), "This session has ended.");
  service_->reply("POST", "/session/api/sessions/", {401, "{}"});
  EXPECT_EQ(error_text(cmd_chat_send(ctx_, kChatCommandsSid, "hi")), "signed_out");
  service_->reply("POST", "/session/api/sessions/", {502, "{}"});
  // A status with no sentence of its own names the host and the number.
  EXPECT_EQ(error_text(cmd_chat_send(ctx_, kChatCommandsSid, "hi")), "hv.test answered 502");
  EXPECT_EQ(hooks.load(), 0);

  // The client gives up after 200 ms and the reply takes 1000 ms, so the request runs out of time.
  // The page is told there is no connection.
  ctx_.client = client_with_limit(std::chrono::milliseconds(200));
  service_->reply("POST", "/session/api/sessions/", {200, "{}", "application/json", {}, std::chrono::milliseconds(1000)});
  EXPECT_EQ(error_text(cmd_chat_send(ctx_, kChatCommandsSid, "hi")), "No connection to hv.test right now.");
}

// The kinds the chat's page acts on: retry, start an upload anew, show
// sign-in, mark a file blocked.
TEST_F(ChatCommandsTest, FailuresCarryTheKindsThePagesActOn) {
  auto started = cmd_chat_upload_start(ctx_, kChatCommandsSid, "take.wav", 4, "");
  ASSERT_TRUE(started);
  const std::string fid = (*started)["file"]["id"];
  // Text and kind are checked apart, because different texts can share a kind: the 400 and the 404
  // both count as a refused upload. A 503 has no kind, since it says nothing about the file or the
  // session.
  const struct {
    const char* name;
    hv::testing::ScriptedReply reply;
    const char* text;
    ErrorKind kind;
  } kCases[] = {
      {"refused in the service's words", {400, R"({"message":"The file was damaged on the way"})"},
       "The file was damaged on the way", ErrorKind::kUploadRefused},
      {"file gone", {404, R"({"error":"not_found"})"}, "Sessions in the app are not switched on for your account yet.",
       ErrorKind::kUploadRefused},
      {"session ended", {410, "{}"}, "This session has ended.", ErrorKind::kSessionEnded},
      {"sign-in refused", {401, "{}"}, "signed_out", ErrorKind::kSignedOut},
      {"server fault", {503, "{}"}, "hv.test answered 503", ErrorKind::kNone},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    service_->reply("PUT", "/session/api/files/", c.reply);
    const ChatAnswer a = cmd_chat_upload_chunk(ctx_, fid, 0, chunk_bytes("take"));
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), c.text);
    EXPECT_EQ(a.error().kind, c.kind);
  }
  const ChatAnswer blocked = cmd_chat_upload_start(ctx_, kChatCommandsSid, "setup.exe", 4, "");
  ASSERT_FALSE(blocked);
  // Refused by its name, with a kind that lets the page mark the file.
  EXPECT_EQ(blocked.error().kind, ErrorKind::kBlockedFile);
  signed_in_ = false;
  EXPECT_EQ(cmd_chat_list(ctx_, kChatCommandsSid, std::nullopt).error().kind, ErrorKind::kSignedOut);
  // Needed before the timeout case: while signed out, the command would end at the token and never
  // reach the network.
  signed_in_ = true;
  ctx_.client = client_with_limit(std::chrono::milliseconds(200));
  service_->reply("POST", "/session/api/sessions/", {200, "{}", "application/json", {}, std::chrono::milliseconds(1000)});
  EXPECT_EQ(cmd_chat_send(ctx_, kChatCommandsSid, "hi").error().kind, ErrorKind::kNetwork);
}

TEST(ChatHashTest, DigestsInSlices) {
  ChatHashState empty;
  // The SHA-256 of no data at all, so a state that was never updated can still be finished.
  EXPECT_EQ(chat_hash_finish(empty), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  ChatHashState abc;
  chat_hash_update(abc, chunk_bytes("a"));
  // An empty slice between "a" and "bc" must leave the digest as that of "abc".
  chat_hash_update(abc, chunk_bytes(""));
  chat_hash_update(abc, chunk_bytes("bc"));
  EXPECT_EQ(chat_hash_finish(abc), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 196625 bytes, which the loop below cuts into 196 slices of 1000 and a last one of 625. The
  // digest must not depend on where the cuts fall.
  const std::string big(3 * 65536 + 17, 'q');
  ChatHashState whole, sliced;
  chat_hash_update(whole, chunk_bytes(big));
  for (size_t at = 0; at < big.size(); at += 1000) chat_hash_update(sliced, chunk_bytes(std::string_view(big).substr(at, 1000)));
  EXPECT_EQ(chat_hash_finish(sliced), chat_hash_finish(whole));
}

// The flag says whether the body arrived as raw bytes. Without it the body is refused, even though
// there are bytes to read.
TEST(IpcBodyTest, RawBytesOnly) {
  const std::string bytes = "xyz";
  EXPECT_EQ(ipc_raw_body_bytes({true, chunk_bytes(bytes)})->size(), 3u);
  EXPECT_EQ(ipc_raw_body_bytes({false, chunk_bytes(R"({"a":1})")}).error(), "expected bytes");
}

}  // namespace
}  // namespace hv::service
