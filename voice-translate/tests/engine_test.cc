// The protocol through an in-process engine on the test pack.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "voice-translate/tests/vt_fixture.h"

namespace hv::vt {
namespace {

using hv::vt::testing::EngineHarness;
using hv::vt::testing::load_command;
using hv::vt::testing::pack_dir;
using hv::vt::testing::pcm_base64;
using json = nlohmann::json;

// The whole error event. Tests compare it with ==, so an extra or missing key fails them too. A
// null id is expected where the request had none or could not be parsed.
json error(const json& id, const char* code, const std::string& message) {
  return {{"event", "error"}, {"id", id}, {"code", code}, {"message", message}};
}

std::vector<int16_t> samples(size_t n, int16_t v = 1000) { return std::vector<int16_t>(n, v); }

TEST(EngineTest, FreshStatusAndHello) {
  EngineHarness e;
  e.send({{"cmd", "status"}});
  e.send({{"cmd", "hello"}, {"id", 7}});
  auto ev = e.take();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0], (json{{"event", "status"}, {"queue", 0}, {"asr", false}, {"asr_stream", false}, {"vad", false},
                         {"chunk_ms", 320}, {"rtf", "160:-1.000 320:-1.000 560:-1.000"}}));
  // The event is compared whole, so this also checks that the id 7 sent with "hello" is not
  // echoed.
  EXPECT_EQ(ev[1], (json{{"event", "ready"}, {"version", "0.2.0"}, {"protocol", 2}, {"threads", 1}}));
}

TEST(EngineTest, RefusesBadLines) {
  EngineHarness e;
  // A valid command of exactly kMaxLineLen bytes: the 2 taken off leave room for the closing quote
  // and brace. With one blank more it is refused for its length alone, since trailing blanks are
  // accepted on shorter lines.
  const std::string pad_to_cap = [] {
    std::string line = R"({"cmd":"hello","x":")";
    line += std::string(kMaxLineLen - line.size() - 2, 'a');
    return line + "\"}";
  }();
  ASSERT_EQ(pad_to_cap.size(), kMaxLineLen);
  // JSON that is not an object gets no answer, while an object with an unknown or non-text cmd
  // gets an error that returns its id, whatever the type. The raw string keeps \xff as a
  // backslash, x, f and f, an escape JSON does not have. Comments are refused as well.
  const struct {
    std::string line;
    std::vector<json> want;
  } kCases[] = {
      {"", {error(nullptr, "bad_request", "not JSON")}},
      {"{\"cmd\":\"hello\"} x", {error(nullptr, "bad_request", "not JSON")}},
      {"{\"cmd\":\"hello\"} \r", {{{"event", "ready"}, {"version", "0.2.0"}, {"protocol", 2}, {"threads", 1}}}},
      {"/* c */ {}", {error(nullptr, "bad_request", "not JSON")}},
      {"[1,2]", {}},
      {"42", {}},
      {"\"hello\"", {}},
      {"{}", {error(nullptr, "bad_request", "unknown cmd")}},
      {R"({"cmd":"Hello","id":"x"})", {error("x", "bad_request", "unknown cmd")}},
      {R"({"cmd":5,"id":[1]})", {error(json::array({1}), "bad_request", "unknown cmd")}},
      {R"({"cmd":"hello","x":"\xff"})", {error(nullptr, "bad_request", "not JSON")}},
      {pad_to_cap, {{{"event", "ready"}, {"version", "0.2.0"}, {"protocol", 2}, {"threads", 1}}}},
      {pad_to_cap + " ", {error(nullptr, "bad_request", "line too long")}},
  };
  // One engine takes the lines in turn, so a refused line must not disturb the ones after it;
  // send_line() returns true for refused lines too.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line.substr(0, 60));
    EXPECT_TRUE(e.send_line(c.line));
    EXPECT_EQ(e.take(), c.want);
  }
}

