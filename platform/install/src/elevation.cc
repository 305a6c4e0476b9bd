/*
 * Runs a program and reports its exit code, either through pkexec or directly with a given
 * environment. Both elevators build an argument vector, hand it to run_and_wait and pass the
 * outcome through wait_result, which folds the run failures into declined or timed out. An
 * elevator holds only the path or environment it was built with, so runs share no state here.
 */
#include "platform/install/elevation.h"

#include "platform/install/process_run.h"

namespace hv::platform {
namespace {

Result<uint32_t, ElevationError> wait_result(const Result<int, RunFailure>& r) {
  if (r) return uint32_t(*r);
  // Only a program that never started counts as declined. A failed wait (kWaitFailed) falls
  // through to kTimedOut too, so that error does not prove the limit passed.
  if (r.error().kind == RunFailure::Kind::kNotStarted) return ElevationError::kDeclined;
  return ElevationError::kTimedOut;
}

std::optional<std::chrono::milliseconds> as_limit(std::optional<std::chrono::seconds> limit) {
  if (!limit) return std::nullopt;
  return std::chrono::milliseconds(*limit);
}

class PkexecElevator final : public Elevator {
 public:
  explicit PkexecElevator(std::filesystem::path pkexec) : pkexec_(std::move(pkexec)) {}

  Result<uint32_t, ElevationError> run(const std::filesystem::path& program, const std::vector<std::string>& args,
                                       std::optional<std::chrono::seconds> limit) override {
    std::vector<std::string> argv{pkexec_.string(), program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = wait_result(run_and_wait(argv, std::nullopt, as_limit(limit)));
    // pkexec exits with 126 or 127 itself when authorization is dismissed or not obtained. A
    // program that ends with one of these codes is reported as declined as well.
    if (r && (*r == 126 || *r == 127)) return ElevationError::kDeclined;
    return r;
  }

 private:
  std::filesystem::path pkexec_;
};

class DirectElevator final : public Elevator {
 public:
  explicit DirectElevator(std::vector<std::string> environment) : environment_(std::move(environment)) {}

  Result<uint32_t, ElevationError> run(const std::filesystem::path& program, const std::vector<std::string>& args,
                                       std::optional<std::chrono::seconds> limit) override {
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    // The given environment replaces the caller's entirely, and an empty vector leaves the program
    // without variables. The nullopt in PkexecElevator makes pkexec inherit instead.
    return wait_result(run_and_wait(argv, environment_, as_limit(limit)));
  }

 private:
  std::vector<std::string> environment_;
};

}  // namespace

std::unique_ptr<Elevator> pkexec_elevator(std::filesystem::path pkexec) {
  return std::make_unique<PkexecElevator>(std::move(pkexec));
}

std::unique_ptr<Elevator> direct_elevator(std::vector<std::string> environment) {
  return std::make_unique<DirectElevator>(std::move(environment));
}

}  // namespace hv::platform
