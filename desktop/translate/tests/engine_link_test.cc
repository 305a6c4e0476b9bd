/*
 * Tests the pipe between translator and engine in both directions. For commands, a `cat` process
 * stands in for the engine, and the tests read back exactly what was written. For events, the
 * reader thread gets hand-made bytes and posts what it understands to an inbox. One test stops the
 * process to see a blocked write fail, and one runs the real engine from launch to translation and
 * shutdown.
 */
#include "desktop/translate/src/engine_link.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/encoding.h"
#include "desktop/translate/rules/engine_reader.h"
#include "desktop/translate/rules/engine_spawn_spec.h"
#include "desktop/translate/tests/tr_test_host.h"
#include "testing/desktop/child_process.h"
#include "testing/temp_dir.h"

namespace hv::translate {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using std::chrono::steady_clock;
using namespace std::chrono_literals;

using trtest::read_line;

// `cat` in place of the engine: every command comes back on its output.
// It ignores "quit", like a stalled engine.
platform::SandboxedProcess echo_process() {
  int in = -1, out = -1;
  const pid_t pid = ::hv::testing::start_child({"cat"}, {}, &in, &out);
  EXPECT_GT(pid, 0);
  // The process object takes over the pid's descriptor and both pipe ends.
  return platform::SandboxedProcess(pid, platform::Fd(int(syscall(SYS_pidfd_open, pid, 0))), platform::Fd(in),
                                    platform::Fd(out));
}

// Reads the pack's own list of paths and hashes in file order; a missing or broken list throws and
// fails the test.
std::vector<EngineFile> pack_files(const fs::path& pack) {
  std::ifstream f(pack / "files.json");
  std::vector<EngineFile> files;
  for (const auto& e : json::parse(f)) files.push_back({e["path"].get<std::string>(), e["sha256"].get<std::string>()});
  return files;
}

// Waits up to 20 s of real time. Nothing comes back when no message arrived, and a message other
// than EngineOutput throws.
std::optional<EngineEvent> next_event(TranslatorInbox& inbox) {
  auto msg = inbox.receive_until(steady_clock::now() + std::chrono::seconds(20));
  if (!msg) return std::nullopt;
  return std::get<EngineOutput>(*msg).event;
}

// The commands written up to the next "hello" (sent as a marker).
std::vector<json> written(EngineLink& link, int out) {
  // The echo keeps the order, so whatever precedes the marker was written before this call. An
  // empty result therefore proves that nothing was sent, without waiting for a timeout.
  engine_cmd_hello(link);
  std::vector<json> lines;
  for (;;) {
    auto line = json::parse(read_line(out));
    if (line == json{{"cmd", "hello"}}) return lines;
    lines.push_back(line);
  }
}

TEST(LocalEngine, AsksForEachModelGroupOnce) {
  auto process = echo_process();
  // Taken before the process moves into the link; the descriptor stays open there and keeps its
  // number.
  const int out = process.output().get();
  const std::vector<EngineFile> files = {{"vad/silero_vad.onnx", "aa"}, {"asr/parakeet/tokens.txt", "bb"}};
  std::vector<EngineFile> streaming_files = files;
  // Streaming needs these five files together; the plain list is kept for the engine at the end
  // that lacks them.
  for (const char* n : {"encoder.int8.onnx", "decoder.onnx", "joiner.onnx", "tokens.txt", "model.json"}) {
    streaming_files.push_back({std::string("asr/nemotron-streaming/") + n, "cc"});
  }
  LocalEngine engine(std::make_unique<EngineLink>(std::move(process)), streaming_files);
  const json listed = [&] {
    json l = json::array();
    for (const auto& f : streaming_files) l.push_back({{"path", f.path}, {"sha256", f.sha256}});
    return l;
  }();
  // Load ids count up from 2^40, far from the small ids that translation requests use below.
  const uint64_t first = uint64_t{1} << 40;

  // One call gives two loads: the speech models under the first id and the language pair under the
  // next.
  engine.ensure_loaded(true, "en-ru");
  EXPECT_EQ(written(engine.link(), out),
            (std::vector<json>{{{"cmd", "load"}, {"id", first}, {"files", listed}, {"mt", json::object()},
                                {"vad", "vad/silero_vad.onnx"}, {"asr", "asr/parakeet"}},
                               {{"cmd", "load"}, {"id", first + 1}, {"files", listed}, {"mt", {{"en-ru", "mt/en-ru"}}}}}));
  // None of these writes anything: the first is already asked for, the second is another pair, and
  // the third differs in case, which counts.
  engine.ensure_loaded(true, "en-ru");
  engine.ensure_loaded(false, "de-en");
  engine.ensure_loaded(false, "EN-RU");
  EXPECT_TRUE(written(engine.link(), out).empty());

  EXPECT_TRUE(engine.use_streaming(true));
  // The speech models were requested before, so this load names the streaming model alone.
  engine.ensure_loaded(true, std::nullopt);
  auto lines = written(engine.link(), out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["asr_stream"], "asr/nemotron-streaming");
  EXPECT_FALSE(lines[0].contains("vad"));
  EXPECT_FALSE(lines[0].contains("asr"));

  // The beam count is 4 for three wanted results and rises to 6 for six, so it is not below the
  // number asked for.
  engine.mt(5, "en-ru", "hi", 3);
  engine.mt(6, "en-ru", "hi", 6);
  engine.audio(std::vector<int16_t>{1, -2});
  lines = written(engine.link(), out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], (json{{"cmd", "mt"}, {"id", 5}, {"pair", "en-ru"}, {"text", "hi"}, {"n", 3}, {"beams", 4}}));
  EXPECT_EQ(lines[1]["beams"], 6);
  // Samples go out as little-endian bytes: 1 and -2 become 01 00 FE FF, in Base64 AQD+/w==.
  EXPECT_EQ(lines[2], (json{{"cmd", "audio"}, {"pcm", "AQD+/w=="}}));
  // Keys in byte order, compact.
  engine.stream_begin(16000, 560, "en");
  // The line is compared as raw text, because parsed objects would be equal whatever the order of
  // their keys.
  engine_cmd_hello(engine.link());
  EXPECT_EQ(read_line(out), R"({"chunk_ms":560,"cmd":"stream_begin","from":16000,"lang":"en"})");