TEST(EngineTest, AudioIsCheckedAndFillsTheRingQuietlyWithoutVad) {
  EngineHarness e;
  // The id is null even for the case that sends id 3: a refused "audio" does not return it.
  const json refused = error(nullptr, "bad_request", "audio: base64 int16 LE, at most 1 s");
  // "AAE=" decodes to two bytes, one sample, and the text after the pad does no harm. "AAEC"
  // decodes to three bytes, which are not whole int16 samples.
  const struct {
    const char* name;
    json cmd;
    bool ok;
  } kCases[] = {
      {"one second", {{"cmd", "audio"}, {"pcm", pcm_base64(samples(16000))}, {"id", 3}}, true},
      {"empty", {{"cmd", "audio"}, {"pcm", ""}}, true},
      {"text after the pad", {{"cmd", "audio"}, {"pcm", "AAE=???"}}, true},
      {"one sample too many", {{"cmd", "audio"}, {"pcm", pcm_base64(samples(16001))}, {"id", 3}}, false},
      {"odd byte count", {{"cmd", "audio"}, {"pcm", "AAEC"}}, false},
      {"blank inside", {{"cmd", "audio"}, {"pcm", "AA EC"}}, false},
      {"url alphabet", {{"cmd", "audio"}, {"pcm", "-_8A"}}, false},
      {"missing", {{"cmd", "audio"}}, false},
      {"not text", {{"cmd", "audio"}, {"pcm", 12}}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    e.send(c.cmd);
    // Without a VAD model accepted audio gives no event, so an empty list is the sign of success.
    EXPECT_EQ(e.take(), c.ok ? std::vector<json>{} : std::vector<json>{refused});
  }
}

// Gives a test its own engine with the VAD and both translation pairs loaded. A failed ASSERT in
// SetUp() keeps the test body from running, so the tests can rely on the models being there.
class LoadedEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    e_.send(load_command(pack_dir(), {{"vad", "vad/silero_vad.onnx"},
                                      {"mt", {{"ru-en", "mt/ru-en"}, {"en-ru", "mt/en-ru"}}}}));
    // The load is answered from a worker, so the test has to wait for the event instead of taking
    // what is there after send().
    auto ev = e_.wait_events(1);
    ASSERT_EQ(ev.size(), 1u);
    ASSERT_EQ(ev[0]["event"], "loaded") << ev[0].dump();
    EXPECT_EQ(ev[0]["models"], json::array({"vad", "en-ru", "ru-en"}));  // pairs sorted by name
    EXPECT_EQ(ev[0]["id"], 1);
    EXPECT_TRUE(ev[0]["ms"].is_number_integer());
    // wait_events() leaves the event in the list; taking it here lets the tests count only their
    // own events.
    e_.take();
  }
  json audio(size_t n) { return {{"cmd", "audio"}, {"pcm", pcm_base64(samples(n))}}; }
  EngineHarness e_;
};

TEST_F(LoadedEngineTest, VadFramesAcrossAudioCommands) {
  // The first 1000 samples hold one frame and leave 488. With the next 1000 that makes 1488: two
  // frames and 464 over. "end" is the stream position after the last scored frame, 512 and then
  // 512 + 2 * 512 = 1536.
  e_.send(audio(1000));
  e_.send(audio(1000));
  auto ev = e_.take();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0]["end"], 512);
  EXPECT_EQ(ev[0]["chunk"], 512);
  EXPECT_EQ(ev[0]["p"].size(), 1u);
  EXPECT_EQ(ev[1]["end"], 1536);
  EXPECT_EQ(ev[1]["p"].size(), 2u);  // 464 samples stay pending
  for (const json& p : ev[1]["p"]) {
    const double v = p.get<double>();
    EXPECT_DOUBLE_EQ(v * 1000, std::round(v * 1000));  // three decimals
  }
}

TEST_F(LoadedEngineTest, ResetDiscardsPendingAndRestartsTheModel) {
  e_.send(audio(512));
  // Scored from zero state and context, since the new engine has run no frame yet. That makes it
  // the reference for the frame after the reset.
  const json first = e_.take().at(0)["p"];
  // Less than a frame, so these samples are still pending when the reset comes. If they were kept,
  // the next frame would end at 1024 and not at 512 + 300 + 512 = 1324.
  e_.send(audio(300));
  e_.send({{"cmd", "reset"}});
  e_.send(audio(512));
  auto ev = e_.take();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["end"], 1324);  // the new total: the 300 discarded samples were never evaluated
  EXPECT_EQ(ev[0]["p"], first);   // zero state and context again
  // The reset clears the model's state but does not unload it.
  e_.send({{"cmd", "status"}});
  EXPECT_EQ(e_.take().at(0)["vad"], true);
}

