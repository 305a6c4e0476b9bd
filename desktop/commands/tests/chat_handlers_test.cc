#include "desktop/commands/src/chat_handlers.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <future>

#include "base/log.h"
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
using Headers = std::map<std::string, std::string, std::less<>>;

using hv::testing::kTestSid;

using hv::testing::answer_text;
std::vector<uint8_t> bytes_of(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Registers only the chat handlers and starts signed out; a test that needs the service calls
// sign_in itself.
class ChatHandlersTest : public ::testing::Test {
 protected:
  ChatHandlersTest() { add_chat_handlers(f_.dispatcher()); }

  std::string call(const char* name, const json& args) { return answer_text(f_.invoke("main", name, args.dump())); }
  std::string chunk(std::string_view bytes, Headers headers) {
    return answer_text(f_.invoke_raw("chat_upload_chunk", bytes_of(bytes), std::move(headers)));
  }

  BridgeFixture f_;
};

TEST_F(ChatHandlersTest, ChecksTheChunkHeadersBeforeTheBody) {
  // 20 letters, 19 digits and an underscore make exactly 40 characters, the longest id accepted
  // here. Adding "b" below gives 41, the first length refused.
  const std::string forty = std::string(20, 'a') + std::string(19, '7') + "_";
  // Signed out: a call that passed every check reaches its body, which answers "signed_out".
  const struct {
    // Rows differ in one header fault each, except the first, where both headers are missing and
    // the answer names x-fid, showing that it is checked first. The accepted offsets mark the
    // edges of an unsigned 64-bit number: 0, written "+0", and 18446744073709551615.
    const char* name;
    Headers headers;
    const char* want;
  } kCases[] = {
      {"both missing", {}, "error: missing x-fid"},
      {"fid not text", {{"x-fid", "f\x7f"}, {"x-offset", "0"}}, "error: missing x-fid"},
      {"fid empty", {{"x-fid", ""}, {"x-offset", "0"}}, "error: bad file id"},
      {"fid of 41", {{"x-fid", forty + "b"}, {"x-offset", "0"}}, "error: bad file id"},
      {"fid with a dot", {{"x-fid", "f.1"}, {"x-offset", "0"}}, "error: bad file id"},
      {"offset missing", {{"x-fid", "f1"}}, "error: missing x-offset"},
      {"offset empty", {{"x-fid", "f1"}, {"x-offset", ""}}, "error: bad offset"},
      {"lone plus", {{"x-fid", "f1"}, {"x-offset", "+"}}, "error: bad offset"},
      {"minus zero", {{"x-fid", "f1"}, {"x-offset", "-0"}}, "error: bad offset"},
      {"blank", {{"x-fid", "f1"}, {"x-offset", " 1"}}, "error: bad offset"},
      {"fraction", {{"x-fid", "f1"}, {"x-offset", "1.0"}}, "error: bad offset"},
      {"one past 2^64-1", {{"x-fid", "f1"}, {"x-offset", "18446744073709551616"}}, "error: bad offset"},
      {"fid of 40, plus zero", {{"x-fid", forty}, {"x-offset", "+0"}}, "error: signed_out"},
      {"2^64-1", {{"x-fid", "f1"}, {"x-offset", "18446744073709551615"}}, "error: signed_out"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chunk("x", c.headers), c.want);
  }
  // The headers are valid here and the payload is JSON, so the refusal can only concern the kind
  // of body.
  platform::CommandCall json_call{"main", "chat_upload_chunk", "{}"};
  json_call.headers = {{"x-fid", "f1"}, {"x-offset", "0"}};
  EXPECT_EQ(answer_text(f_.invoke_call(std::move(json_call))), "error: expected bytes");
  EXPECT_EQ(f_.service().requests().size(), 0u);
}

TEST_F(ChatHandlersTest, DecodesArgumentsBeforeAnythingRuns) {
  auto log = std::make_shared<hv::testing::LogCapture>();
  log_set_sink(log);
  // Signed in, so that a call which slipped past decoding could reach the service and would show
  // up in the request count below.
  f_.sign_in();
  const std::string bad = "error: invalid args `";
  const struct {
    const char* name;
    json args;
    std::string want;
  } kCases[] = {
      {"chat_list", {{"sid", kTestSid}, {"after", 12.5}},
       bad + "after` for command `chat_list`: invalid type: floating point `12.5`, expected i64"},
      {"chat_list", {{"after", 1}}, bad + "sid` for command `chat_list`: command chat_list missing required key sid"},
      {"chat_send", {{"sid", kTestSid}}, bad + "text` for command `chat_send`: command chat_send missing required key text"},
      {"chat_upload_start", {{"sid", kTestSid}, {"name", "a.wav"}, {"size", -1}, {"sha256", "00"}},
       bad + "size` for command `chat_upload_start`: invalid value: integer `-1`, expected u64"},
      {"chat_upload_start", {{"sid", kTestSid}, {"name", "a.wav"}, {"size", "10"}, {"sha256", "00"}},
       bad + "size` for command `chat_upload_start`: invalid type: string \"10\", expected u64"},
      {"chat_file_delete", json::object(),
       bad + "fid` for command `chat_file_delete`: command chat_file_delete missing required key fid"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(call(c.name, c.args), c.want);
  }
  // A JSON command sent as raw bytes has no keys to read, so the first key taken, sid, is the one
  // the message names.
  EXPECT_EQ(answer_text(f_.invoke_raw("chat_send", bytes_of("hi"))),
            bad + "sid` for command `chat_send`: command chat_send expected a value for key sid but the IPC call "
                  "used a bytes payload");
  EXPECT_EQ(f_.service().requests().size(), 0u);
  // The refusals must not leave a line in the log either.
  EXPECT_EQ(log->lines(), std::vector<std::string>{});
  // The sink is shared by the whole process, so it is taken back before the next test.
  log_set_sink(nullptr);
}

TEST_F(ChatHandlersTest, UploadsListsSendsAndDeletesAgainstTheService) {
  f_.sign_in();
  // The service's own checks answer before any request.
  EXPECT_EQ(call("chat_upload_start", {{"sid", kTestSid}, {"name", "take.wav"}, {"size", 0}, {"sha256", "00"}}),
            "error: The file is empty.");
  // A size of 0 was refused on this side: the error came without a request.
  EXPECT_EQ(f_.service().requests().size(), 0u);

  // An unusual path for the value: it is set on the service and must come back in the start
  // answer, which shows that the handler passes the service's chunk size on.
  f_.service().chat_chunk_size = 65536;
  const json started = json::parse(call("chat_upload_start",
                                        {{"sid", kTestSid}, {"name", "take.wav"}, {"size", 6}, {"sha256", "ab"}}));
  EXPECT_EQ(started["chunk_size"], 65536);
  const std::string fid = started["file"]["id"];
  // Three of the six announced bytes: the upload is open, so there is no chat message yet.
  const json first = json::parse(chunk("abc", {{"x-fid", fid}, {"x-offset", "0"}}));
  EXPECT_EQ(first["file"]["received"], 3);
  EXPECT_TRUE(first["message"].is_null());
  // A chunk at an offset the service does not expect is told where to go on.
  EXPECT_EQ(chunk("def", {{"x-fid", fid}, {"x-offset", "+0"}}), R"({"resume":3})");
  // Offset 3 plus 3 bytes reaches the announced size of 6, which completes the file and creates
  // its message.
  const json last = json::parse(chunk("def", {{"x-fid", fid}, {"x-offset", "3"}}));
  EXPECT_EQ(last["file"]["complete"], true);
  EXPECT_EQ(last["message"]["file"]["id"], fid);
  EXPECT_EQ(f_.service().chat_file_bytes(fid), "abcdef");

  const json sent = json::parse(call("chat_send", {{"sid", kTestSid}, {"text", "hello"}}));
  EXPECT_EQ(sent["text"], "hello");
  const json list = json::parse(call("chat_list", {{"sid", kTestSid}, {"after", nullptr}}));
  // The finished upload's message comes first and the text "hello" second.
  ASSERT_EQ(list["messages"].size(), 2u);
  EXPECT_EQ(list["messages"][1]["text"], "hello");
  EXPECT_EQ(list["more"], false);
  // A null "after" is sent to the service as after=0, which asks for the list from its start.
  EXPECT_EQ(f_.service().request_count(std::string("/session/api/sessions/") + kTestSid + "/chat?after=0"), 1u);
  EXPECT_EQ(call("chat_file_delete", {{"fid", fid}}), "null");
  EXPECT_FALSE(f_.service().chat_file_bytes(fid));
}

TEST_F(ChatHandlersTest, ASendTheServiceHoldsTimesOutAfterTwentySeconds) {
  auto log = std::make_shared<hv::testing::LogCapture>();
  log_set_sink(log);
  f_.sign_in();
  // Holds the service's answer back until open() is called, so the send stays in flight while the
  // clock is moved.
  HeldRoute held({500, "{}"});
  f_.service().on("POST", std::string("/session/api/sessions/") + kTestSid + "/chat", held.route());
  auto reply = f_.shell().invoke({"main", "chat_send", json{{"sid", kTestSid}, {"text", "hi"}}.dump()});
  // The request must have arrived before time moves; otherwise the test could pass without a body
  // waiting on the service.
  ASSERT_TRUE(held.wait_reached());
  // Stops at 19.999 s, where the reply must still be pending; the single millisecond after it
  // reaches the limit.
  f_.runtime().advance(20s - 1ms, 1s);
  EXPECT_EQ(reply.wait_for(0s), std::future_status::timeout);
  f_.runtime().advance(1ms);
  ASSERT_EQ(reply.wait_for(hv::testing::kWaitBound), std::future_status::ready);
  EXPECT_EQ(answer_text(reply.get()), "error: Sending is not answering - please try again");
  EXPECT_TRUE(log->contains("HalvernSession", "Sending: no answer after 20 s"));
  // Releases the held request so the body can end. Its 500 changes nothing, because the reply was
  // already given at the limit.
  held.open();
  log_set_sink(nullptr);
}

}  // namespace
}  // namespace hv::commands
