// Starting the translation engine in its sandbox: the program and the pack
// are opened first and bound into the sandbox by descriptor at the paths
// they really have, so the check sees what runs and no link swapped in
// later can widen what the engine may read. [any] (blocks for the start)
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/sandbox/engine_sandbox.h"

namespace hv::translate {

inline constexpr const char* kSandboxLogTarget = "HalvernSession::sandbox";

// The engine started with its standard input and output ours, or the error
// text: "policy: " + the check's text, "pack folder permission: " + the
// system's text, "engine program: " + the system's text, or the sandbox's.
Result<platform::SandboxedProcess, std::string> launch_engine_sandboxed(
    const std::filesystem::path& program, const std::filesystem::path& pack, std::string_view pack_id,
    uint32_t threads, const std::vector<std::filesystem::path>& protected_dirs,
    const std::filesystem::path& bwrap = platform::kBwrapPath);

}  // namespace hv::translate