TEST_F(LoadedEngineTest, TranslatesAndChecksTheRequest) {
  // "hello " fits 333 times, 1998 bytes, and two "s" fill it up to 2000, the longest text
  // accepted. The "2001 bytes" case adds one more.
  const std::string max_text = [] {
    std::string t;
    while (t.size() + 6 <= 2000) t += "hello ";
    return t + std::string(2000 - t.size(), 's');
  }();
  ASSERT_EQ(max_text.size(), 2000u);
  // The pair is looked up before the text length is checked: "de-en" with an empty text gives
  // "not_loaded". A pair that is not text is refused earlier, with the message about the text.
  // beams 1.9 counts as 1, so n 3 still gives a single hypothesis, "a c", which three beams rank
  // second, behind "b".
  const struct {
    const char* name;
    json cmd;
    // An array is compared with the hypothesis texts in order, null asks only for an "mt" event,
    // and an object has to equal the whole event.
    json want;  // the whole event, or only "hyps" of an "mt" event
  } kCases[] = {
      {"copy", {{"cmd", "mt"}, {"id", "a"}, {"pair", "en-ru"}, {"text", "good morning"}},
       json::array({"good morning"})},
      {"beam", {{"cmd", "mt"}, {"id", 2}, {"pair", "ru-en"}, {"text", "a"}, {"beams", 3}, {"n", 3}},
       json::array({"b", "a c", "a d"})},
      {"greedy", {{"cmd", "mt"}, {"id", 2}, {"pair", "ru-en"}, {"text", "a"}, {"beams", 1.9}, {"n", 3}},
       json::array({"a c"})},
      {"2000 bytes", {{"cmd", "mt"}, {"id", 4}, {"pair", "en-ru"}, {"text", max_text}}, nullptr},
      {"2001 bytes", {{"cmd", "mt"}, {"id", 5}, {"pair", "en-ru"}, {"text", max_text + "s"}},
       error(5, "bad_request", "text: 1..2000 bytes")},
      {"empty", {{"cmd", "mt"}, {"pair", "en-ru"}, {"text", ""}}, error(nullptr, "bad_request", "text: 1..2000 bytes")},
      {"pair before text", {{"cmd", "mt"}, {"id", 6}, {"pair", "de-en"}, {"text", ""}},
       error(6, "not_loaded", "de-en")},
      {"no pair", {{"cmd", "mt"}, {"id", 6}, {"text", "x"}}, error(6, "not_loaded", "")},
      {"text not text", {{"cmd", "mt"}, {"id", 7}, {"pair", "en-ru"}, {"text", 5}},
       error(7, "bad_request", "text: 1..2000 bytes")},
      {"pair not text", {{"cmd", "mt"}, {"id", 7}, {"pair", nullptr}, {"text", "x"}},
       error(7, "bad_request", "text: 1..2000 bytes")},
      {"beams not a number", {{"cmd", "mt"}, {"id", 8}, {"pair", "en-ru"}, {"text", "x"}, {"beams", "4"}},
       error(8, "model_error", "beams: not a number")},
      {"n not a number", {{"cmd", "mt"}, {"id", 8}, {"pair", "en-ru"}, {"text", "x"}, {"n", true}},
       error(8, "model_error", "n: not a number")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto ev = e_.exchange(c.cmd);
    ASSERT_EQ(ev.size(), 1u);
    if (c.want.is_array()) {
      ASSERT_EQ(ev[0]["event"], "mt") << ev[0].dump();
      // A case with an array in want needs an "id": c.cmd is const here, and operator[] on a const
      // json requires the key to exist.
      EXPECT_EQ(ev[0]["id"], c.cmd["id"]);
      json texts = json::array();
      for (const json& h : ev[0]["hyps"]) {
        texts.push_back(h["text"]);
        // Only the type of the score is checked, so the test does not depend on its value.
        EXPECT_TRUE(h["score"].is_number_float());
      }
      EXPECT_EQ(texts, c.want);
    } else if (c.want.is_null()) {
      EXPECT_EQ(ev[0]["event"], "mt") << ev[0].dump();
    } else {
      EXPECT_EQ(ev[0], c.want);
    }
  }
}

TEST(EngineLoadTest, RefusesBadManifestsPathsAndModels) {
  const std::string broken = pack_dir() + "/broken";
  json files = hv::vt::testing::pack_files(pack_dir());
  // A copy of the manifest in which only the VAD file's digest is in upper case. It keeps its 64
  // hex digits and so passes the format check that refuses "abc" with "bad_path"; it then fails as
  // "model_checksum", because the comparison is case-sensitive.
  json upper = files;
  for (json& f : upper) {
    if (f["path"] == "vad/silero_vad.onnx") {
      std::string s = f["sha256"];
      for (char& ch : s) ch = static_cast<char>(std::toupper(ch));
      f["sha256"] = s;
    }
  }
  // The file list is checked even if no model is asked for: the "short digest" case names none and
  // still gets "bad_path". For an unknown pair the message holds the folder, not the pair. A
  // recognition folder stands for several files, and the first one missing from the manifest, the
  // encoder, is the one reported.
  const struct {
    const char* name;
    json cmd;
    // The whole error event, or null where the load has to succeed with an empty model list.
    json want;
  } kCases[] = {
      {"no files", {{"cmd", "load"}, {"id", 1}, {"vad", "vad/silero_vad.onnx"}},
       error(1, "model_missing", "vad/silero_vad.onnx is not in the pack manifest")},
      {"dot-dot in files",
       {{"cmd", "load"}, {"id", 2}, {"files", {{{"path", "vad/../x"}, {"sha256", std::string(64, 'a')}}}},
        {"vad", "vad/silero_vad.onnx"}},
       error(2, "bad_path", "vad/../x")},
      {"short digest", {{"cmd", "load"}, {"id", 3}, {"files", {{{"path", "a/b"}, {"sha256", "abc"}}}}},
       error(3, "bad_path", "a/b")},
      {"path not text", {{"cmd", "load"}, {"id", 3}, {"files", {{{"path", 1}, {"sha256", "abc"}}}}},
       error(3, "bad_path", "files")},
      {"files not a list", {{"cmd", "load"}, {"id", 3}, {"files", "x"}}, error(3, "bad_path", "files")},
      {"upper-case digest", {{"cmd", "load"}, {"id", 4}, {"files", upper}, {"vad", "vad/silero_vad.onnx"}},
       error(4, "model_checksum", "vad/silero_vad.onnx")},
      {"unknown pair", {{"cmd", "load"}, {"id", 5}, {"files", files}, {"mt", {{"de-en", "mt/en-ru"}}}},
       error(5, "bad_path", "mt/en-ru")},
      {"pair folder", {{"cmd", "load"}, {"id", 6}, {"files", files}, {"mt", {{"en-ru", "/mt/en-ru"}}}},
       error(6, "bad_path", "/mt/en-ru")},
      {"asr folder", {{"cmd", "load"}, {"id", 7}, {"files", files}, {"asr", "asr//x"}},
       error(7, "bad_path", "asr//x")},
      {"vad path", {{"cmd", "load"}, {"id", 7}, {"files", files}, {"vad", "C:vad"}}, error(7, "bad_path", "C:vad")},
      {"asr files", {{"cmd", "load"}, {"id", 8}, {"files", files}, {"asr", "asr/missing"}},
       error(8, "model_missing", "asr/missing/encoder.int8.onnx is not in the pack manifest")},
      {"asr_stream files", {{"cmd", "load"}, {"id", 8}, {"files", files}, {"asr_stream", "asr/s"}},
       error(8, "model_missing", "asr/s/encoder.int8.onnx is not in the pack manifest")},
      {"mt not an object", {{"cmd", "load"}, {"id", 9}, {"files", files}, {"mt", "x"}},
       error(9, "model_error", "mt: not an object")},
      {"nothing to load", {{"cmd", "load"}, {"id", 10}}, nullptr},
      // Models that load but do not take or give the tensors the engine runs them with.
      {"vad input named x", {{"cmd", "load"}, {"id", 11}, {"files", files}, {"vad", "broken/vad_x.onnx"}},
       error(11, "model_error", broken + "/vad_x.onnx: no input \"input\"")},
      {"vad state [2,1,64]", {{"cmd", "load"}, {"id", 11}, {"files", files}, {"vad", "broken/vad_state64.onnx"}},
       error(11, "model_error", broken + "/vad_state64.onnx: input \"state\" has shape [2,1,64], not [2,1,128]")},
      {"vad sr of floats", {{"cmd", "load"}, {"id", 11}, {"files", files}, {"vad", "broken/vad_float_sr.onnx"}},
       error(11, "model_error", broken + "/vad_float_sr.onnx: input \"sr\" is float, not 64-bit integer")},
      {"vad state output renamed",
       {{"cmd", "load"}, {"id", 11}, {"files", files}, {"vad", "broken/vad_state_out.onnx"}},
       error(11, "model_error", broken + "/vad_state_out.onnx: no output \"stateN\"")},
      {"vad input the engine does not feed",
       {{"cmd", "load"}, {"id", 11}, {"files", files}, {"vad", "broken/vad_extra.onnx"}},
       error(11, "model_error", broken + "/vad_extra.onnx: input \"h\" is not one the engine feeds")},
      {"mt decoder output renamed",
       {{"cmd", "load"}, {"id", 12}, {"files", files}, {"mt", {{"en-ru", "broken/mt-scores"}}}},
       error(12, "model_error", broken + "/mt-scores/decoder.int8.onnx: no output \"logprobs\"")},
      {"asr decoder state [2,1,320]", {{"cmd", "load"}, {"id", 13}, {"files", files}, {"asr", "broken/parakeet-narrow"}},
       error(13, "model_error",
             broken + "/parakeet-narrow/decoder.int8.onnx: input \"states.1\" has shape [2,1,320], not [2,1,640]")},
      {"asr_stream caches of other layers than model.json",
       {{"cmd", "load"}, {"id", 14}, {"files", files}, {"asr_stream", "broken/streaming-layers"}},
       error(14, "model_error",
             "asr_stream: " + broken +
                 "/streaming-layers/encoder.int8.onnx: input \"k_cache\" has shape [2,1,2,56,4], not [3,1,2,56,4]")},
  };
  // Shared by the cases, so the status after the loop shows that none of the refused loads left a
  // model installed.
  EngineHarness e;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto ev = e.exchange(c.cmd);
    ASSERT_EQ(ev.size(), 1u);
    if (c.want.is_null()) {
      EXPECT_EQ(ev[0]["event"], "loaded");
      EXPECT_EQ(ev[0]["models"], json::array());
    } else {
      EXPECT_EQ(ev[0], c.want);
    }
  }
  e.send({{"cmd", "status"}});
  const json status = e.take().at(0);
  EXPECT_EQ(status["vad"], false);
  EXPECT_EQ(status["asr"], false);
  EXPECT_EQ(status["asr_stream"], false);
}

