/*
 * Covers what happens to the engine's output and to its microphone input. translate_engine_reader
 * turns one line of JSON into a typed event, or into nothing when the line is malformed or of a
 * kind it does not handle. is_streaming_model_error sorts error events by code and message, and
 * mic_decimator reduces float samples to a third as many 16-bit ones.
 */
#include "desktop/translate/rules/engine_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "desktop/translate/rules/mic_decimator.h"

namespace hv::translate {
namespace {

TEST(EngineReader, KeepsOnlyWellFormedEvents) {
  struct Case {
    std::string line;
    std::optional<EngineEvent> want;
  };
  // A missing or mistyped required member rejects the whole line, while bad elements inside "p"
  // and "hyps" are just left out. A negative id rejects an "asr" event, but in an "error" event it
  // reads as no id, so the error still gets through. An error without a code is dropped, whereas a
  // missing message becomes an empty one.
  const std::vector<Case> cases = {
      {R"({"event":"ready","version":"1.0"})", EngineReady{}},
      {R"({"event":"ready"})", std::nullopt},
      {R"({"event":"loaded","models":["vad"]})", EngineLoaded{}},
      {R"({"event":"loaded","models":"vad"})", std::nullopt},
      {R"({"event":"vad","end":16000,"p":[0.5,1,"x"]})", EngineVad{{0.5f, 1.0f}, 16000}},
      {R"({"event":"vad","end":1.5,"p":[]})", std::nullopt},
      {R"({"event":"vad","end":-3,"p":[]})", std::nullopt},
      {R"({"event":"asr","id":4,"ms":9,"text":"hi"})", EngineAsr{4, "hi"}},
      {R"({"event":"asr","text":"hi"})", std::nullopt},
      {R"({"event":"asr","id":-4,"text":"hi"})", std::nullopt},
      {R"({"event":"partial","ms":3,"text":"he","chunk_ms":560})", EnginePartial{"he"}},
      {R"({"event":"final","id":7,"text":"done"})", EngineFinal{7, "done"}},
      {R"({"event":"final","id":7,"text":3})", std::nullopt},
      {R"({"event":"mt","id":2,"hyps":[{"text":"a"},3,{"t":"x"},{"text":"b"}]})", EngineMt{2, {"a", "b"}}},
      {R"({"event":"mt","hyps":[]})", std::nullopt},
      {R"({"event":"error","code":"busy"})", EngineError{std::nullopt, "busy", ""}},
      {R"({"event":"error","id":5,"code":"too_old","message":"m"})", EngineError{5, "too_old", "m"}},
      {R"({"event":"error","id":-1,"code":"x","message":"m"})", EngineError{std::nullopt, "x", "m"}},
      {R"({"event":"error","id":null,"message":"m"})", std::nullopt},
      {R"({"event":"stream","x":1})", std::nullopt},
      {R"({"event":"status"})", std::nullopt},
      {R"({"event":"Ready","version":"1"})", std::nullopt},
      {R"({"event":"ready","version":"1"} x)", std::nullopt},
      {R"(["event","ready"])", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(translate_engine_reader(c.line), c.want) << c.line;
}

TEST(EngineReader, CutsLongTextsOnCharacters) {
  std::string text;
  // The letter takes two bytes, so the text is 5000 bytes long. The 4000 bytes that are kept end
  // after the 2000th letter, not inside one.
  for (int i = 0; i < 2500; ++i) text += "я";
  auto asr = translate_engine_reader(R"({"event":"asr","id":1,"text":")" + text + "\"}");
  ASSERT_TRUE(asr);
  EXPECT_EQ(std::get<EngineAsr>(*asr).text, text.substr(0, 4000));
  std::string hyps;
  // Ten alternatives go in and eight are kept.
  for (int i = 0; i < 10; ++i) hyps += std::string(i ? "," : "") + R"({"text":"h)" + std::to_string(i) + "\"}";
  auto mt = translate_engine_reader(R"({"event":"mt","id":1,"hyps":[)" + hyps + "]}");
  ASSERT_TRUE(mt);
  EXPECT_EQ(std::get<EngineMt>(*mt).hyps.size(), 8u);
  auto err = translate_engine_reader(R"({"event":"error","code":"c","message":")" + std::string(300, 'm') + "\"}");
  ASSERT_TRUE(err);
  EXPECT_EQ(std::get<EngineError>(*err).message, std::string(200, 'm'));
}

TEST(EngineReader, StreamingModelErrors) {
  struct Case {
    const char* code;
    const char* message;
    bool want;
  };
  // Code and message both count: "busy" is refused although its message names the streaming
  // model's folder. That folder is also recognised in the middle of a message, as after "file ".
  const Case cases[] = {
      {"model_missing", "asr/nemotron-streaming/joiner.onnx is missing", true},
      {"bad_path", "asr_stream: no folder", true},
      {"model_checksum", "file asr/nemotron-streaming/tokens.txt", true},
      {"model_error", "asr/parakeet failed", false},
      {"busy", "asr/nemotron-streaming", false},
      {"model_error", "see asr_stream", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_streaming_model_error(c.code, c.message), c.want) << c.code << c.message;
}

TEST(MicDecimator, KeepsEveryThirdSampleAndSettles) {
  MicDecimator st;
  float sum = 0;
  // Filter taps that add up to 1 leave a constant signal at its own level, which the sample values
  // below rely on.
  for (float t : st.taps) sum += t;
  EXPECT_NEAR(sum, 1.0f, 1e-6f);
  std::vector<int16_t> out;
  std::vector<float> half(48, 0.5f);
  mic_decimator(st, half, out);
  EXPECT_EQ(out.size(), 16u);
  // Half of 32767 is 16383.5, which comes out as 16383. The last sample is tested because the
  // first ones still mix in the filter's empty history.
  EXPECT_EQ(out.back(), 16383);
  // Full scale past the rails stays at the rails.
  std::vector<float> loud(96, -4.0f);
  out.clear();
  mic_decimator(st, loud, out);
  // The lower limit is -32767, not -32768, so both directions have the same range. The state still
  // holds the earlier input, hence the look at the last sample again.
  EXPECT_EQ(out.back(), -32767);
}

}  // namespace
}  // namespace hv::translate
