/*
 * Drives the chat requests against the fixture's HTTP service, checking what is refused before
 * sending, what goes over the wire and how replies become values or errors. A test calls a request
 * function with the fixture's client and token, then looks at what the service recorded. By
 * default the fixture answers from its own chat store. A test that needs another answer scripts it
 * with reply(), which matches on method and path prefix, so the script must come before the call
 * it is meant for.
 */
#include "desktop/service/calls/chat_calls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <nlohmann/json.hpp>

#include "base/str_cat.h"
#include "testing/service_fixture/service_fixture.h"

namespace hv::service {
namespace {

using nlohmann::json;

// Session ids are accepted at exactly 22 characters here; the table below refuses 21 and 23.
const std::string kChatCallsSid(22, 's');

using testing::error_of;

// The span points into the string's own buffer, so the string must outlive its use. A temporary
// passed inside a call lasts until that full expression ends.
ByteSpan bytes_of(const std::string& s) { return ByteSpan(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

class ChatCallsTest : public testing::ServiceTest {};

TEST_F(ChatCallsTest, LocalChecksSendNothing) {
  const auto& c = *client_;
  const std::string& t = token_;
  const std::string chunk(16, 'c');
  // One byte over the largest chunk. Together with the empty span below it covers both ends of the
  // allowed length.
  const std::string big(kChatChunkMax + 1, 'c');
  // The calls return different result types, so error_of reduces them to one optional error and
  // they can share a table. The lambdas capture by reference and run while the test's locals are
  // still alive.
  const struct { const char* name; std::function<std::optional<ApiError>()> call; const char* text; } kCases[] = {
      {"sid 21", [&] { return error_of(chat_upload_begin(c, t, std::string(21, 's'), "a.wav", 1, "")); }, "sid"},
      {"sid 23", [&] { return error_of(chat_message_post(c, t, std::string(23, 's'), "hi")); }, "sid"},
      {"sid dot", [&] { return error_of(chat_list_fetch(c, t, str_cat({std::string(21, 's'), "."}), 0)); }, "sid"},
      {"sid slash", [&] { return error_of(chat_list_fetch(c, t, str_cat({std::string(21, 's'), "/"}), 0)); }, "sid"},
      {"exe", [&] { return error_of(chat_upload_begin(c, t, kChatCallsSid, "setup.exe", 10, "")); },
       "This kind of file can't be sent here. Programs, installers and scripts are blocked."},
      {"empty", [&] { return error_of(chat_upload_begin(c, t, kChatCallsSid, "a.wav", 0, "")); }, "The file is empty."},
      {"over 1 GB", [&] { return error_of(chat_upload_begin(c, t, kChatCallsSid, "a.wav", kChatFileMaxSize + 1, "")); },
       "Files can be up to 1 GB."},
      {"blank message", [&] { return error_of(chat_message_post(c, t, kChatCallsSid, " \n\xe2\x80\x8e")); },
       "Messages can be 1 to 4000 characters."},
      {"long message", [&] { return error_of(chat_message_post(c, t, kChatCallsSid, std::string(4001, 'm'))); },
       "Messages can be 1 to 4000 characters."},
      {"delete dot", [&] { return error_of(chat_file_delete_request(c, t, "f.1")); }, "file"},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.name);
    // A call that succeeded would leave the optional empty, and that never equals an ApiError, so
    // a missing refusal fails here too.
    EXPECT_EQ(k.call(), ApiError::unexpected(k.text));
  }
  // Putting a chunk has its own error type, which can hold an ApiError or a wrong offset, so these
  // cases don't fit the table above.
  const ChatChunkError bad_chunk = ApiError::unexpected("chunk");
  EXPECT_EQ(error_of(chat_chunk_put(c, t, "f1", 0, {})), bad_chunk);
  EXPECT_EQ(error_of(chat_chunk_put(c, t, "f1", 0, bytes_of(big))), bad_chunk);
  // The id is 41 characters, one too many. The call names "chunk" for it, not "file", just as it
  // does for a bad length.
  EXPECT_EQ(error_of(chat_chunk_put(c, t, std::string(41, 'f'), 0, bytes_of(chunk))), bad_chunk);
  // Checked once at the end: a request sent by any case above would still be in the record.
  EXPECT_TRUE(service_->requests().empty());
}

TEST_F(ChatCallsTest, UploadBeginBodyAndChunkSize) {
  // Given in capitals and expected in small letters in the body, so the call has to normalise the
  // digest before sending it.
  const std::string hash(64, 'A');
  // The literal holds a single backslash. The part before it is cut off, so "Take 1.wav" is what
  // the service sees. The size is exactly the limit, which is still allowed.
  auto slot = chat_upload_begin(*client_, token_, kChatCallsSid, "dir\\Take 1.wav", kChatFileMaxSize, hash);
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->file.name, "Take 1.wav");
  EXPECT_EQ(last_target(), "/session/api/sessions/" + kChatCallsSid + "/files");
  EXPECT_EQ(last_body(), (json{{"name", "Take 1.wav"}, {"size", kChatFileMaxSize}, {"sha256", std::string(64, 'a')}}));
  // A digest with 63 digits, or with the letter g in it, doesn't stop the upload: the key is left
  // out of the body instead of being sent malformed.
  for (const std::string& left_out : {std::string(63, 'a'), std::string(63, 'a') + "g", std::string()}) {
    ASSERT_TRUE(chat_upload_begin(*client_, token_, kChatCallsSid, "a.wav", 5, left_out));
    EXPECT_FALSE(last_body().contains("sha256"));
  }
  // Written as raw JSON text so the type can vary. Numbers out of range are clamped: 1000 rises to
  // the minimum and 100000000 drops to the maximum. A negative number, a fraction or null falls
  // back to the maximum, and 131072 lies in between and passes unchanged.
  const struct { const char* chunk_size; uint64_t want; } kSizes[] = {
      {"1000", kChatChunkMin}, {"100000000", kChatChunkMax}, {"-1", kChatChunkMax},
      {"1.5", kChatChunkMax},  {"null", kChatChunkMax},      {"131072", 131072},
  };
  for (const auto& k : kSizes) {
    SCOPED_TRACE(k.chunk_size);
    service_->reply("POST", "/session/api/sessions/",
                    {200, std::string(R"({"file":{"id":"f9"},"chunk_size":)") + k.chunk_size + "}"});
    EXPECT_EQ(chat_upload_begin(*client_, token_, kChatCallsSid, "a.wav", 5, "")->chunk_size, k.want);
  }
  // A 200 is not enough: an id with a dot is not a valid file id, so the reply is treated as
  // having no file.
  service_->reply("POST", "/session/api/sessions/", {200, R"({"file":{"id":"f.9"}})"});
  EXPECT_EQ(error_of(chat_upload_begin(*client_, token_, kChatCallsSid, "a.wav", 5, "")), ApiError::unexpected("file"));
  service_->reply("POST", "/session/api/sessions/", {410, "{}"});
  EXPECT_EQ(error_of(chat_upload_begin(*client_, token_, kChatCallsSid, "a.wav", 5, "")), ApiError::ended());
}

TEST_F(ChatCallsTest, ChunkReplies) {
  const std::string chunk(100, 'c');
  // The replies below leave out the name, so the reader's default "file" is expected in its place.
  const ChatFile file{"f1", "file", 100, 100, true, 0, false};
  // The held count of a wrong offset comes from file.received, or from the number in the message
  // text when the file has none, as in "expected 1048576". With neither, the reply counts as a
  // plain 409. A 409 for another reason goes through the general error texts.
  const struct { const char* name; uint16_t status; const char* body; Result<ChatChunkReply, ChatChunkError> want; }
      kCases[] = {
          {"whole", 200, R"({"file":{"id":"f1","size":100,"received":100,"complete":true},"message":null})",
           ChatChunkReply{file, std::nullopt}},
          {"no file", 200, R"({"message":null})", Unexpected(ChatChunkError(ApiError::unexpected("file")))},
          {"held by file", 409, R"({"error":"wrong_offset","file":{"received":65536}})",
           Unexpected(ChatChunkError(ChatWrongOffset{65536}))},
          {"held in message", 409, R"({"error":"wrong_offset","file":{},"message":"expected 1048576"})",
           Unexpected(ChatChunkError(ChatWrongOffset{1048576}))},
          {"no count", 409, R"({"error":"wrong_offset"})", Unexpected(ChatChunkError(ApiError::answered(409)))},
          {"other 409", 409, R"({"error":"already_in"})",
           Unexpected(ChatChunkError(ApiError::unexpected("They are already in this session.")))},
          {"ended", 410, R"({"error":"x"})", Unexpected(ChatChunkError(ApiError::ended()))},
          {"signed out", 401, "{}", Unexpected(ChatChunkError(ApiError::signed_out()))},
      };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.name);
    service_->reply("PUT", "/session/api/files/", {k.status, k.body});
    auto got = chat_chunk_put(*client_, token_, "f1", 0, bytes_of(chunk));
    // Stops the test on a mismatch, so the branches below don't read a value or an error that
    // isn't there.
    ASSERT_EQ(got.ok(), k.want.ok());
    if (got) {
      EXPECT_EQ(*got, *k.want);
    } else {
      EXPECT_EQ(got.error(), k.want.error());
    }
  }
  // The cases sent the same request, so the last one stands for them. The offset travels in the
  // query and the body is the raw chunk, with no JSON around it.
  const hv::testing::HttpExchange put = service_->requests().back();
  EXPECT_EQ(put.method, "PUT");
  EXPECT_EQ(put.target, "/session/api/files/f1/chunk?offset=0");
  EXPECT_EQ(put.headers.at("content-type"), "application/octet-stream");
  EXPECT_EQ(put.headers.at("authorization"), "Bearer " + token_);
  EXPECT_EQ(put.body, chunk);
}