TEST(EngineLoadTest, FailureKeepsWhatWasInstalledBefore) {
  EngineHarness e;
  // The VAD model is good and the recognition folder is not in the manifest. Models are installed
  // one by one, so the command fails as a whole while its VAD model stays in use.
  e.send(load_command(pack_dir(), {{"vad", "vad/silero_vad.onnx"}, {"asr", "asr/missing"}}, "x"));
  auto ev = e.wait_events(1);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["code"], "model_missing");
  e.take();
  e.send({{"cmd", "status"}});
  EXPECT_EQ(e.take().at(0)["vad"], true);

  // A refused model leaves the earlier one scoring the audio.
  ev = e.exchange(load_command(pack_dir(), {{"vad", "broken/vad_state64.onnx"}}, "y"));
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["code"], "model_error");
  // Exactly one frame, and no audio was sent before it, so one probability is due if the first VAD
  // model is still installed.
  e.send({{"cmd", "audio"}, {"pcm", pcm_base64(samples(512))}});
  ev = e.take();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["event"], "vad");
  EXPECT_EQ(ev[0]["p"].size(), 1u);
}

TEST(EngineLoadTest, ProbabilityThatIsNotANumberIsWrittenAsZero) {
  EngineHarness e;
  // The load succeeds although the model is useless: its tensors match the interface, and the
  // values show only when it runs.
  auto ev = e.exchange(load_command(pack_dir(), {{"vad", "broken/vad_nan.onnx"}}));
  ASSERT_EQ(ev.size(), 1u);
  ASSERT_EQ(ev[0]["event"], "loaded") << ev[0].dump();
  // Two frames, so two zeros are due, and the second shows that scoring goes on after the first
  // bad result.
  e.send({{"cmd", "audio"}, {"pcm", pcm_base64(samples(1024))}});
  ev = e.take();
  ASSERT_EQ(ev.size(), 1u);
  // json compares numbers by value, so 0 matches 0.0 as well. A NaN left in the event would be
  // dumped as null, which is not a number.
  EXPECT_EQ(ev[0]["p"], json::array({0, 0})) << ev[0].dump();
  EXPECT_TRUE(ev[0]["p"][0].is_number());
}

