// Speech recognition through the real program over pipes, on the test models
// (testing/voice_translate/asr_models.py): a scripted input and the events it
// must give, in order.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "voice-translate/tests/vt_fixture.h"

namespace hv::vt {
namespace {

using hv::vt::testing::load_command;
using hv::vt::testing::pack_dir;
using hv::vt::testing::pcm_base64;
using hv::vt::testing::Program;
using json = nlohmann::json;

json audio(size_t n) {
  std::vector<int16_t> pcm(n);
  for (size_t i = 0; i < n; ++i) pcm[i] = static_cast<int16_t>(9'000 * std::sin(2 * std::numbers::pi * 440 * i / 16000.0));
  return {{"cmd", "audio"}, {"pcm", pcm_base64(pcm)}};
}

// Every key of `want` has its value in `got` (timings are left out of `want`).
void expect_event(const json& got, const json& want) {
  if (!got.is_object()) {
    ADD_FAILURE() << "no event; wanted " << want.dump();
    return;
  }
  for (const auto& [key, value] : want.items()) EXPECT_EQ(got.value(key, json()), value) << key << " in " << got.dump();
}

TEST(AsrProgramTest, ScriptedStreamAndOfflineRecognition) {
  Program p({"--pack", pack_dir()});
  p.send_line(load_command(pack_dir(), {{"asr", "asr/parakeet"}, {"asr_stream", "asr/nemotron-streaming"}}, 1));
  expect_event(p.next_event(), {{"event", "loaded"}, {"id", 1}, {"models", {"asr", "asr_stream"}}});

  p.send_line({{"cmd", "stream_cut"}, {"id", 2}});
  expect_event(p.next_event(), {{"event", "error"}, {"id", 2}, {"code", "bad_request"}, {"message", "no stream"}});

  p.send_line({{"cmd", "stream_begin"}, {"id", 3}, {"lang", "en"}});
  EXPECT_EQ(p.next_event(), (json{{"event", "stream"}, {"id", 3}, {"state", "begun"}, {"chunk_ms", 320}, {"from", 0}}));

  p.send_line(audio(4'095));  // one sample short of the first chunk: nothing yet
  p.send_line(audio(1));
  expect_event(p.next_event(), {{"event", "partial"}, {"text", "one"}, {"chunk_ms", 320}, {"end", 4'096}, {"lang", ""}});

  // The cut also decodes the audio short of the next chunk.
  p.send_line({{"cmd", "stream_cut"}, {"id", 4}, {"seq", 7}});
  expect_event(p.next_event(), {{"event", "final"}, {"id", 4}, {"seq", 7}, {"text", "one two"}, {"end", 4'096}});

  // The live stream decodes "two" again: dropped as an echo, so the next partial is "three".
  p.send_line(audio(5'120));
  p.send_line(audio(5'120));
  expect_event(p.next_event(), {{"event", "partial"}, {"text", "three"}, {"end", 14'336}});

  p.send_line({{"cmd", "stream_end"}, {"id", 5}});
  EXPECT_EQ(p.next_event(), (json{{"event", "stream"}, {"id", 5}, {"state", "ended"}}));

  p.send_line({{"cmd", "asr"}, {"id", 6}, {"from", 0}, {"to", 14'336}});
  expect_event(p.next_event(), {{"event", "asr"},
                                {"id", 6},
                                {"text", "full hello world x x x x x x x x x x"},
                                {"from", 0},
                                {"to", 14'336}});
  p.send_line({{"cmd", "asr"}, {"id", 7}, {"from", 100}, {"to", 1'699}});
  expect_event(p.next_event(), {{"event", "asr"}, {"id", 7}, {"text", ""}});

  // A new stream over the audio already held, then a reload of the streaming
  // model, which ends it without an event.
  p.send_line({{"cmd", "stream_begin"}, {"id", 8}, {"lang", "ru"}, {"chunk_ms", 160}});
  expect_event(p.next_event(), {{"event", "stream"}, {"state", "begun"}, {"chunk_ms", 160}, {"from", 0}});
  expect_event(p.next_event(), {{"event", "partial"}, {"text", "raz dva tri chetyre pyat"}, {"chunk_ms", 160}, {"lang", "ru"}});
  p.send_line(load_command(pack_dir(), {{"asr_stream", "asr/nemotron-streaming"}}, 9));
  expect_event(p.next_event(), {{"event", "loaded"}, {"id", 9}, {"models", {"asr_stream"}}});
  p.send_line({{"cmd", "stream_cut"}, {"id", 10}});
  expect_event(p.next_event(), {{"event", "error"}, {"id", 10}, {"code", "bad_request"}, {"message", "no stream"}});

  p.send_line({{"cmd", "status"}});
  const json status = p.next_event();
  EXPECT_EQ(status["asr_stream"], true) << status.dump();
  p.send_line({{"cmd", "quit"}});
  EXPECT_EQ(p.wait_exit(), 0);
}

}  // namespace
}  // namespace hv::vt