TEST_F(ChatCallsTest, UploadResumesAfterAWrongOffset) {
  const size_t size = 20 * 1000 * 1000;
  std::string bytes(size, '\0');
  // The first term alone repeats every 256 bytes. The shifted term adds one for every 8192 bytes,
  // so neighbouring blocks differ.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + (i >> 13));
  auto slot = chat_upload_begin(*client_, token_, kChatCallsSid, "take.wav", size, "");
  ASSERT_TRUE(slot);
  // The step is the size the service handed out, not one chosen by the test.
  const uint64_t step = slot->chunk_size;
  // The second chunk is sent again from 0: the service says where to go on.
  auto first = chat_chunk_put(*client_, token_, slot->file.id, 0, bytes_of(bytes.substr(0, step)));
  ASSERT_TRUE(first);
  auto again = chat_chunk_put(*client_, token_, slot->file.id, 0, bytes_of(bytes.substr(0, step)));
  ASSERT_FALSE(again);
  // The service already holds one chunk, so it refuses offset 0 and names the position to continue
  // from.
  ASSERT_EQ(again.error(), ChatChunkError(ChatWrongOffset{step}));
  std::optional<ChatMessage> posted;
  // Goes on from the reported position. For the last chunk substr stops at the end of the data,
  // which is why the expected count is capped at size.
  for (uint64_t offset = step; offset < size; offset += step) {
    auto r = chat_chunk_put(*client_, token_, slot->file.id, offset, bytes_of(bytes.substr(offset, step)));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->file.received, std::min<uint64_t>(offset + step, size));
    // Overwritten in each round, so what remains after the loop is the message that came with the
    // final chunk.
    posted = r->message;
  }
  ASSERT_TRUE(posted);
  ASSERT_TRUE(posted->file);
  EXPECT_TRUE(posted->file->complete);
  // Equal to the source, so the chunk that was sent twice was stored once.
  EXPECT_EQ(service_->chat_file_bytes(slot->file.id), bytes);
}

