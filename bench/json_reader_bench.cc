// The strict JSON reader beside nlohmann json, on three documents its callers
// read: a peer message, a signed update list and a session list reply of 200
// sessions. Two ways to the same value (ordered members, duplicate keys
// refused, 128 levels): the hand-written reader of base/, and nlohmann's
// SAX parser driving a handler that builds the same value (without the byte
// offsets, so it is a lower bound for that path). Two ways to a tree:
// json_parse on the reader, and nlohmann's own parser as json_parse used it.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "bench/heap_kept_main.h"
#include "base/json_reader.h"

namespace hv {
namespace {

using nlohmann::json;

std::string msg_text() {
  return R"({"t":"cap","seq":1234,"lang":"en","text":"so I think we should take the bridge again, )"
         R"(a bit slower this time","fin":true,"ms":1765800000000})";
}

std::string update_list_text() {
  std::string revoked;
  // Puts a comma before every entry but the first, giving "0.3.0","0.3.1" and so on to "0.3.11".
  for (int i = 0; i < 12; ++i) revoked += (i ? ",\"0.3." : "\"0.3.") + std::to_string(i) + "\"";
  const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  // All four file entries carry the same digest; they differ in name and size only.
  auto file = [&](const std::string& name, int size) {
    return R"({"file":")" + name + R"(","sha256":")" + digest + R"(","size":)" + std::to_string(size) + "}";
  };
  // The line breaks and indentation are part of the document, so the readers also have whitespace
  // to skip.
  return "{\n  \"product\": \"halvern-session\",\n  \"version\": \"0.5.2\",\n  \"published\": \"2026-02-03\",\n"
         "  \"notes\": \"Captions follow the speaker; the mixer keeps its levels after a reconnect; "
         "screen sharing on two displays picks the right one.\",\n"
         "  \"expires\": \"2026-04-01T00:00:00Z\",\n  \"revoked\": [" + revoked + "],\n"
         "  \"app\": {\"mac\": " + file("HalvernSession-0.5.2.pkg", 81234567) +
         ", \"win\": " + file("HalvernSession-Setup-0.5.2.exe", 74123456) + "},\n"
         "  \"plugin\": {\"version\": \"0.5.1\", \"mac\": " + file("HalvernSession-plugin-0.5.1.pkg", 9123456) +
         ", \"win\": " + file("HalvernSession-plugin-0.5.1.exe", 8123456) + "}\n}\n";
}

std::string session_list_text() {
  std::string out = R"({"user":{"name":"Ann","handle":"ann","uid":42,"avatar":"https://x/a.png"},"sessions":[)";
  for (int i = 0; i < 200; ++i) {
    if (i) out += ',';
    out += R"({"sid":"abcdefghijklmnopqrst)" + std::to_string(10 + i % 90) +
           R"(","title":"Thursday jam \u00e9","role":"member",)"
           R"("owner":{"name":"Ann","handle":"ann","uid":42,"avatar":"https://x/a.png"},)"
           R"("members":4,"live":true,"invite_url":"https://x/join/abc","status":"now",)"
           R"("starts_at":"2026-12-15T18:00:00Z","duration_min":90,"open_door":false,"stranger":false,)"
           R"("ready":true,"allowed":{"daw_audio":true,"mic":true,"camera":true,"screen":true,"control":false},)"
           R"("files":"all","relay_epoch":12,)"
           R"("broadcast":{"live":true,"id":"b-1","page":false,"started_at":"2026-12-15T18:00:00Z"}})";
  }
  return out + "]}";
}

// The index is not checked and must be 0, 1 or 2, as the DenseRange registrations give. The texts
// are built once, and the order here must match the labels in run.
const std::string& document(int64_t which) {
  static const std::vector<std::string> kDocs = {msg_text(), update_list_text(), session_list_text()};
  return kDocs[static_cast<size_t>(which)];
}

// Builds a JsonValue from nlohmann's SAX events with the reader's checks.
class ValueBuilder {
 public:
  // The outermost value is written straight into this member and open_ then holds its address, so
  // the builder must stay where it is while parsing runs.
  JsonValue root;
  // Set for syntax errors only. A duplicate key or too deep a nesting stops the parse by returning
  // false and leaves this unset, so the result of sax_parse is what tells success.
  bool failed = false;

  bool null() { return put(JsonValue{}); }
  bool boolean(bool v) { return put(JsonValue{.kind = JsonValue::Kind::kBool, .boolean = v}); }
  // nlohmann reports an integer here only when it is written with a minus sign; others go to
  // number_unsigned, and those too large for 64 bits arrive at number_float.
  bool number_integer(json::number_integer_t v) {
    JsonValue n{.kind = JsonValue::Kind::kNegative};
    n.negative_value = v;
    return put(std::move(n));
  }
  bool number_unsigned(json::number_unsigned_t v) {
    JsonValue n{.kind = JsonValue::Kind::kUnsigned};
    n.unsigned_value = v;
    return put(std::move(n));
  }
  bool number_float(json::number_float_t v, const json::string_t&) {
    JsonValue n{.kind = JsonValue::Kind::kFloat};
    n.float_value = v;
    return put(std::move(n));
  }
  // The parser hands over its own string by mutable reference, so the text can be moved out
  // instead of copied.
  bool string(json::string_t& v) { return put(JsonValue{.kind = JsonValue::Kind::kString, .text = std::move(v)}); }
  // JSON text has no binary values, so this is there to complete the handler interface.
  bool binary(json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(JsonValue::Kind::kObject); }
  bool start_array(std::size_t) { return open(JsonValue::Kind::kArray); }
  bool key(json::string_t& k) {
    // A key can only follow an object's start or one of its finished members, so the innermost
    // open container is that object.
    JsonValue& object = *open_.back();
    // A linear search, made before the key is moved from. It costs n(n - 1) / 2 comparisons for n
    // distinct keys: 136 for the 17 members of one session. Returning false on a match ends the
    // parse.
    for (const JsonMember& m : object.members)
      if (m.key == k) return false;
    // The member is added with an empty value, which the next event fills through slot().
    object.members.push_back({std::move(k), {}});
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    failed = true;
    return false;
  }

