// The peer message reader and the session-record readers on typical input and
// on the worst input their callers let through (a 3,072-byte envelope body;
// a session list reply of 200 sessions with large unknown members).
#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "desktop/records/peer_message.h"
#include "desktop/records/session_records.h"

namespace hv::records {
namespace {

void run_msg(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    auto m = msg_deserialize(body);
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * int64_t(body.size()));
}

void BM_MsgCaption(benchmark::State& state) {
  run_msg(state, R"({"t":"cap","seq":1234,"lang":"en","text":"so I think we should take the bridge again, )"
                 R"(a bit slower this time","fin":true,"ms":1765800000000})");
}
BENCHMARK(BM_MsgCaption);

// 3,072 bytes, almost all of it an unknown member nested 127 deep.
void BM_MsgWorstNesting(benchmark::State& state) {
  std::string body = R"({"t":"tr_srv","on":true,"x":)";
  body += std::string(127, '[') + std::string(127, ']') + "}";
  std::string pad = R"(,"p":")" + std::string(3072 - body.size() - 7, 'a') + "\"";
  body.insert(body.size() - 1, pad);
  run_msg(state, body);
}
BENCHMARK(BM_MsgWorstNesting);

// 3,072 bytes of short unknown members, each held aside until the object ends.
void BM_MsgWorstMembers(benchmark::State& state) {
  std::string body = R"({"t":"want","langs":["en"])";
  for (int i = 0; body.size() < 3060; ++i) body += ",\"" + std::to_string(i % 100) + "\":0";
  body += "}";
  run_msg(state, body);
}
BENCHMARK(BM_MsgWorstMembers);

// 3,072 bytes of escaped caption text.
void BM_MsgWorstEscapes(benchmark::State& state) {
  std::string text;
  while (text.size() < 2980) text += "\\u00e9\\n";
  run_msg(state, R"({"t":"cap","seq":1,"lang":"ru","text":")" + text + R"(","fin":false,"ms":1})");
}
BENCHMARK(BM_MsgWorstEscapes);

nlohmann::json typical_session(int i) {
  return {{"sid", "abcdefghijklmnopqrst" + std::to_string(10 + i % 90)},
          {"title", "Thursday jam"},
          {"role", "member"},
          {"owner", {{"name", "Ann"}, {"handle", "ann"}, {"uid", 42}, {"avatar", "https://x/a.png"}}},
          {"members", 4},
          {"live", true},
          {"invite_url", "https://x/join/abc"},
          {"status", "now"},
          {"starts_at", "2026-12-15T18:00:00Z"},
          {"duration_min", 90},
          {"open_door", false},
          {"stranger", false},
          {"ready", true},
          {"allowed", {{"daw_audio", true}, {"mic", true}, {"camera", true}, {"screen", true}, {"control", false}}},
          {"files", "all"},
          {"relay_epoch", 12},
          {"broadcast", {{"live", true}, {"id", "b-1"}, {"page", false}, {"started_at", "2026-12-15T18:00:00Z"}}}};
}

void BM_SessionTypical(benchmark::State& state) {
  const auto doc = typical_session(0);
  for (auto _ : state) {
    auto s = session_info_deserialize(doc);
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SessionTypical);

// A session with 1,000 unknown members, each a nested object, besides its fields.
void BM_SessionWorstUnknownMembers(benchmark::State& state) {
  auto doc = typical_session(0);
  for (int i = 0; i < 1000; ++i) doc["zz" + std::to_string(i)] = {{"a", {1, 2, 3}}, {"b", "text"}};
  for (auto _ : state) {
    auto s = session_info_deserialize(doc);
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SessionWorstUnknownMembers);

// The whole session list reply: parse the text, then read the user and 200 sessions.
void BM_SessionListReply(benchmark::State& state) {
  nlohmann::json reply = {{"user", {{"name", "Ann"}, {"handle", "ann"}, {"uid", 42}}}, {"sessions", nlohmann::json::array()}};
  for (int i = 0; i < 200; ++i) reply["sessions"].push_back(typical_session(i));
  const std::string text = reply.dump();
  for (auto _ : state) {
    auto doc = nlohmann::json::parse(text);
    auto user = user_deserialize(doc["user"]);
    benchmark::DoNotOptimize(user);
    for (const auto& s : doc["sessions"]) {
      auto info = session_info_deserialize(s);
      benchmark::DoNotOptimize(info);
    }
  }
  state.SetItemsProcessed(state.iterations() * 200);
  state.SetBytesProcessed(state.iterations() * int64_t(text.size()));
}
BENCHMARK(BM_SessionListReply);

void BM_UserTypical(benchmark::State& state) {
  const nlohmann::json doc = {{"name", "Ann"}, {"handle", "ann"}, {"uid", 42}, {"avatar", "https://x/a.png"}};
  for (auto _ : state) {
    auto u = user_deserialize(doc);
    benchmark::DoNotOptimize(u);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UserTypical);

}  // namespace
}  // namespace hv::records

BENCHMARK_MAIN();
