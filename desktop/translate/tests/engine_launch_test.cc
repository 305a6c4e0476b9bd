/*
 * Starts the real engine program in its sandbox and checks that it answers, then goes through the
 * launches that must be refused. Each refusal is compared by its exact message, which tells
 * whether a policy rule or the file system stopped it. The folders are temporary, and the home
 * folder handed to the launcher is one of them, so the user's own files play no part.
 */
#include "desktop/translate/engine_launch.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "desktop/translate/rules/engine_reader.h"
#include "desktop/translate/rules/engine_spawn_spec.h"
#include "desktop/translate/tests/tr_test_host.h"
#include "testing/desktop/child_process.h"
#include "testing/temp_dir.h"

namespace hv::translate {
namespace {

namespace fs = std::filesystem;

using trtest::read_line;

TEST(EngineLaunch, TheEngineAnswersFromItsSandbox) {
  ::hv::testing::TempDir dir;
  const fs::path pack = dir.path() / kEnginePackName;
  fs::create_directories(pack);
  auto engine = launch_engine_sandboxed(HV_VT_PROGRAM, pack, kEnginePackName, 1, {dir.path() / "home"});
  // A machine that cannot build the sandbox skips the test, but under CI that counts as a failure,
  // so the check cannot vanish unnoticed.
  if (!engine) {
    if (::hv::testing::under_ci()) FAIL() << engine.error();
    GTEST_SKIP() << "no sandbox here: " << engine.error();
  }
  const std::string hello = "{\"cmd\":\"hello\"}\n";
  ASSERT_EQ(write(engine->input().get(), hello.data(), hello.size()), ssize_t(hello.size()));
  const std::string line = read_line(engine->output().get());
  EXPECT_EQ(translate_engine_reader(line), EngineEvent(EngineReady{})) << line;
  engine->input().reset();  // the engine ends with its input
  // Waits up to 20 s for the engine to leave by itself once its input has closed.
  EXPECT_TRUE(engine->wait_exited(20000));
}

TEST(EngineLaunch, Refusals) {
  ::hv::testing::TempDir dir;
  const fs::path home = dir.path() / "home";
  fs::create_directories(home / "music");
  const fs::path pack = dir.path() / "packs" / kEnginePackName;
  fs::create_directories(pack);
  // A link with the pack's name that leads to the home folder.
  const fs::path sneaky = dir.path() / "other" / kEnginePackName;
  fs::create_directories(sneaky.parent_path());
  // The name looks right, so only resolving the link reveals that the home folder would be opened.
  fs::create_directory_symlink(home, sneaky);
  // The same path through its folder's parent and back: /a/b/c as /a/b/../b/c.
  auto up_and_back = [](const fs::path& p) { return p.parent_path() / ".." / p.parent_path().filename() / p.filename(); };
  const fs::path not_engine = dir.path() / "tool";
  // A real executable under another name, so the refusal comes from its not being the engine and
  // not from a missing file.
  fs::copy_file("/bin/true", not_engine);

  struct Case {
    const char* name;
    fs::path program, pack;
    std::string error;
  };
  // Each case spoils one argument and keeps the other valid, so the message can only come from the
  // spoilt one. The missing program carries the engine's name, which takes it past the name rule
  // to the file system's error.
  const Case cases[] = {
      {"relative program", "halvern-voice-translate", pack, "policy: engine path is not a plain absolute path"},
      {"relative pack", HV_VT_PROGRAM, "packs/translate-en-ru", "policy: pack path is not a plain absolute path"},
      {"another program", not_engine, pack, "policy: not the translation engine"},
      {"missing program", dir.path() / "halvern-voice-translate", pack, "engine program: No such file or directory"},
      {"missing pack", HV_VT_PROGRAM, dir.path() / "none" / kEnginePackName,
       "pack folder permission: No such file or directory"},
      {"pack through a link", HV_VT_PROGRAM, sneaky, "policy: the language pack folder would open more than the pack"},
      // Both resolve to what runs and what is read, but ".." is refused as given.
      {"program with ..", up_and_back(HV_VT_PROGRAM), pack, "policy: engine path is not a plain absolute path"},
      {"pack with ..", HV_VT_PROGRAM, up_and_back(pack), "policy: pack path is not a plain absolute path"},
  };
  for (const auto& c : cases) {
    auto r = launch_engine_sandboxed(c.program, c.pack, kEnginePackName, 1, {home});
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace hv::translate
