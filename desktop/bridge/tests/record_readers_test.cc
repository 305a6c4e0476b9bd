/*
 * Checks how JSON arguments become records, by installing small entries that read one argument and
 * answer with the record they got. A payload goes through the bridge, `SyncArgs` hands the value
 * to the reader under test, and either the echoed record or the fault text comes back. Each table
 * therefore pins down defaults, number ranges, accepted shapes and the wording of errors. Records
 * may arrive as objects or as arrays with the fields in order, and the readers differ in how short
 * such an array may be.
 */
#include "desktop/bridge/core/record_readers.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "desktop/bridge/core/sync_args.h"
#include "desktop/bridge/src/view_stats_read.h"
#include "testing/bridge/bridge_fixture.h"

namespace hv::bridge {
namespace {

using hv::testing::BridgeFixture;
using nlohmann::json;

using hv::testing::answer_text;

// The echo lists every field, so defaults show as well. The JSON library sorts object keys, which
// is why the expected texts run alphabetically from `b` to `y` and not in the order written here.
json echo(const shell::UiInput& e) {
  return json{{"k", e.k}, {"x", e.x},   {"y", e.y},       {"b", e.b},   {"d", e.d},
              {"dx", e.dx}, {"dy", e.dy}, {"code", e.code}, {"s", e.s}};
}
json echo(const session::ViewStats& s) {
  return json{{"w", s.w}, {"h", s.h}, {"fps_decoded", s.fps_decoded}, {"decode_ms", s.decode_ms},
              {"fps_rendered", s.fps_rendered}};
}
template <class T>
json opt(const std::optional<T>& v) {
  // "-" marks a field that was not given, which keeps it apart from a JSON null.
  return v ? json(*v) : json("-");
}
// `session_server` is an optional inside an optional and has three outcomes: "-" when the key was
// absent, null when it was given as null, and otherwise the boolean.
json echo(const translate::TrPatch& p) {
  return json{{"mode", opt(p.mode)},       {"to_lang", opt(p.to_lang)},      {"quality", opt(p.quality)},
              {"share_speech", opt(p.share_speech)}, {"my_lang", opt(p.my_lang)}, {"voice_gain", opt(p.voice_gain)},
              {"asr", opt(p.asr)},
              {"session_server", !p.session_server ? json("-") : *p.session_server ? json(**p.session_server)
                                                                                   : json(nullptr)}};
}
json echo(const audio::SoundSpec& s) {
  return json{{"mode", s.mode},       {"app", s.app},         {"app_name", s.app_name}, {"app2", s.app2},
              {"app2_name", s.app2_name}, {"exclude", s.exclude}, {"level1", s.level1},     {"level2", s.level2}};
}

// An entry that reads argument `key` with `reader` and echoes the record.
template <class Reader>
CommandEntry echo_entry(const char* key, Reader reader) {
  // Only the pointer `key` is captured, so the text must outlive the entry; the callers pass
  // string literals.
  return [key, reader](Request request) {
    SyncArgs args(request);
    const auto record = args.take_with(key, reader);
    // A bad argument does not stop `take_with`; the fault is kept in `args`. This call answers the
    // request with it, so the entry must return here and not use the record.
    if (args.fail_if_faulted(request)) return;
    request.answer(BodyResult::value(echo(record)));
  };
}

struct Case {
  std::string payload;
  std::string want;
};

// Compares the complete answer, so a changed default and a changed error text both fail. The trace
// names the payload that caused it.
void expect_answers(BridgeFixture& f, const char* command, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(answer_text(f.invoke("main", command, c.payload)), c.want);
  }
}

TEST(RecordReadersTest, ReadsInputEvents) {
  BridgeFixture f;
  // Written out instead of using `echo_entry`, because this reader returns a list and not a single
  // record.
  f.dispatcher().set_entry("send_input", [](Request request) {
    SyncArgs args(request);
    const auto events = args.take_with("events", ui_input_list_read);
    if (args.fail_if_faulted(request)) return;
    json out = json::array();
    for (const auto& e : events) out.push_back(echo(e));
    // One event is echoed in full; any other number of events gives just the count. An empty list
    // therefore answers 0.
    request.answer(BodyResult::value(out.size() == 1 ? out[0] : json(out.size())));
  });
  const std::string fault = "error: invalid args `events` for command `send_input`: ";
  // The part of the echo that the plain "move" cases share. Each case adds the remaining fields
  // `s`, `x` and `y`.
  const std::string move = R"({"b":0,"code":"","d":false,"dx":0,"dy":0,"k":"move",)";
  // Ranges are tested at their edges: `x` takes 65535 but not 65536, `b` stops before 256, and
  // -2147483649 is one below the smallest i32. A known key given twice is a fault, while the
  // unknown `zoom` may repeat and is ignored. In array form `k`, `x` and `y` come first, missing
  // trailing fields take their defaults, and only `k` is required, so an empty array fails and so
  // does a tenth element. One bad event fails the whole list, as the pair with `k` 1 shows.
  expect_answers(f, "send_input",
                 {
                     {R"({"events": [{"k": "move", "x": 65535, "y": 0}]})", move + R"("s":"","x":65535,"y":0})"},
                     {R"({"events": [{"k": "move", "x": 65536}]})",
                      fault + "invalid value: integer `65536`, expected u16"},
                     {R"({"events": [{"k": "move", "x": 1.5}]})",
                      fault + "invalid type: floating point `1.5`, expected u16"},
                     {R"({"events": [{"x": 10}]})", fault + "missing field `k`"},
                     {R"({"events": [{"k": "move", "x": 1, "x": 2}]})", fault + "duplicate field `x`"},
                     {R"({"events": [{"k": "move", "zoom": 3, "zoom": 4}]})", move + R"("s":"","x":0,"y":0})"},
                     {R"({"events": [{"k": "btn", "b": 5, "d": true}]})",
                      R"({"b":5,"code":"","d":true,"dx":0,"dy":0,"k":"btn","s":"","x":0,"y":0})"},
                     {R"({"events": [{"k": "btn", "b": 256}]})", fault + "invalid value: integer `256`, expected u8"},
                     {R"({"events": [{"k": "wheel", "dx": -5000, "dy": 12}]})",
                      R"({"b":0,"code":"","d":false,"dx":-5000,"dy":12,"k":"wheel","s":"","x":0,"y":0})"},
                     {R"({"events": [{"k": "wheel", "dx": -2147483649}]})",
                      fault + "invalid value: integer `-2147483649`, expected i32"},
                     {R"({"events": [["move", 100, 200]]})", move + R"("s":"","x":100,"y":200})"},
                     {R"({"events": [["key", 0, 0, 0, true, 0, 0, "KeyA", "hi"]]})",
                      R"({"b":0,"code":"KeyA","d":true,"dx":0,"dy":0,"k":"key","s":"hi","x":0,"y":0})"},
                     {R"({"events": [[]]})", fault + "invalid length 0, expected struct UiInput with 9 elements"},
                     {R"({"events": [["key", 0, 0, 0, true, 0, 0, "KeyA", "hi", 1]]})",
                      fault + "invalid length 10, expected fewer elements in array"},
                     {R"({"events": ["move"]})", fault + R"(invalid type: string "move", expected struct UiInput)"},
                     {R"({"events": [null]})", fault + "invalid type: null, expected struct UiInput"},
                     {R"({"events": [{"k": "move"}, {"k": 1}]})", fault + "invalid type: integer `1`, expected a string"},
                     {R"({"events": {"k": "move"}})", fault + "invalid type: map, expected a sequence"},
                     {R"({"events": []})", "0"},
                 });
  // A longer list must come through complete: 40 events with `x` from 0 to 39 answer 40.
  json forty = json::array();
  for (int i = 0; i < 40; ++i) forty.push_back({{"k", "move"}, {"x", i}});
  EXPECT_EQ(answer_text(f.invoke("main", "send_input", json{{"events", forty}}.dump())), "40");
}

TEST(RecordReadersTest, ReadsViewStats) {
  BridgeFixture f;
  // All fields have a default of zero, so an empty object is accepted, but an empty array is not.
  f.dispatcher().set_entry("diag_view", echo_entry("stats", view_stats_read));
  const std::string fault = "error: invalid args `stats` for command `diag_view`: ";
  // `w` accepts 4294967295, the largest u32, and refuses -1. Whole numbers are accepted for the
  // fractional fields, so 30 is echoed as 30.0. Null is a type error here and does not mean "use
  // the default". In array form the first three places are `w`, `h` and `fps_decoded`, so [1, 2,
  // 3.5] fills those and leaves the rest at zero.
  expect_answers(f, "diag_view",
                 {
                     {R"({"stats": {}})", R"({"decode_ms":0.0,"fps_decoded":0.0,"fps_rendered":0.0,"h":0,"w":0})"},
                     {R"({"stats": {"fps_decoded": 30, "w": 4294967295, "decode_ms": 2.5}})",
                      R"({"decode_ms":2.5,"fps_decoded":30.0,"fps_rendered":0.0,"h":0,"w":4294967295})"},
                     {R"({"stats": [1, 2, 3.5]})",
                      R"({"decode_ms":0.0,"fps_decoded":3.5,"fps_rendered":0.0,"h":2,"w":1})"},
                     {R"({"stats": {"w": -1}})", fault + "invalid value: integer `-1`, expected u32"},
                     {R"({"stats": {"fps_decoded": null}})", fault + "invalid type: null, expected f64"},
                     {R"({"stats": []})", fault + "invalid length 0, expected struct ViewStats with 5 elements"},
                     {R"({"stats": 7})", fault + "invalid type: integer `7`, expected struct ViewStats"},
                     {R"({})", fault + "command diag_view missing required key stats"},
                 });
}

TEST(RecordReadersTest, ReadsTranslationPatches) {
  BridgeFixture f;
  f.dispatcher().set_entry("translate_set", echo_entry("patch", tr_patch_read));
  const std::string fault = "error: invalid args `patch` for command `translate_set`: ";
  // Builds the echo of a patch that leaves the other fields untouched. The arguments are raw JSON
  // text, so a string value must bring its own quotes: "\"voice\"" and not "voice".
  const auto unchanged = [](std::string mode, std::string quality, std::string server) {
    return R"({"asr":"-","mode":)" + mode + R"(,"my_lang":"-","quality":)" + quality + R"(,"session_server":)" +
           server + R"(,"share_speech":"-","to_lang":"-","voice_gain":"-"})";
  };
  // For `mode` and `share_speech` null means the same as leaving the key out, but for
  // `session_server` it is a value of its own and must be echoed as null. Setting `quality` alone
  // must not touch it. In array form `session_server` is the eighth place. All eight places are
  // needed: unlike an input event, a patch of one element is refused for its length.
  expect_answers(f, "translate_set",
                 {
                     {R"({"patch": {}})", unchanged("\"-\"", "\"-\"", "\"-\"")},
                     {R"({"patch": {"mode": "voice"}})", unchanged("\"voice\"", "\"-\"", "\"-\"")},
                     {R"({"patch": {"quality": "device", "session_server": null}})",
                      unchanged("\"-\"", "\"device\"", "null")},
                     {R"({"patch": {"quality": "device"}})", unchanged("\"-\"", "\"device\"", "\"-\"")},
                     {R"({"patch": {"session_server": false}})", unchanged("\"-\"", "\"-\"", "false")},
                     {R"({"patch": {"share_speech": null, "mode": null}})", unchanged("\"-\"", "\"-\"", "\"-\"")},
                     {R"({"patch": [null, null, null, null, null, null, null, true]})",
                      unchanged("\"-\"", "\"-\"", "true")},
                     {R"({"patch": {"voice_gain": 3}})",
                      R"({"asr":"-","mode":"-","my_lang":"-","quality":"-","session_server":"-","share_speech":"-",)"
                      R"("to_lang":"-","voice_gain":3.0})"},
                     {R"({"patch": {"voice_gain": "1"}})", fault + R"(invalid type: string "1", expected f32)"},
                     {R"({"patch": {"mode": "off", "mode": "voice"}})", fault + "duplicate field `mode`"},
                     {R"({"patch": {"session_server": 1}})", fault + "invalid type: integer `1`, expected a boolean"},
                     {R"({"patch": ["voice"]})", fault + "invalid length 1, expected struct TrPatch with 8 elements"},
                 });
}

// Only `mode` is required. The same defaults must result from the object form and from the
// one-element array.
TEST(RecordReadersTest, ReadsSoundSpecs) {
  BridgeFixture f;
  f.dispatcher().set_entry("sound_start", echo_entry("spec", sound_spec_read));
  const std::string fault = "error: invalid args `spec` for command `sound_start`: ";
  // Both levels start at 1.0, not zero, so an explicit `level2` of 0 in the table must come back
  // as 0.0 and not be taken for a missing value.
  const std::string defaults =
      R"({"app":"","app2":"","app2_name":"","app_name":"","exclude":[],"level1":1.0,"level2":1.0,"mode":"app"})";
  // A wrong item inside `exclude` fails the whole record with the item's own type error. The array
  // form takes at most eight places, so a ninth is refused.
  expect_answers(f, "sound_start",
                 {
                     {R"({"spec": {"mode": "app"}})", defaults},
                     {R"({"spec": ["app"]})", defaults},
                     {R"({"spec": {"mode": "app", "exclude": ["a", "b"], "level2": 0}})",
                      R"({"app":"","app2":"","app2_name":"","app_name":"","exclude":["a","b"],"level1":1.0,)"
                      R"("level2":0.0,"mode":"app"})"},
                     {R"({"spec": {"app": "x"}})", fault + "missing field `mode`"},
                     {R"({"spec": {"mode": "app", "exclude": [1]}})",
                      fault + "invalid type: integer `1`, expected a string"},
                     {R"({"spec": []})", fault + "invalid length 0, expected struct SoundSpec with 8 elements"},
                     {R"({"spec": ["app", "", "", "", "", [], 1, 1, 1]})",
                      fault + "invalid length 9, expected fewer elements in array"},
                     {R"({"spec": "app"})", fault + R"(invalid type: string "app", expected struct SoundSpec)"},
                 });
}

}  // namespace
}  // namespace hv::bridge
