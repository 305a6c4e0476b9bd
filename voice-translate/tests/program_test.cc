// The real program over pipes: command line, exit codes and the protocol.
#include <gtest/gtest.h>

#include <filesystem>

#include "testing/temp_dir.h"
#include "voice-translate/tests/vt_fixture.h"

namespace hv::vt {
namespace {

using hv::vt::testing::load_command;
using hv::vt::testing::pack_dir;
using hv::vt::testing::pcm_base64;
using hv::vt::testing::Program;
using json = nlohmann::json;

TEST(ProgramTest, UsageExitsWithCodeTwo) {
  // No arguments, a missing or empty value and a stray word are treated alike: usage text on
  // standard error and exit code 2.
  const std::vector<std::vector<std::string>> kArgs = {{}, {"--pack"}, {"--pack", ""}, {"--threads", "2", "x"}};
  for (const auto& args : kArgs) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Program p(args);
    EXPECT_EQ(p.wait_exit(), 2);
    EXPECT_EQ(p.read_stderr(), kUsage);
    EXPECT_TRUE(p.next_event().is_null());  // nothing on standard output
  }
}

TEST(ProgramTest, EndOfInputExitsCleanly) {
  // Nine threads are asked for and the ready line reports 4, so the count is capped.
  Program p({"--pack", pack_dir(), "--threads", "9"});
  // Compact lines, keys in byte order, text as raw UTF-8.
  p.send("{\"cmd\":\"hello\"}\n{\"cmd\":\"Hello\",\"id\":\"привет\"}\n");
  EXPECT_EQ(p.next_line(), R"({"event":"ready","protocol":2,"threads":4,"version":"0.2.0"})");
  // Command names are case-sensitive, and the id comes back even when the command is refused.
  EXPECT_EQ(p.next_line(), R"({"code":"bad_request","event":"error","id":"привет","message":"unknown cmd"})");
  p.close_input();
  EXPECT_TRUE(p.next_event().is_null());
  EXPECT_EQ(p.wait_exit(), 0);
}

TEST(ProgramTest, LoadsTranslatesAndScoresVoice) {
  Program p({"--pack", pack_dir()});
  p.send_line(load_command(pack_dir(), {{"vad", "vad/silero_vad.onnx"}, {"mt", {{"en-ru", "mt/en-ru"}}}}, 9));
  json loaded = p.next_event();
  EXPECT_EQ(loaded["event"], "loaded") << loaded.dump();
  EXPECT_EQ(loaded["models"], json::array({"vad", "en-ru"}));

  p.send_line({{"cmd", "mt"}, {"id", 10}, {"pair", "en-ru"}, {"text", "hello  world"}, {"beams", 2}});
  json mt = p.next_event();
  ASSERT_EQ(mt["event"], "mt") << mt.dump();
  EXPECT_EQ(mt["id"], 10);
  ASSERT_EQ(mt["hyps"].size(), 1u);
  EXPECT_EQ(mt["hyps"][0]["text"], "hello world");

  // 1024 samples yield two probabilities, one per 512 samples, and `end` gives the sample position
  // reached.
  p.send_line({{"cmd", "audio"}, {"pcm", pcm_base64(std::vector<int16_t>(1024, 3000))}});
  json vad = p.next_event();
  EXPECT_EQ(vad["event"], "vad");
  EXPECT_EQ(vad["end"], 1024);
  EXPECT_EQ(vad["p"].size(), 2u);

  // Bad lines between good ones: each gets its error and the engine goes on.
  p.send(std::string(kMaxLineLen + 10, ' ') + "\n");
  // An overlong line is dropped without its text being parsed, so there is no id to echo.
  EXPECT_EQ(p.next_event(),
            (json{{"event", "error"}, {"id", nullptr}, {"code", "bad_request"}, {"message", "line too long"}}));
  p.send("{oops\n");
  EXPECT_EQ(p.next_event()["message"], "not JSON");
  // A carriage return before the newline does not spoil the command.
  p.send("{\"cmd\":\"status\"}\r\n");
  json status = p.next_event();
  EXPECT_EQ(status["vad"], true);
  EXPECT_EQ(status["queue"], 0);

  // Both lines are sent together, so the second may already be waiting when "quit" takes effect.
  p.send("{\"cmd\":\"quit\"}\n{\"cmd\":\"hello\"}\n");
  EXPECT_TRUE(p.next_event().is_null());  // nothing after "quit" is read
  EXPECT_EQ(p.wait_exit(), 0);
}

TEST(ProgramTest, RunsWithoutTheRuntimeLibrary) {
  hv::testing::TempDir dir;
  // The copy stands alone in a temporary folder, so a runtime library beside the original program
  // is not found.
  const auto copy = dir.path() / "halvern-voice-translate";
  std::filesystem::copy_file(HV_VT_PROGRAM, copy);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
  Program p({"--pack", pack_dir()}, copy.string());
  p.send_line({{"cmd", "hello"}});
  EXPECT_EQ(p.next_event()["event"], "ready");
  // The library is first needed when models are loaded: "hello" works without it, and the failure
  // is an error event that leaves the program running until its input closes.
  p.send_line(load_command(pack_dir(), {{"mt", {{"en-ru", "mt/en-ru"}}}}, 3));
  json ev = p.next_event();
  EXPECT_EQ(ev["code"], "model_error");
  EXPECT_EQ(ev["id"], 3);
  EXPECT_NE(ev["message"].get<std::string>().find("libonnxruntime.so.1"), std::string::npos) << ev.dump();
  p.close_input();
  EXPECT_EQ(p.wait_exit(), 0);
}

TEST(ProgramTest, ClosedOutputDoesNotKillTheEngine) {
  Program p({"--pack", pack_dir()});
  // With the output closed before any command is sent, the answers have nowhere to go; the program
  // must still read on to "quit".
  p.close_output();
  p.send("{\"cmd\":\"hello\"}\n{\"cmd\":\"status\"}\n{\"cmd\":\"quit\"}\n");
  EXPECT_EQ(p.wait_exit(), 0);  // not killed by SIGPIPE
}

}  // namespace
}  // namespace hv::vt
