// The check before the translation engine is started in its sandbox: which
// program runs, with which arguments and environment, what the sandbox may
// read, and the limits of the process. A request that breaks a rule is
// refused with a short reason and nothing is started. Pure, [any] thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"

namespace hv::translate {

inline constexpr const char* kEngineProgramName = "halvern-voice-translate";
inline constexpr const char* kEnginePackName = "translate-en-ru";
// The inference runtime the engine loads from its own folder.
inline constexpr const char* kEngineRuntimeFile = "libonnxruntime.so.1";

struct ReadGrant {
  std::filesystem::path path;
  bool tree = false;  // everything below `path` too
  bool operator==(const ReadGrant&) const = default;
};

struct EngineSpawnSpec {
  std::filesystem::path program;
  std::filesystem::path pack;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<ReadGrant> read_grants;
  std::vector<std::string> capabilities;  // always empty
  std::string container_name = "Halvern.Session.VoiceTranslate";
  uint32_t active_process_limit = 1;
  bool below_normal_priority = true;
  bool no_window = true;
  bool kill_on_job_close = true;
  bool no_child_processes = true;
  bool operator==(const EngineSpawnSpec&) const = default;
};

struct SpawnSpecError {
  enum class Kind { kNotPlainAbsolute, kNotTheEngine, kPackTooWide, kBadCharacters };
  Kind kind;
  std::string what;  // "engine", "pack", "path" or "SystemRoot" (kNotPlainAbsolute, kBadCharacters)
  bool operator==(const SpawnSpecError&) const = default;
};
// "engine path is not a plain absolute path", "not the translation engine", ...
std::string spawn_spec_error_text(const SpawnSpecError& e);

// Checks the request; `protected_dirs` are folders the pack grant must not
// open (the home, data and configuration folders). A pack folder below one
// is fine; one that is such a folder or holds one is refused.
Result<EngineSpawnSpec, SpawnSpecError> locate_translate_engine(const std::filesystem::path& program,
                                                                const std::filesystem::path& pack,
                                                                std::string_view pack_name, uint32_t threads,
                                                                const std::optional<std::string>& system_root,
                                                                const std::vector<std::filesystem::path>& protected_dirs);

// The engine's thread count for a machine with `processors` logical
// processors: 2 from 8 up, else 1 (0, when unknown, too).
uint32_t engine_thread_count(unsigned processors);

// The folders the pack grant must not open: the home, the XDG data and
// configuration homes (their defaults below the home when unset), each when
// known, then the program's data folder. `env` reads a variable.
std::vector<std::filesystem::path> sandbox_file_permission_dirs(
    const std::filesystem::path& data_dir, const std::function<std::optional<std::string>(const char*)>& env);

// The process's argument vector: the program, then the arguments it is started with.
std::vector<std::string> engine_command_line(const EngineSpawnSpec& spec);
// "NAME=value" entries sorted by the names compared in upper case.
std::vector<std::string> engine_env_block(const std::vector<std::pair<std::string, std::string>>& env);

}  // namespace hv::translate
