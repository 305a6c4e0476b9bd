/*
 * Checks an engine program and a language pack folder and, when they pass, builds what is needed
 * to start the program: arguments, environment and the paths it may read. The checks run in a
 * fixed order and the first failure is returned as a kind plus the name of the input at fault,
 * which a separate function turns into text. Path comparisons go through one list of lower-cased
 * names and look at the text of the paths, not at the disk. The remaining functions flatten the
 * result into a command line and an environment block, choose a thread count and list the user's
 * data folders.
 */
#include "desktop/translate/rules/engine_spawn_spec.h"

#include <algorithm>

#include "base/utf8.h"

namespace hv::translate {
namespace {

namespace fs = std::filesystem;
using Kind = SpawnSpecError::Kind;

// The ".." test is made on whole path components, so a folder called "a..b" passes.
bool plain_absolute(const fs::path& p) {
  if (!p.has_root_directory()) return false;
  return std::none_of(p.begin(), p.end(), [](const fs::path& c) { return c == ".."; });
}

// Changes ASCII letters alone and does not depend on the locale; other bytes stay as they are.
std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The root, then each name; "." and empty names dropped; names lower-cased.
std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  for (const fs::path& c : p) {
    std::string name = c.string();
    // A trailing separator gives an empty last component, so "/a/b/" and "/a/b" both become "/",
    // "a", "b".
    if (name.empty() || name == "." || name == "..") continue;
    out.push_back(ascii_lower(std::move(name)));
  }
  return out;
}

// True when `b` is `a` itself or a folder above it. Whole names are compared, so "/data/packs" is
// not inside "/data/pack".
bool inside(const fs::path& a, const fs::path& b) {
  auto ca = components(a), cb = components(b);
  return ca.size() >= cb.size() && std::equal(cb.begin(), cb.end(), ca.begin());
}

// The last name, with trailing separators and "." ignored.
std::string last_name(const fs::path& p) {
  auto c = components(p.lexically_normal());
  // A path with nothing beyond its root has no last name and gives an empty string.
  return c.size() > 1 ? c.back() : std::string();
}

}  // namespace

std::string spawn_spec_error_text(const SpawnSpecError& e) {
  switch (e.kind) {
    case Kind::kNotPlainAbsolute: return e.what + " path is not a plain absolute path";
    case Kind::kNotTheEngine: return "not the translation engine";
    case Kind::kPackTooWide: return "the language pack folder would open more than the pack";
    case Kind::kBadCharacters: return e.what + " has characters a process cannot take";
  }
  return "spawn check";
}

Result<EngineSpawnSpec, SpawnSpecError> locate_translate_engine(const fs::path& program, const fs::path& pack,
                                                                std::string_view pack_name, uint32_t threads,
                                                                const std::optional<std::string>& system_root,
                                                                const std::vector<fs::path>& protected_dirs) {
  auto fail = [](Kind kind, std::string what = {}) {
    return Unexpected(SpawnSpecError{kind, std::move(what)});
  };
  if (!plain_absolute(program)) return fail(Kind::kNotPlainAbsolute, "engine");
  if (!plain_absolute(pack)) return fail(Kind::kNotPlainAbsolute, "pack");
  std::string file = program.filename().string();
  if ((file != kEngineProgramName && file != std::string(kEngineProgramName) + ".exe") ||
      program.parent_path().empty())
    return fail(Kind::kNotTheEngine);
  // The folder must be named after the pack, ignoring ASCII case, so that a parent holding several
  // packs is not granted by mistake.
  if (last_name(pack) != ascii_lower(std::string(pack_name))) return fail(Kind::kPackTooWide);
  // The root and at least two names.
  if (components(pack).size() < 3) return fail(Kind::kPackTooWide);
  // The pack folder becomes readable to the engine, so it may not equal or contain a protected
  // folder. The opposite is allowed: a pack at "/home/u/packs/en" passes when "/home/u" is
  // protected.
  for (const fs::path& dir : protected_dirs)
    if (!dir.empty() && inside(dir, pack)) return fail(Kind::kPackTooWide);
  // The same rule for the program's own folder: the pack may not be that folder or one above it.
  if (inside(program.parent_path(), pack)) return fail(Kind::kPackTooWide);
  if (!utf8_valid(pack.native())) return fail(Kind::kBadCharacters, "pack");
  if (!utf8_valid(program.native())) return fail(Kind::kBadCharacters, "engine");
  // A NUL byte is valid UTF-8 and passes the checks above, but it would end a C string early and
  // shorten the path.
  if (pack.native().find('\0') != std::string::npos || program.native().find('\0') != std::string::npos)
    return fail(Kind::kBadCharacters, "path");
  bool has_root_value = system_root && !system_root->empty();
  // The length 2 is needed: without it the view would stop at the leading NUL and be empty. "=" is
  // refused along with NUL.
  if (has_root_value && system_root->find_first_of(std::string_view("\0=", 2)) != std::string::npos)
    return fail(Kind::kBadCharacters, "SystemRoot");

  EngineSpawnSpec spec;
  spec.program = program;
  spec.pack = pack;
  // The thread count is forced into 1 to 4, so 0 becomes 1 and 16 becomes 4.
  spec.args = {"--pack", pack.string(), "--threads", std::to_string(std::clamp<uint32_t>(threads, 1, 4))};
  // An unset and an empty value are treated alike: the engine then gets no SystemRoot entry at
  // all.
  if (has_root_value) spec.env.emplace_back("SystemRoot", *system_root);
  spec.read_grants = {{pack, true}, {program, false}, {program.parent_path() / kEngineRuntimeFile, false}};
  return spec;
}

std::vector<std::string> engine_command_line(const EngineSpawnSpec& spec) {
  std::vector<std::string> argv{spec.program.string()};
  argv.insert(argv.end(), spec.args.begin(), spec.args.end());
  return argv;
}

// Windows expects the block sorted by name without regard to case. Upper-casing matters for "_",
// which sorts after "Z" but before "a". The sort is stable, so names equal but for case keep their
// given order.
std::vector<std::string> engine_env_block(const std::vector<std::pair<std::string, std::string>>& env) {
  auto sorted = env;
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    auto upper = [](std::string s) {
      for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      return s;
    };
    return upper(a.first) < upper(b.first);
  });
  std::vector<std::string> out;
  for (const auto& [name, value] : sorted) out.push_back(name + "=" + value);
  return out;
}

uint32_t engine_thread_count(unsigned processors) { return processors >= 8 ? 2 : 1; }

std::vector<fs::path> sandbox_file_permission_dirs(
    const fs::path& data_dir, const std::function<std::optional<std::string>(const char*)>& env) {
  std::vector<fs::path> dirs;
  const auto home = env("HOME");
  if (home) dirs.emplace_back(*home);
  for (const auto& [name, below_home] : {std::pair{"XDG_DATA_HOME", ".local/share"}, std::pair{"XDG_CONFIG_HOME", ".config"}}) {
    // An XDG variable that is set but empty counts as unset. With HOME "/home/u" and no XDG
    // variables the list is "/home/u", "/home/u/.local/share", "/home/u/.config" and the data
    // folder; without HOME the fallbacks are left out.
    if (auto v = env(name); v && !v->empty()) dirs.emplace_back(*v);
    else if (home) dirs.push_back(fs::path(*home) / below_home);
  }
  dirs.push_back(data_dir);
  return dirs;
}

}  // namespace hv::translate