  // Without all five streaming files streaming stays off.
  LocalEngine classic(std::make_unique<EngineLink>(echo_process()), files);
  EXPECT_FALSE(classic.use_streaming(true));
}

// The audio line is written by hand: it must be the library's compact text,
// byte for byte, for every count of samples (Base64 padding) and sign.
TEST(EngineLink, AudioLineIsTheLibrarysCompactJson) {
  auto process = echo_process();
  const int out = process.output().get();
  EngineLink link(std::move(process));
  std::vector<int16_t> long_block(1600);
  // The values wrap around in 16 bits, which spreads them over both signs.
  for (size_t i = 0; i < long_block.size(); ++i) long_block[i] = int16_t(i * 2477 - 30000);
  // One sample is two bytes and ends in one "=", two samples are four bytes and end in two, three
  // are six bytes and need none.
  const std::vector<std::vector<int16_t>> kCases = {
      {}, {1}, {1, -2}, {-32768, 32767, 0}, {-1, 256, -256, 255}, long_block};
  for (const auto& samples : kCases) {
    SCOPED_TRACE(samples.size());
    Bytes le;
    // Builds the bytes low half first, whatever the byte order of the machine.
    for (int16_t v : samples) {
      le.push_back(uint8_t(uint16_t(v) & 0xFF));
      le.push_back(uint8_t(uint16_t(v) >> 8));
    }
    ASSERT_TRUE(engine_cmd_audio(link, samples));
    EXPECT_EQ(read_line(out), (json{{"cmd", "audio"}, {"pcm", base64_encode(le)}}).dump());
  }
  // The other commands still go out whole after a long line.
  ASSERT_TRUE(engine_cmd_hello(link));
  EXPECT_EQ(read_line(out), R"({"cmd":"hello"})");
}