TEST_F(ChatCallsTest, MessagesAndListing) {
  auto posted = chat_message_post(*client_, token_, kChatCallsSid, "  hello\n");
  ASSERT_TRUE(posted);
  // The spaces and the newline around the text are trimmed before sending, not by the service.
  EXPECT_EQ(last_body(), (json{{"text", "hello"}}));
  EXPECT_EQ(posted->text, "hello");
  // A negative position is sent as 0, which asks for the chat from its start.
  auto page = chat_list_fetch(*client_, token_, kChatCallsSid, -5);
  ASSERT_TRUE(page);
  EXPECT_EQ(last_target(), "/session/api/sessions/" + kChatCallsSid + "/chat?after=0");
  EXPECT_EQ(page->messages, std::vector<ChatMessage>{*posted});

  json messages = json::array();
  // Id 6 comes after 7 and breaks the rising order, so one of the four entries is dropped: three
  // remain and the last is still 9.
  for (int id : {5, 7, 6, 9}) messages.push_back({{"id", id}, {"text", "m"}});
  EXPECT_EQ(chat_list_read(json{{"messages", messages}, {"more", "yes"}}, "hv.test").messages.size(), 3u);
  EXPECT_EQ(chat_list_read(json{{"messages", messages}}, "hv.test").messages.back().id, 9);
  messages = json::array();
  // One page takes at most 200 of the 250 messages, and "more" stays true.
  for (int id = 1; id <= 250; ++id) messages.push_back({{"id", id}, {"text", "m"}});
  const ChatPage big = chat_list_read(json{{"messages", messages}, {"more", true}}, "hv.test");
  EXPECT_EQ(big.messages.size(), 200u);
  EXPECT_TRUE(big.more);

  // The wording in the reply is ignored; for this call a 403 means the user was removed.
  service_->reply("GET", "/session/api/sessions/", {403, R"({"message":"whatever"})"});
  EXPECT_EQ(error_of(chat_list_fetch(*client_, token_, kChatCallsSid, 3)), ApiError::removed());
  service_->reply("POST", "/session/api/sessions/", {410, "{}"});
  EXPECT_EQ(error_of(chat_message_post(*client_, token_, kChatCallsSid, "hi")), ApiError::ended());
  // Message ids start at 1, so an answer with id 0 counts as having no message.
  service_->reply("POST", "/session/api/sessions/", {200, R"({"message":{"id":0,"text":"x"}})"});
  EXPECT_EQ(error_of(chat_message_post(*client_, token_, kChatCallsSid, "hi")), ApiError::unexpected("message"));
}

