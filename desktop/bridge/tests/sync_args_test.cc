/*
 * Checks how command handlers read their arguments through SyncArgs, how headers of raw calls are
 * read, and how BodyResult turns a result into text. Small handlers are registered on a
 * BridgeFixture's dispatcher, take their arguments or headers, and answer with what they got, so a
 * table can compare one exact answer per call. The argument handlers take everything first and
 * check for a fault once, before using a value. The last test builds BodyResult values directly,
 * with no call involved.
 */
#include "desktop/bridge/core/sync_args.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "testing/bridge/bridge_fixture.h"

namespace hv::bridge {
namespace {

using hv::testing::BridgeFixture;
using nlohmann::json;

using hv::testing::answer_text;

// set_volume's arguments, echoed.
void echo_set_volume(Request request) {
  SyncArgs args(request);
  const auto peer = args.take<uint32_t>("peer");
  const auto volume = args.take<float>("volume");
  // One check after both takes is enough: the first fault is kept, so peer "x" with volume "y" is
  // answered with the error for `peer`. A true result means the request is already answered, so
  // the handler must return without answering again.
  if (args.fail_if_faulted(request)) return;
  request.answer(BodyResult::value(json{{"peer", peer}, {"volume", volume}}));
}

// send_point's, with an optional tag.
void echo_send_point(Request request) {
  SyncArgs args(request);
  const auto x = args.take<uint32_t>("x");
  const auto tag = args.take<std::optional<std::string>>("tag");
  if (args.fail_if_faulted(request)) return;
  // Both branches are wrapped in json because the conditional needs one common type; an absent tag
  // is echoed as null.
  request.answer(BodyResult::value(json{{"x", x}, {"tag", tag ? json(*tag) : json(nullptr)}}));
}

TEST(SyncArgsTest, ReadsArgumentsInDeclarationOrder) {
  BridgeFixture f;
  f.dispatcher().set_entry("set_volume", echo_set_volume);
  const std::string p = "error: invalid args `peer` for command `set_volume`: ";
  const std::string v = "error: invalid args `volume` for command `set_volume`: ";
  // 4294967295 is the largest u32 and passes, while 4294967296 is one too many. A repeated key
  // takes its last value, an unknown key is ignored, and an array is not read by position. Broken
  // JSON is blamed on the first argument taken: the cut-off payload has 10 characters, so the
  // error is at column 11.
  const struct {
    const char* payload;
    std::string want;
  } kCases[] = {
      {R"({"peer": 3, "volume": 0.5})", R"({"peer":3,"volume":0.5})"},
      {R"({"peer": 3, "volume": 1})", R"({"peer":3,"volume":1.0})"},
      {R"({"peer": 3, "volume": 0.5, "x": 1})", R"({"peer":3,"volume":0.5})"},
      {R"({"peer": 4294967295, "volume": -2})", R"({"peer":4294967295,"volume":-2.0})"},
      {R"({"peer": 1, "peer": 2, "volume": 0})", R"({"peer":2,"volume":0.0})"},
      {R"({"peer": "3", "volume": 0.5})", p + R"(invalid type: string "3", expected u32)"},
      {R"({"volume": 0.5})", p + "command set_volume missing required key peer"},
      {R"({"peer": -1, "volume": 0.5})", p + "invalid value: integer `-1`, expected u32"},
      {R"({"peer": 2.5, "volume": 0.5})", p + "invalid type: floating point `2.5`, expected u32"},
      {R"({"peer": 4294967296, "volume": 0.5})", p + "invalid value: integer `4294967296`, expected u32"},
      {R"({"peer": null, "volume": 0.5})", p + "invalid type: null, expected u32"},
      {R"({"peer": "x", "volume": "y"})", p + R"(invalid type: string "x", expected u32)"},
      {R"({"peer": 3})", v + "command set_volume missing required key volume"},
      {R"({"peer": 3, "volume": true})", v + "invalid type: boolean `true`, expected f32"},
      {R"([3, 0.5])", p + "command set_volume missing required key peer"},
      {R"("peer")", p + "command set_volume missing required key peer"},
      {R"({"peer": 3)", p + "expected `,` or `}` at line 1 column 11"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(answer_text(f.invoke("main", "set_volume", c.payload)), c.want);
  }
  // A bytes payload has no keys to look up, and gets its own message instead of the one for a
  // missing key.
  EXPECT_EQ(answer_text(f.invoke_raw("set_volume", {1, 2, 3})),
            p + "command set_volume expected a value for key peer but the IPC call used a bytes payload");
}

TEST(SyncArgsTest, OptionalArgumentsMayBeMissingOrNull) {
  BridgeFixture f;
  f.dispatcher().set_entry("send_point", echo_send_point);
  // An optional argument may be absent, but its type is still checked, so 5 is refused. The wanted
  // keys are in alphabetical order because json sorts them.
  const struct {
    const char* payload;
    const char* want;
  } kCases[] = {
      {R"({"x": 1})", R"({"tag":null,"x":1})"},
      {R"({"x": 1, "tag": null})", R"({"tag":null,"x":1})"},
      {R"({"x": 1, "tag": "1:2.5"})", R"({"tag":"1:2.5","x":1})"},
      {R"({"x": 1, "tag": 5})",
       "error: invalid args `tag` for command `send_point`: invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(answer_text(f.invoke("main", "send_point", c.payload)), c.want);
  }
}

TEST(SyncArgsTest, ReadsHeadersOfRawCallsAsVisibleText) {
  BridgeFixture f;
  f.dispatcher().set_entry("send_camera", [](Request request) {
    const auto w = request.header_text("x-w");
    // Several at once read each as one alone.
    const auto [h, w_again] = request.header_texts<2>({"x-h", "x-w"});
    EXPECT_EQ(w_again, w);
    // None of the calls below sends "x-h", so it must come back empty while "x-w" beside it is
    // still read.
    EXPECT_FALSE(h);
    request.answer(BodyResult::value(
        json{{"w", w ? json(std::string(*w)) : json(nullptr)}, {"len", request.raw_bytes().size()}}));
  });
  // Tab, space and "~" pass. A single DEL, newline or non-ASCII byte makes the whole value
  // unreadable; the good part "64" is not kept.
  const struct {
    std::string value;
    const char* want;
  } kCases[] = {
      {"640", R"({"len":2,"w":"640"})"},
      {"6\t4 0~", R"({"len":2,"w":"6\t4 0~"})"},
      {"64\x7f", R"({"len":2,"w":null})"},
      {"64\n", R"({"len":2,"w":null})"},
      {"\xc3\xa9", R"({"len":2,"w":null})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(answer_text(f.invoke_raw("send_camera", {7, 8}, {{"x-w", c.value}})), c.want);
  }
  EXPECT_EQ(answer_text(f.invoke_raw("send_camera", {}, {})), R"({"len":0,"w":null})");
}

TEST(SyncArgsTest, WritesAnswersByTheirForm) {
  EXPECT_EQ(BodyResult::none().text(), "null");
  // JSON has no form for NaN or infinity, so both are written as null. Keys given as b, a, c come
  // out sorted, whereas the record below keeps the order in which they were inserted.
  EXPECT_EQ(BodyResult::value(json{{"b", 1}, {"a", NAN}, {"c", INFINITY}}).text(), R"({"a":null,"b":1,"c":null})");
  EXPECT_EQ(BodyResult::record(nlohmann::ordered_json{{"b", 1}, {"a", -INFINITY}}).text(), R"({"b":1,"a":null})");
  const BodyResult e = BodyResult::error("not in a session");
  EXPECT_FALSE(e.ok());
  // The text is the bare message; the "error: " in the tables above is not part of it.
  EXPECT_EQ(e.text(), "not in a session");
}

}  // namespace
}  // namespace hv::bridge
