/*
 * Checks how files and messages are read from the service's JSON. A record is refused only when
 * its identity or content is unusable; other fields of the wrong type or range become defaults or
 * are cut to their limits, so one odd field doesn't lose the record.
 */
#include "desktop/service/calls/chat_records.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace hv::service {
namespace {

using nlohmann::json;

constexpr const char* kChatDomain = "hv.test";

TEST(ChatRecordsTest, FileFields) {
  // Sizes above the limit are cut down to it. A flag counts only as a real JSON boolean, so 1 and
  // "true" read as false. The last uploader is 2^63, one more than a signed 64-bit number can
  // hold, and becomes 0.
  const struct { const char* text; ChatFile want; } kCases[] = {
      {R"({"id":"f-1"})", {"f-1", "file", 0, 0, false, 0, false}},
      {R"({"id":"f_2","name":"..\\a<b>.wav","size":5000000000,"received":6000000000,"complete":true,
          "uploader":9,"deleted":true})",
       {"f_2", "a_b_.wav", kChatFileMaxSize, kChatFileMaxSize, true, 9, true}},
      {R"({"id":"f","name":7,"size":10,"received":4,"complete":1,"uploader":-5,"deleted":"true"})",
       {"f", "file", 10, 4, false, 0, false}},
      {R"({"id":"f","size":-1,"received":2.5,"uploader":9223372036854775808})", {"f", "file", 0, 0, false, 0, false}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(chat_file_read(json::parse(c.text)), c.want);
  }
  // The id has no default: without a valid one there is no file. 40 characters still pass, 41
  // don't.
  for (const json& bad : {json{{"id", "a.b"}}, json{{"id", std::string(41, 'a')}}, json{{"id", ""}}, json{{"id", 3}},
                          json::array()}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_FALSE(chat_file_read(bad));
  }
  EXPECT_TRUE(chat_file_read(json{{"id", std::string(40, 'a')}}));
}

TEST(ChatRecordsTest, MessageFields) {
  auto m = chat_message_read(json::parse(R"({"id":5,"author":{"name":"Ann","handle":"ann","uid":3},
      "text":" hi\u0007\u200f\tthere\n ","created":"2030-01-01T10:00:00Z","file":{"id":"bad."}})"),
                             kChatDomain);
  ASSERT_TRUE(m);
  // The bell and the direction mark are taken out, while the tab, the newline and the outer spaces
  // stay. The file's id is invalid, so the file is dropped and the message lives on by its text.
  EXPECT_EQ(*m, (ChatMessage{5, records::User{"Ann", "ann", 3, ""}, " hi\tthere\n ", std::nullopt,
                             "2030-01-01T10:00:00Z"}));
  // Blank text is allowed when a file comes with it. An author that is not an object is left out.
  const auto with_file = chat_message_read(json::parse(R"({"id":6,"text":"  ","author":"x","file":{"id":"f"}})"), kChatDomain);
  ASSERT_TRUE(with_file);
  EXPECT_EQ(with_file->text, "  ");
  EXPECT_FALSE(with_file->author);
  ASSERT_TRUE(with_file->file);
  EXPECT_EQ(chat_message_read(json{{"id", 1}, {"text", std::string(4100, 'x')}}, kChatDomain)->text.size(), 4000u);
  // The id must be a whole number above 0, and a message with neither visible text nor a file is
  // refused.
  for (const char* bad : {R"({"id":0,"text":"x"})", R"({"id":1.5,"text":"x"})", R"({"id":"1","text":"x"})",
                          R"({"id":2,"text":" \n\u00a0"})", R"({"id":3})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(chat_message_read(json::parse(bad), kChatDomain));
  }
}

}  // namespace
}  // namespace hv::service