// These calls report a 401 to their caller without running the client's on_signed_out hook. The
// test builds its own client to count how often the hook runs.
TEST_F(ChatCallsTest, SignedOutKeepsTheToken) {
  std::atomic<int> hooks{0};
  auto client = ApiClient::create(testing::kBase, net_, {.on_signed_out = [&] { ++hooks; }});
  ASSERT_TRUE(client);
  // One script serves both calls below, since both POST under this prefix.
  service_->reply("POST", "/session/api/sessions/", {401, "{}"});
  EXPECT_EQ(error_of(chat_message_post(**client, token_, kChatCallsSid, "hi")), ApiError::signed_out());
  EXPECT_EQ(error_of(chat_upload_begin(**client, token_, kChatCallsSid, "a.wav", 5, "")), ApiError::signed_out());
  EXPECT_EQ(hooks.load(), 0);
}

TEST_F(ChatCallsTest, Delete) {
  // Places the file in the service directly, with no upload request before the delete.
  service_->chat_file_seed("f7", "abc");
  ASSERT_TRUE(chat_file_delete_request(*client_, token_, "f7"));
  EXPECT_EQ(service_->requests().back().method, "DELETE");
  EXPECT_FALSE(service_->chat_file_bytes("f7"));
  service_->reply("DELETE", "/session/api/files/", {410, R"({"error":"ended"})"});
  // Here a 410 that names its error yields the sentence as an unexpected error, not
  // ApiError::ended() as in the calls above.
  EXPECT_EQ(error_of(chat_file_delete_request(*client_, token_, "f7")), ApiError::unexpected("This session has ended."));
  service_->reply("DELETE", "/session/api/files/", {404, "<html>"});
  // An HTML body has no error name to go by, so the bare status is reported.
  EXPECT_EQ(error_of(chat_file_delete_request(*client_, token_, "f7")), ApiError::answered(404));
}

}  // namespace
}  // namespace hv::service