TEST(EngineLoadTest, MissingRuntimeIsAModelError) {
  // The engine itself starts without the runtime library; the failure comes out as the answer to
  // the load.
  EngineHarness e(pack_dir(), 1, "/nonexistent/libonnxruntime.so.1");
  e.send(load_command(pack_dir(), {{"vad", "vad/silero_vad.onnx"}}));
  auto ev = e.wait_events(1);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["code"], "model_error");
  // rfind() with position 0 can match only at the start, so this is a prefix test. The rest of the
  // message is left open.
  EXPECT_EQ(ev[0]["message"].get<std::string>().rfind("onnx runtime: cannot load /nonexistent/", 0), 0u)
      << ev[0].dump();
}

TEST(EngineTest, RecognitionCommandsWithoutModels) {
  EngineHarness e;
  e.send({{"cmd", "asr"}, {"id", 1}, {"from", 0}, {"to", 10}});
  e.send({{"cmd", "stream_begin"}, {"id", 2}});
  // The seq is not a number, but the missing model is what gets reported.
  e.send({{"cmd", "stream_cut"}, {"id", 3}, {"seq", "x"}});
  e.send({{"cmd", "stream_end"}});
  auto ev = e.wait_events(4);
  ASSERT_EQ(ev.size(), 4u);
  // The two workers answer in their own time relative to each other.
  for (const json& w : {error(1, "not_loaded", "asr"), error(2, "not_loaded", "asr_stream"),
                        error(3, "not_loaded", "asr_stream"), error(nullptr, "not_loaded", "asr_stream")}) {
    // Counts matches instead of comparing positions, so the order does not matter; with four
    // events in total, one match for each expected error leaves no room for others.
    EXPECT_EQ(std::count(ev.begin(), ev.end(), w), 1) << w.dump();
  }
}

