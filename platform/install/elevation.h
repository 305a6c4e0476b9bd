// Starting a program with administrator rights and waiting for it. The real
// back end asks polkit through pkexec; the direct back end runs the program
// as the caller with a clean environment, as pkexec does, for tests and for
// machines where the caller already has the rights. [any]
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace hv::platform {

enum class ElevationError {
  kDeclined,  // the rights were refused, or the program could not be started
  kTimedOut,  // not finished within the limit (left running), or no exit code
};

class Elevator {
 public:
  virtual ~Elevator() = default;
  // Runs `program` with `args`, each its own argument, and waits at most
  // `limit` (none: without a limit). The result is its exit code.
  virtual Result<uint32_t, ElevationError> run(const std::filesystem::path& program,
                                               const std::vector<std::string>& args,
                                               std::optional<std::chrono::seconds> limit) = 0;
};

// pkexec `program` `args`...; its exit codes 126 (the request was dismissed or
// refused) and 127 (not authorised, or it could not start the program) count
// as declined.
std::unique_ptr<Elevator> pkexec_elevator(std::filesystem::path pkexec = "/usr/bin/pkexec");

// `program` `args`... with exactly `environment` ("NAME=value" entries).
std::unique_ptr<Elevator> direct_elevator(std::vector<std::string> environment);

}  // namespace hv::platform
