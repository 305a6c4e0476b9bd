/*
 * Checks the text form of peer messages in both directions. The reading tests pass JSON text to
 * msg_deserialize and compare either the typed message or the exact error string. The writing test
 * passes typed messages to msg_serialize and then reads the text back, so reader and writer must
 * agree on names and order. Expected error texts are literal, so rewording a reader message breaks
 * these tests.
 */
#include "desktop/records/peer_message.h"

#include <gtest/gtest.h>

namespace hv::records {
namespace {

// The tag may stand anywhere in an object, and members the reader does not know are skipped, even
// when repeated (`x` twice). An array gives the tag first and then the fields by position. The
// largest u32 `seq` and u64 `ms` must come through without loss of precision.
TEST(PeerMessageTest, ReadsEveryVariant) {
  const struct { const char* text; Msg want; } kCases[] = {
      {R"({"t":"hello","pk":"zz","conn":2,"ver":"1","tr":1})", MsgHello{"zz", 2, "1", 1}},
      {R"({"t":"want","langs":["en"]})", MsgWant{{"en"}}},
      {R"({"t":"want","langs":[]})", MsgWant{}},
      {R"({"t":"cap","seq":7,"lang":"en","text":"hello","fin":false,"ms":42})", MsgCaption{7, "en", "hello", false, 42}},
      {R"({"t":"cap","seq":4294967295,"lang":"en","text":"","fin":true,"ms":18446744073709551615})",
       MsgCaption{4294967295u, "en", "", true, 18446744073709551615ull}},
      {R"({"t":"cap_tr","seq":3,"lang":"ru","text":"b","via":"server"})", MsgCaptionTr{3, "ru", "b", "server"}},
      {R"({"on":true,"t":"tr_srv"})", MsgTrServer{true}},
      {R"({"t":"tr_srv","on":true,"x":1,"x":{"deep":[1]}})", MsgTrServer{true}},
      {" \t\r\n{\"t\":\"tr_srv\",\"on\":false} \n", MsgTrServer{false}},
      {R"(["cap_tr",3,"ru","b","server"])", MsgCaptionTr{3, "ru", "b", "server"}},
      {R"(["tr_srv",true])", MsgTrServer{true}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    auto m = msg_deserialize(c.text);
    // Stops here on a refusal, since the next line dereferences the result.
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(*m, c.want);
  }
}

// Known members are strict where unknown ones are not: a repeated `t` or `on` is an error, and
// null does not stand in for a boolean. In the array form the reported length leaves out the tag,
// so `["cap_tr",3,"ru"]` has length 2 and `["tr_srv"]` has length 0.
TEST(PeerMessageTest, RefusesWithReaderErrors) {
  const struct { const char* text; const char* want; } kCases[] = {
      {R"({"t":"Tr_srv","on":true})",
       "unknown variant `Tr_srv`, expected one of `hello`, `want`, `cap`, `cap_tr`, `tr_srv`"},
      {R"({"on":true})", "missing field `t`"},
      {R"({"t":"tr_srv"})", "missing field `on`"},
      {R"({"t":"tr_srv","on":null})", "invalid type: null, expected a boolean"},
      {R"({"t":"tr_srv","t":"tr_srv","on":true})", "duplicate field `t`"},
      {R"({"t":"tr_srv","on":true,"on":false})", "duplicate field `on`"},
      {R"({"t":5,"on":true})", "invalid type: integer `5`, expected variant identifier"},
      {R"({"t":"cap","seq":1,"lang":"en","text":"a","fin":true,"ms":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"t":"cap","seq":4294967296,"lang":"en","text":"a","fin":true,"ms":1})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"t":"cap","seq":1.0,"lang":"en","text":"a","fin":true,"ms":1})",
       "invalid type: floating point `1.0`, expected u32"},
      {R"({"t":"want","langs":["en",5]})", "invalid type: integer `5`, expected a string"},
      {R"({"t":"want","langs":"en"})", "invalid type: string \"en\", expected a sequence"},
      {R"(["cap_tr",3,"ru"])", "invalid length 2, expected struct variant Msg::CaptionTr with 4 elements"},
      {R"(["tr_srv"])", "invalid length 0, expected struct variant Msg::TrServer with 1 element"},
      {R"(["tr_srv",true,1])", "invalid length 2, expected 1 elements in sequence"},
      {R"([])", "missing field `t`"},
      {R"("hello")", "invalid type: string \"hello\", expected internally tagged enum Msg"},
      {R"(null)", "invalid type: null, expected internally tagged enum Msg"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    auto m = msg_deserialize(c.text);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error(), c.want);
  }
}

TEST(PeerMessageTest, RefusesBadText) {
  // The outer object counts as one level: 128 brackets plus the object make 129 levels and are
  // refused, while 127 plus the object make 128 and pass. The deep value sits in the unknown
  // member `x`, so the limit applies to skipped values too.
  const std::string nested_129 = "{\"t\":\"tr_srv\",\"on\":true,\"x\":" + std::string(128, '[') + std::string(128, ']') + "}";
  const std::string nested_128 = "{\"t\":\"tr_srv\",\"on\":true,\"x\":" + std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_TRUE(msg_deserialize(nested_128));
  auto deep = msg_deserialize(nested_129);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "recursion limit exceeded");
  // Covers empty text, trailing data, a form feed (not JSON whitespace), a missing brace and a
  // byte that is not UTF-8. Just the refusal is checked here, not its wording.
  for (const char* text : {"", "{\"t\":\"tr_srv\",\"on\":true} x", "{\"t\":\"tr_srv\",\"on\":true}\f",
                           "{\"t\":\"tr_srv\",\"on\":true", "{\"t\":\"tr_srv\",\"on\":true}{}",
                           "{\"t\":\"cap\",\"seq\":1,\"lang\":\"\xff\",\"text\":\"\",\"fin\":true,\"ms\":1}"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(msg_deserialize(text));
  }
}

TEST(PeerMessageTest, WritesCompactFieldOrder) {
  const struct { Msg msg; const char* want; } kCases[] = {
      {MsgTrServer{true}, R"({"t":"tr_srv","on":true})"},
      {MsgWant{{"en"}}, R"({"t":"want","langs":["en"]})"},
      {MsgWant{}, R"({"t":"want","langs":[]})"},
      {MsgCaption{7, "en", "hello", false, 42}, R"({"t":"cap","seq":7,"lang":"en","text":"hello","fin":false,"ms":42})"},
      {MsgHello{"ab", 2, "0.4", 1}, R"({"t":"hello","pk":"ab","conn":2,"ver":"0.4","tr":1})"},
      {MsgCaptionTr{3, "ru", "\"q\"\n\x01\xd0\xb4", "x"},
       "{\"t\":\"cap_tr\",\"seq\":3,\"lang\":\"ru\",\"text\":\"\\\"q\\\"\\n\\u0001\xd0\xb4\",\"via\":\"x\"}"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(msg_serialize(c.msg), c.want);
    // Reading the expected text back proves that the escapes decode to the original bytes.
    auto back = msg_deserialize(c.want);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, c.msg);
  }
}

}  // namespace
}  // namespace hv::records