// A job worker held at the start of a "load": 32 more jobs wait, the 33rd is refused;
// "quit" then drops the waiting ones and lets the running one answer.
TEST(EngineTest, FullQueueRefusesAndQuitDropsWaitingJobs) {
  EngineHarness e;
  // Closed before the load is sent; otherwise the worker could finish the load before the queue is
  // filled.
  e.close_gate();
  e.send({{"cmd", "load"}, {"id", "first"}});
  // "queue" counts the waiting jobs without the running one. at(0) is the status answer only while
  // no other event can arrive, which holds as long as the gate is closed.
  auto queue_len = [&] {
    e.send({{"cmd", "status"}});
    return e.take().at(0)["queue"].get<size_t>();
  };
  while (queue_len() != 0) std::this_thread::yield();  // the worker took the load
  // No translation model is loaded, but that is found out only when a job runs, so these 32
  // requests wait without an answer.
  for (int i = 0; i < 32; ++i) e.send({{"cmd", "mt"}, {"id", i}, {"pair", "en-ru"}, {"text", "x"}});
  // "asr" shares the queue with "mt" and "load", which makes this the 33rd waiting job.
  e.send({{"cmd", "asr"}, {"id", "extra"}});
  e.send({{"cmd", "status"}});
  auto ev = e.take();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0], error("extra", "busy", "queue full"));
  EXPECT_EQ(ev[1]["queue"], 32);

  // "quit" returns only after the running job has ended, and that job is held at the gate. Sent
  // from this thread, it would block before open_gate() is reached.
  std::thread quitter([&] { e.send({{"cmd", "quit"}}); });
  while (queue_len() != 0) std::this_thread::yield();  // quit emptied the queue
  // Opened only once the queue is seen empty. Any earlier, the worker could finish the load and
  // start on a waiting job, whose answer would break the count below.
  e.open_gate();
  quitter.join();
  ev = e.take();
  // The load's answer is the only event: the 32 dropped jobs end without one.
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["event"], "loaded");
  EXPECT_EQ(ev[0]["id"], "first");
}

}  // namespace
}  // namespace hv::vt
