/*
 * Checks how a request to start the translation engine becomes a spawn specification, and which
 * requests are refused. locate_translate_engine takes the program and pack paths, the expected
 * pack name, a thread count, an optional system root and the protected folders; it returns
 * arguments, environment, read grants and process limits, or a typed error. The other tests cover
 * the helpers around it: error texts, environment block, thread count and the list of protected
 * folders. The tests create none of the files or folders they name.
 */
#include "desktop/translate/rules/engine_spawn_spec.h"

#include <gtest/gtest.h>

#include <map>

namespace hv::translate {
namespace {

using Kind = SpawnSpecError::Kind;

constexpr const char* kProgram = "/opt/halvern/halvern-voice-translate";
constexpr const char* kPack = "/home/ann/.local/share/app.halvern.session/packs/translate-en-ru";
// The accepted pack lies below some of these folders, which is allowed. What is refused is a pack
// that equals or contains one of them, since read access to the pack would then open it too.
const std::vector<std::filesystem::path> kProtected = {"/home/ann", "/home/ann/.local/share",
                                                       "/home/ann/.config", "/home/ann/.config/app.halvern.session"};

TEST(EngineSpawnSpecTest, BuildsTheSpecOfAnAcceptedRequest) {
  auto spec = locate_translate_engine(kProgram, kPack, kEnginePackName, 3, std::nullopt, kProtected);
  ASSERT_TRUE(spec) << spawn_spec_error_text(spec.error());
  EXPECT_EQ(spec->args, (std::vector<std::string>{"--pack", kPack, "--threads", "3"}));
  EXPECT_TRUE(spec->env.empty());
  // The engine gets read access to the pack folder, its own binary and the runtime library beside
  // it. The flag is true for the folder and false for the two single files.
  EXPECT_EQ(spec->read_grants, (std::vector<ReadGrant>{{kPack, true},
                                                       {kProgram, false},
                                                       {"/opt/halvern/libonnxruntime.so.1", false}}));
  EXPECT_TRUE(spec->capabilities.empty());
  EXPECT_EQ(spec->active_process_limit, 1u);
  EXPECT_TRUE(spec->no_child_processes && spec->kill_on_job_close && spec->below_normal_priority);
  EXPECT_EQ(engine_command_line(*spec),
            (std::vector<std::string>{kProgram, "--pack", kPack, "--threads", "3"}));

  // The requested thread count is held between 1 and 4: 0 becomes 1, 3 stays, and 16 becomes 4.
  for (auto [asked, given] : {std::pair(0u, "1"), std::pair(3u, "3"), std::pair(16u, "4")}) {
    auto s = locate_translate_engine(kProgram, kPack, kEnginePackName, asked, std::nullopt, kProtected);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->args.back(), given);
  }
  auto with_root = locate_translate_engine(kProgram, kPack, kEnginePackName, 1, "/sys-root", kProtected);
  ASSERT_TRUE(with_root);
  EXPECT_EQ(with_root->env, (std::vector<std::pair<std::string, std::string>>{{"SystemRoot", "/sys-root"}}));
  // An empty system root counts as none, so no variable with an empty value is passed on.
  auto empty_root = locate_translate_engine(kProgram, kPack, kEnginePackName, 1, "", kProtected);
  ASSERT_TRUE(empty_root);
  EXPECT_TRUE(empty_root->env.empty());
}

TEST(EngineSpawnSpecTest, RefusesRequestsThatBreakARule) {
  // The byte 0xff does not occur in valid UTF-8.
  const std::string bad_utf8 = "/home/ann/\xff/translate-en-ru";
  // Joined from pieces because a plain literal converted to std::string would end at the NUL.
  const std::string nul_in = std::string("/home/ann/x") + '\0' + "y/translate-en-ru";
  // Each case breaks one rule and otherwise keeps to the accepted request. The case whose pack is
  // itself a protected folder passes that folder's name as the pack name, so the name check cannot
  // be what refuses it. The text in the expected error tells which input was at fault and is empty
  // where the kind says enough.
  const struct {
    const char* name;
    std::string program, pack, pack_name;
    std::optional<std::string> root;
    SpawnSpecError want;
  } kCases[] = {
      {"relative engine", "bin/halvern-voice-translate", kPack, kEnginePackName, {}, {Kind::kNotPlainAbsolute, "engine"}},
      {"engine with ..", "/opt/x/../halvern-voice-translate", kPack, kEnginePackName, {}, {Kind::kNotPlainAbsolute, "engine"}},
      {"relative pack", kProgram, "packs/translate-en-ru", kEnginePackName, {}, {Kind::kNotPlainAbsolute, "pack"}},
      {"pack with ..", kProgram, "/home/ann/../bob/translate-en-ru", kEnginePackName, {}, {Kind::kNotPlainAbsolute, "pack"}},
      {"engine name in capitals", "/opt/halvern/HALVERN-VOICE-TRANSLATE", kPack, kEnginePackName, {}, {Kind::kNotTheEngine, ""}},
      {"another program", "/usr/bin/sh", kPack, kEnginePackName, {}, {Kind::kNotTheEngine, ""}},
      {"pack of another name", kProgram, "/home/ann/packs/other", kEnginePackName, {}, {Kind::kPackTooWide, ""}},
      {"pack just below the root", kProgram, "/translate-en-ru", kEnginePackName, {}, {Kind::kPackTooWide, ""}},
      {"pack holding a protected folder", kProgram, "/srv/translate-en-ru", kEnginePackName, {}, {Kind::kPackTooWide, ""}},
      {"pack that is a protected folder", kProgram, "/home/ann", "ann", {}, {Kind::kPackTooWide, ""}},
      {"engine inside the pack", std::string(kPack) + "/bin/halvern-voice-translate", kPack, kEnginePackName, {}, {Kind::kPackTooWide, ""}},
      {"pack not UTF-8", kProgram, bad_utf8, kEnginePackName, {}, {Kind::kBadCharacters, "pack"}},
      {"NUL in a path", kProgram, nul_in, kEnginePackName, {}, {Kind::kBadCharacters, "path"}},
      {"= in the root value", kProgram, kPack, kEnginePackName, "C:=x", {Kind::kBadCharacters, "SystemRoot"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::filesystem::path> protect = kProtected;
    // Puts a protected folder below one of the packs in the table, so that this pack is refused
    // for what it contains although its name is right.
    protect.push_back("/srv/translate-en-ru/data");
    auto r = locate_translate_engine(c.program, c.pack, c.pack_name, 1, c.root, protect);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want) << spawn_spec_error_text(r.error());
  }
  // A pack name differing only in letter case passes; so does a pack below a protected folder.
  EXPECT_TRUE(locate_translate_engine(kProgram, "/home/ann/packs/Translate-EN-ru", kEnginePackName, 1, {}, kProtected));
}

TEST(EngineSpawnSpecTest, ErrorTextsAndEnvironmentOrder) {
  EXPECT_EQ(spawn_spec_error_text({Kind::kNotPlainAbsolute, "pack"}), "pack path is not a plain absolute path");
  EXPECT_EQ(spawn_spec_error_text({Kind::kBadCharacters, "SystemRoot"}), "SystemRoot has characters a process cannot take");
  EXPECT_EQ(spawn_spec_error_text({Kind::kPackTooWide, ""}), "the language pack folder would open more than the pack");
  // The block is ordered by name, whatever the order of the input: "zeta" is given first and comes
  // out last.
  EXPECT_EQ(engine_env_block({{"zeta", "1"}, {"Alpha", "2"}, {"beta", "3"}}),
            (std::vector<std::string>{"Alpha=2", "beta=3", "zeta=1"}));
  EXPECT_TRUE(engine_env_block({}).empty());
}

TEST(EngineSpawnSpecTest, ThreadCountAndProtectedFolders) {
  // Below 8 processors the engine gets one thread, from 8 on two. Zero is included because
  // std::thread::hardware_concurrency may return it when the number is unknown.
  const std::pair<unsigned, uint32_t> threads[] = {{0, 1}, {7, 1}, {8, 2}, {64, 2}};
  for (auto [processors, want] : threads) EXPECT_EQ(engine_thread_count(processors), want) << processors;

  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    std::vector<std::filesystem::path> want;
  };
  // The XDG variables replace the defaults derived from HOME. Without HOME there are no defaults
  // to add, so a folder is listed only if its own variable is set. The folder passed as the first
  // argument comes last in each list.
  const Case cases[] = {
      {{{"HOME", "/home/ann"}}, {"/home/ann", "/home/ann/.local/share", "/home/ann/.config", "/d"}},
      {{{"HOME", "/home/ann"}, {"XDG_DATA_HOME", "/x/data"}, {"XDG_CONFIG_HOME", "/x/conf"}},
       {"/home/ann", "/x/data", "/x/conf", "/d"}},
      {{{"XDG_CONFIG_HOME", "/x/conf"}}, {"/x/conf", "/d"}},
      {{}, {"/d"}},
  };
  for (const auto& c : cases) {
    // Looks variables up in the case's own map, so the result does not depend on the environment
    // the test runs in.
    auto env = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::nullopt : std::optional(it->second);
    };
    EXPECT_EQ(sandbox_file_permission_dirs("/d", env), c.want);
  }
}

}  // namespace
}  // namespace hv::translate
