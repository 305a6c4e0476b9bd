// A managed installation in temporary folders, with doubles of the
// elevation and dialog ports, for the installer tests.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/update/install_layout.h"
#include "desktop/update/pack_manifest.h"
#include "testing/update/sig_fixtures.h"
#include "platform/install/dialog.h"
#include "platform/install/elevation.h"
#include "testing/temp_dir.h"

namespace hv::update::testing {

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The layout of a test installation below `root`, owned by the caller and
// trusting installers signed with `key_line`.
InstallLayout test_install_layout(const std::filesystem::path& root, const std::string& key_line);

class InstallFixture {
 public:
  InstallFixture() {
    layout = test_install_layout(root_.path(), key.public_line());
    std::filesystem::create_directories(layout.managed_dir);
    chmod(layout.managed_dir.c_str(), 0755);
    write_text(layout.managed_dir / kProgramFileName, "", 0755);
    write_text(layout.managed_dir / kSetupJsonName, R"({"version":"0.4.12","plugin":"1.3.0"})");
  }

  const std::filesystem::path& root() const { return root_.path(); }
  // A signature of `bytes` with the installers' key.
  std::string sign(std::string_view bytes) const;

  SecurityKey key;
  InstallLayout layout;

 private:
  hv::testing::TempDir root_;
};

// Records each start and answers from a script.
class FakeElevator final : public platform::Elevator {
 public:
  struct Call {
    std::filesystem::path program;
    std::vector<std::string> args;
    std::optional<std::chrono::seconds> limit;
  };
  std::function<Result<uint32_t, platform::ElevationError>(const Call&)> answer = [](const Call&) {
    return Result<uint32_t, platform::ElevationError>(0u);
  };
  std::vector<Call> calls;

  Result<uint32_t, platform::ElevationError> run(const std::filesystem::path& program,
                                                 const std::vector<std::string>& args,
                                                 std::optional<std::chrono::seconds> limit) override {
    calls.push_back({program, args, limit});
    return answer(calls.back());
  }
};

// Answers questions from a script and records every box shown.
class ScriptedDialog final : public platform::DialogPort {
 public:
  explicit ScriptedDialog(bool answer_yes) : answer_yes_(answer_yes) {}
  bool ask_yes_no(std::string_view caption, std::string_view text, platform::DialogIcon icon) override {
    shown.push_back({"question", std::string(caption), std::string(text), icon});
    return answer_yes_;
  }
  void tell(std::string_view caption, std::string_view text, platform::DialogIcon icon) override {
    shown.push_back({"message", std::string(caption), std::string(text), icon});
  }
  struct Box {
    std::string kind, caption, text;
    platform::DialogIcon icon;
    bool operator==(const Box&) const = default;
  };
  std::vector<Box> shown;

 private:
  bool answer_yes_;
};

}  // namespace hv::update::testing
