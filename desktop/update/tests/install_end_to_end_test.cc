// Both halves of an installation in two processes: the unelevated side in
// this test, the managed installation's program (a copy of the test child)
// started by the direct back end with a clean environment.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/env.h"
#include "desktop/update/installer_run.h"
#include "desktop/update/plugin_install.h"
#include "desktop/update/tests/install_fixture.h"

namespace hv::update {
namespace {

namespace fs = std::filesystem;
using testing::InstallFixture;
using testing::read_text;
using testing::write_text;

// Lays the test child over the fixture's empty program file, so that the elevator starts a real
// second process from the managed folder.
class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(HV_SETUP_CHILD, fx_.layout.managed_dir / kProgramFileName, fs::copy_options::overwrite_existing);
    // The child shares no memory with this test, so the temporary root and the public key to trust
    // reach it through the environment.
    std::vector<std::string> env{"PATH=/usr/bin:/bin", "HV_TEST_ROOT=" + fx_.root().string(),
                                 "HV_TEST_KEY=" + fx_.key.public_line()};
    // Has to be passed on by hand, since the child does not inherit this process's environment.
    if (auto asan = env_get("ASAN_OPTIONS")) env.push_back("ASAN_OPTIONS=" + *asan);
    elevated_ = platform::direct_elevator(env);
    record_ = fx_.root() / "record";
    // With a FIFO the test can wait for the installer's output; a plain file could be read before
    // it is written.
    ASSERT_EQ(mkfifo(record_.c_str(), 0600), 0);
    // Prints $0 and then each argument on a line of its own, so the record's first line is the
    // path the installer was started from.
    script_ = "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + record_.string() + "'\n";
  }

  std::string read_record() {
    // Without O_NONBLOCK the open would hang for good if no installer ever opened the other end;
    // poll then waits 20 seconds at most.
    const int fd = open(record_.c_str(), O_RDONLY | O_NONBLOCK);
    pollfd p{fd, POLLIN, 0};
    std::string out;
    if (poll(&p, 1, 20000) == 1) {
      // Blocking again, so the loop runs until the writer closes its end and does not stop at
      // EAGAIN between two writes.
      fcntl(fd, F_SETFL, 0);
      char buf[512];
      ssize_t n;
      while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    }
    close(fd);
    return out;
  }

  InstallFixture fx_;
  std::unique_ptr<platform::Elevator> elevated_;
  fs::path record_;
  std::string script_;
};

TEST_F(EndToEndTest, InstallerStartsFromTheProtectedCopy) {
  auto done = update_run_installer(fx_.layout, *elevated_, "HalvernSession-Setup-0.4.13.exe", as_bytes(script_),
                                   fx_.sign(script_));
  ASSERT_TRUE(done) << done.error();
  const std::string record = read_record();
  const fs::path started = record.substr(0, record.find('\n'));
  EXPECT_EQ(started.parent_path().parent_path(), fx_.layout.protected_root);
  EXPECT_EQ(record.substr(record.find('\n') + 1), "/S\n/UPDATE\n");
}

// Bytes changed in the user's staging after the unelevated side checked
// them are checked again, and refused.
TEST_F(EndToEndTest, BytesChangedAfterTheFirstCheckAreRefused) {
  class Tamper final : public platform::Elevator {
   public:
    explicit Tamper(platform::Elevator& inner) : inner_(inner) {}
    Result<uint32_t, platform::ElevationError> run(const fs::path& program, const std::vector<std::string>& args,
                                                   std::optional<std::chrono::seconds> limit) override {
      // args[1] is the staged installer. It is rewritten after the signature check on this side
      // and before the elevated program reads it.
      write_text(args.at(1), "#!/bin/sh\necho changed\n", 0700);
      return inner_.run(program, args, limit);
    }

   private:
    platform::Elevator& inner_;
  } tamper(*elevated_);
  auto done = update_run_installer(fx_.layout, tamper, "HalvernSession-Setup-0.4.13.exe", as_bytes(script_),
                                   fx_.sign(script_));
  ASSERT_FALSE(done);
  // Code 2 is the result of run_setup_mode when it refuses, here carried back as the child's exit
  // code.
  EXPECT_EQ(done.error(), "the installer could not start (code 2)");
  EXPECT_FALSE(fs::exists(fx_.layout.protected_root)) << "nothing staged or started";
}

TEST_F(EndToEndTest, PluginInstallsThroughTheElevatedCopy) {
  write_text(fx_.layout.managed_dir / kPluginFolderName / kVst3BundleName / "Contents" / "plugin.so", "vst3");
  auto version = cmd_install_plugin(fx_.layout, *elevated_);
  ASSERT_TRUE(version) << version.error();
  // This is the "plugin" value that the fixture writes into setup.json; the bundle itself holds
  // only a dummy file.
  EXPECT_EQ(*version, "1.3.0");
  EXPECT_EQ(read_text(fx_.layout.system_plugin_root / "vst3" / kVst3BundleName / "Contents" / "plugin.so"), "vst3");
}

}  // namespace
}  // namespace hv::update