 private:
  // Finds where the next value belongs: the root when nothing is open, the value of the newest
  // member in an object, or a new element in an array. For {"a":[1]} the object goes to root, the
  // array to the member a, and the 1 to a new item of that array.
  JsonValue* slot() {
    if (open_.empty()) return &root;
    JsonValue& parent = *open_.back();
    if (parent.kind == JsonValue::Kind::kObject) return &parent.members.back().value;
    return &parent.items.emplace_back();
  }
  bool put(JsonValue v) {
    *slot() = std::move(v);
    return true;
  }
  bool open(JsonValue::Kind kind) {
    // Tested before slot() is called, so a refused container leaves no empty element behind. The
    // outermost container is opened at size 0, which allows exactly kJsonMaxDepth nested levels.
    if (static_cast<int>(open_.size()) >= kJsonMaxDepth) return false;
    JsonValue* v = slot();
    // The container is built in place, so closing it only has to drop the pointer.
    v->kind = kind;
    open_.push_back(v);
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  // Pointers into the vectors of the enclosing values. They stay valid because a parent gains no
  // member or item while one of its children is open, so the vector holding that child does not
  // reallocate.
  std::vector<JsonValue*> open_;
};

// Reads the document of the benchmark's argument with `read` in every iteration.
template <class Read>
void run(benchmark::State& state, Read read) {
  const std::string& text = document(state.range(0));
  for (auto _ : state) {
    auto result = read(text);
    // Works for any result type that tests false on refusal, as the optionals below do.
    if (!result) state.SkipWithError("refused");
    benchmark::DoNotOptimize(result);
  }
  static const char* kNames[] = {"msg", "update_list", "session_list_200"};
  state.SetLabel(kNames[state.range(0)]);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_ValueByReader(benchmark::State& state) {
  run(state, [](const std::string& text) { return json_read(text); });
}
BENCHMARK(BM_ValueByReader)->DenseRange(0, 2);

void BM_ValueByNlohmannSax(benchmark::State& state) {
  run(state, [](const std::string& text) {
    ValueBuilder b;
    // A new builder for each call, since root and open_ carry state. Strict mode also refuses text
    // after the document; any refusal becomes an empty optional, the form run tests for.
    return json::sax_parse(text, &b, json::input_format_t::json, /*strict=*/true) ? std::optional(std::move(b.root))
                                                                                   : std::nullopt;
  });
}
BENCHMARK(BM_ValueByNlohmannSax)->DenseRange(0, 2);

void BM_TreeByReader(benchmark::State& state) {
  run(state, [](const std::string& text) { return json_parse(text); });
}
BENCHMARK(BM_TreeByReader)->DenseRange(0, 2);

// nlohmann's parser with the depth check by callback, as json_parse was built.
void BM_TreeByNlohmannCallback(benchmark::State& state) {
  // nlohmann passes depth 0 for the outermost container, so the limit falls on the same level as
  // in ValueBuilder::open.
  const json::parser_callback_t depth_check = [](int depth, nlohmann::detail::parse_event_t event, json&) {
    return !((event == nlohmann::detail::parse_event_t::object_start ||
              event == nlohmann::detail::parse_event_t::array_start) &&
             depth >= kJsonMaxDepth);
  };
  run(state, [&](const std::string& text) {
    json t = json::parse(text, depth_check, /*allow_exceptions=*/false);
    // With exceptions off, a syntax error gives a discarded value instead of a throw; it is turned
    // into an empty optional here.
    return t.is_discarded() ? std::nullopt : std::optional(std::move(t));
  });
}
BENCHMARK(BM_TreeByNlohmannCallback)->DenseRange(0, 2);

// nlohmann's parser alone: no depth limit.
void BM_TreeByNlohmann(benchmark::State& state) {
  run(state, [](const std::string& text) {
    // A null callback leaves out the call per parse event, so the gap to the benchmark above is
    // the price of the depth check.
    json t = json::parse(text, nullptr, /*allow_exceptions=*/false);
    return t.is_discarded() ? std::nullopt : std::optional(std::move(t));
  });
}
BENCHMARK(BM_TreeByNlohmann)->DenseRange(0, 2);

}  // namespace
}  // namespace hv

// 256 << 20 is a trim bound of 268,435,456 bytes. No mapping bound is given, so its default of 0
// leaves that setting of the heap alone.
int main(int argc, char** argv) { return hv::bench::run_with_heap_kept(argc, argv, 256 << 20); }