TEST(EngineLink, ReaderSkipsWhatItCannotUseAndEndsWithTheOutput) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  auto inbox = std::make_shared<TranslatorInbox>();
  std::thread reader(engine_event_reader_thread, platform::Fd(fds[0]), inbox);
  // Five kinds of input in a row: a line ending in CR LF is accepted, text that is not JSON and a
  // line over the limit are skipped, and a normal line after them still arrives. The bytes FF FE
  // are not UTF-8 and end the reading, so id 3 is never reported.
  const std::string text = std::string(R"({"event":"ready","version":"1"})") + "\r\n" + "not json\n" +
                           R"({"event":"final","id":1,"text":")" + std::string(kEngineLineMax, 'x') + "\"}\n" +
                           R"({"event":"asr","id":2,"text":"kept"})" + "\n" + "\xff\xfe\n" +
                           R"({"event":"asr","id":3,"text":"after the end"})" + "\n";
  // The text is longer than kEngineLineMax and may fill the pipe, so it is written on a thread of
  // its own while this one takes events.
  std::thread writer([&] {
    (void)!write(fds[1], text.data(), text.size());
    close(fds[1]);
  });
  EXPECT_EQ(next_event(*inbox), EngineEvent(EngineReady{}));
  EXPECT_EQ(next_event(*inbox), EngineEvent(EngineAsr{2, "kept"}));
  EXPECT_EQ(next_event(*inbox), EngineEvent(EngineEnd{}));
  writer.join();
  reader.join();
  // EngineEnd is the last message; nothing may follow it.
  EXPECT_FALSE(inbox->receive_until(steady_clock::now()));
}

TEST(EngineLink, StalledEngineFailsTheWriteAndIsEnded) {
  EXPECT_EQ(kEngineWriteBound, 2s);  // as shipped; the pipe's wait here is a real one, so shorter
  auto process = echo_process();
  const pid_t pid = process.pid();
  EngineLink link(std::move(process), 200ms);
  // A stopped process reads nothing, so the pipe fills up and a write has to wait out its 200 ms.
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  const std::string big = "{\"cmd\":\"audio\",\"pcm\":\"" + std::string(60000, 'A') + "\"}";
  bool written = true;
  // A hundred lines of 60 kB far exceed what a pipe holds by default, so one of the writes must
  // block.
  for (int i = 0; i < 100 && written; ++i) written = engine_send_line(link, big);
  EXPECT_FALSE(written);
  // The failed write also ends the process, stopped or not.
  EXPECT_TRUE(link.has_exited());
  EXPECT_FALSE(engine_cmd_hello(link)) << "a failed link stays failed";
}

TEST(EngineLink, RealEngineLoadsAndTranslatesInItsSandbox) {
  ::hv::testing::TempDir dir;
  const fs::path pack = dir.path() / kEnginePackName;
  // The copy gets the folder name the launcher expects of a pack.
  fs::copy(fs::path(HV_VT_MODELS_DIR) / "pack", pack, fs::copy_options::recursive);
  auto inbox = std::make_shared<TranslatorInbox>();
  auto link = translate_engine_launch(HV_VT_PROGRAM, pack, dir.path() / "data", inbox);
  if (!link) {
    if (::hv::testing::under_ci()) FAIL() << link.error().second;
    GTEST_SKIP() << "no sandbox here: " << link.error().second;
  }
  EXPECT_EQ(next_event(*inbox), EngineEvent(EngineReady{}));
  auto engine = std::make_unique<LocalEngine>(std::move(*link), pack_files(pack));
  engine->ensure_loaded(false, "en-ru");
  // Translation is requested only after the engine reports the pair as loaded.
  EXPECT_EQ(next_event(*inbox), EngineEvent(EngineLoaded{}));
  engine->mt(7, "en-ru", "hello world", 1);
  auto mt = next_event(*inbox);
  ASSERT_TRUE(mt && std::holds_alternative<EngineMt>(*mt));
  // The answer repeats the request's id, which is how it finds its caption again.
  EXPECT_EQ(std::get<EngineMt>(*mt).id, 7u);
  EXPECT_FALSE(std::get<EngineMt>(*mt).hyps.empty());
  engine.reset();  // "quit", and the engine's output ends
  EXPECT_EQ(next_event(*inbox), EngineEvent(EngineEnd{}));

  // The program is valid here, so the error concerns the pack. It comes as a pair: a short code
  // and the detailed message.
  EXPECT_EQ(translate_engine_launch(HV_VT_PROGRAM, dir.path() / "none" / kEnginePackName, dir.path(), inbox).error(),
            std::make_pair(std::string("sandbox_error"), std::string("pack folder permission: No such file or directory")));
}

TEST(EngineLink, ProgramPath) {
  ::hv::testing::TempDir dir;
  EXPECT_EQ(engine_exe_path(dir.path()), std::nullopt);
  // An empty file is enough, as the lookup asks whether the program is there and not whether it
  // runs.
  std::ofstream(dir.path() / kEngineProgramName) << "";
  EXPECT_EQ(engine_exe_path(dir.path()), dir.path() / kEngineProgramName);
}

}  // namespace
}  // namespace hv::translate
