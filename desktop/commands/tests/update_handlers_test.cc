// update_install as the page calls it: a signed list with the installer for
// "win" served by the service double, a managed installation in a temporary
// folder and an installer start that only records its call.
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

#include "base/encoding.h"
#include "base/env.h"
#include "base/file_io.h"
#include "desktop/commands/src/service_handlers.h"
#include "desktop/commands/tests/held_waits.h"
#include "desktop/shell/records/join_link.h"
#include "desktop/shell/update_check.h"
#include "desktop/update/build_settings.h"
#include "desktop/update/pack_manifest.h"
#include "testing/test_sid.h"
#include "testing/update/sig_fixtures.h"
#include "testing/bridge/bridge_fixture.h"

namespace hv::commands {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using namespace std::string_view_literals;

// The signed list, the download path and the signature path all use this one name, so they cannot
// drift apart.
const std::string kInstaller = "HalvernSession-Setup-0.4.12.exe";
using hv::testing::kTestSid;

using update::testing::sha256_hex;
using update::testing::write_text;

// Takes the place of the real installer start: it runs nothing, ignores its arguments and reports
// result 0 at once, so a test can only learn how often it was called.
class RecordingElevator final : public platform::Elevator {
 public:
  std::atomic<int> calls{0};
  Result<uint32_t, platform::ElevationError> run(const std::filesystem::path&, const std::vector<std::string>&,
                                                 std::optional<std::chrono::seconds>) override {
    ++calls;
    return 0u;
  }
};

// Member order matters here. The function given to f_ captures this and reaches into key_,
// elevator_ and waits_, so those are declared before f_ and outlive it. root_ gets its value only
// after f_ is built, because it lies under the fixture's data folder; the constructor body then
// fills that folder.
class UpdateInstallTest : public ::testing::Test {
 protected:
  UpdateInstallTest() {
    add_service_handlers(f_.dispatcher());
    f_.sign_in();
    // The digest and size are computed from installer_ (18 bytes, so "size":18), which keeps the
    // list true to the served file when that text is changed.
    const std::string list = R"({"product":"halvern-session","version":"0.4.12","notes":"fixes","app":{"mac":null,"win":{"file":")" +
                             kInstaller + R"(","sha256":")" + sha256_hex(installer_) + R"(","size":)" +
                             std::to_string(installer_.size()) + R"(}},"expires":"2026-12-31T23:59:59Z"})";
    f_.service().reply("GET", "/session/updates/manifest.json", {200, list});
    // Signs the very string that is served; the signature covers exact bytes, so even a change of
    // spacing needs a new one.
    f_.service().reply("GET", "/session/updates/manifest.json.sig", {200, sign(list), "text/plain"});
    f_.service().reply("GET", "/session/updates/" + kInstaller, {200, installer_, "application/octet-stream"});
    f_.service().reply("GET", "/session/updates/" + kInstaller + ".sig", {200, sign(installer_), "text/plain"});
    write_text(root_ / "opt" / update::kProgramFileName, "");
    // Sets the mode explicitly, so that the umask of the test run does not decide who may write to
    // the folder.
    chmod((root_ / "opt").c_str(), 0755);
    // The recording elevator changes nothing on disk, so the installation carries the listed
    // version from the start.
    write_text(root_ / "opt" / update::kSetupJsonName, R"({"version":"0.4.12"})");
    // An empty process folder means no program is running; the refusal test adds an entry to it.
    std::filesystem::create_directories(root_ / "proc");
    f_.app().current_session.set(shell::CurrentSession{kTestSid, "Jam"});
  }
  std::string sign(std::string_view bytes) const {
    return key_.sign(ByteSpan(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                     std::string(update::update_namespace()));
  }
  std::string call(const json& args) { return answer_text(f_.invoke("main", "update_install", args.dump())); }
  // Folds success and failure into one string, so a single comparison checks both the outcome and
  // its text.
  static std::string answer_text(const platform::CommandReply& r) { return r.ok() ? *r : "error: " + r.error(); }
  std::filesystem::path rejoin_file() const { return app_data_dir() / shell::kRejoinFile; }

  update::testing::SecurityKey key_;
  std::filesystem::path root_;
  std::shared_ptr<RecordingElevator> elevator_ = std::make_shared<RecordingElevator>();
  const std::string installer_ = "MZ installer bytes";
  HeldWaits waits_;
  hv::testing::BridgeFixture f_{[this](shell::AppParts& parts) {
    parts.ports.sleep = waits_.sleep();
    // The paths below are read from root_ when this inner function runs, not when it is stored;
    // run before root_ is set, it would yield relative paths.
    parts.ports.update_sources = [this](shell::UpdateSources& s) {
      s.key = update::security_key_from_setting(key_.public_line());
      s.platform = "win";
      // A fixed time about 101 days before the list's "expires" value, so the result does not
      // depend on the day the test runs.
      s.now_unix_s = 1'790'000'000;
      s.data_dir = root_ / "data";
      s.elevator = elevator_;
      update::InstallLayout& l = s.layout;
      l.managed_dir = root_ / "opt";
      l.program_file = l.managed_dir / update::kProgramFileName;
      l.user_cache = root_ / "cache";
      l.protected_root = root_ / "staging";
      l.system_plugin_root = root_ / "usr-lib";
      l.home = root_ / "home";
      l.user_data = root_ / "home" / "share";
      l.proc_root = root_ / "proc";
      // The test process creates the files itself, so its own effective user is the owner to
      // expect.
      l.owner = geteuid();
      l.installer_key = s.key;
    };
  }};
  // The fixture's folder, once it exists.
  const bool rooted_ = (root_ = f_.data_root() / "install", true);
};

TEST_F(UpdateInstallTest, RejoinFileThenLeaveThenExitHalfASecondAfterTheReply) {
  // Must come before the call: the wait that precedes the exit is then held until release(), and
  // the checks in between do not race with it.
  waits_.hold();
  EXPECT_EQ(call({{"rejoin", true}}), R"({"state":"installing","version":"0.4.12"})");
  EXPECT_EQ(elevator_->calls.load(), 1);
  EXPECT_FALSE(f_.app().current_session.get());
  auto text = read_file(rejoin_file(), 4096);
  ASSERT_TRUE(text);
  const json rejoin = json::parse(*text);
  EXPECT_EQ(rejoin["sid"], kTestSid);
  EXPECT_EQ(rejoin["title"], "Jam");
  EXPECT_EQ(rejoin["share"], false);
  // Parses the file with the program's own reader as well, since correct fields alone would not
  // show that a restart accepts it.
  EXPECT_TRUE(shell::rejoin_read(*text, shell::now_unix_ms()).has_value());
  // The program ends after a wait of half a second, and not before it is over.
  EXPECT_EQ(waits_.wait_held(1), (std::vector<HeldWaits::Duration>{500ms}));
  // A zero timeout only looks whether an exit has already happened.
  EXPECT_FALSE(f_.wait_exit(0ms).has_value());
  waits_.release();
  EXPECT_EQ(f_.wait_exit(5s), 0);
}

TEST_F(UpdateInstallTest, WithoutRejoinNoFileIsWritten) {
  waits_.hold();
  EXPECT_EQ(call({{"rejoin", false}}), R"({"state":"installing","version":"0.4.12"})");
  // The session is still left and the exit still follows; only the file depends on the flag.
  EXPECT_FALSE(std::filesystem::exists(rejoin_file()));
  EXPECT_FALSE(f_.app().current_session.get());
  EXPECT_EQ(waits_.wait_held(1), (std::vector<HeldWaits::Duration>{500ms}));
  waits_.release();
  EXPECT_EQ(f_.wait_exit(5s), 0);
}

TEST_F(UpdateInstallTest, ARunningDawRefusesAndKeepsTheSession) {
  // The sv suffix keeps the NUL that ends the argument, as in a real cmdline file; a plain C
  // string would be cut off before it.
  write_text(root_ / "proc" / "10" / "cmdline", "/opt/REAPER/reaper\0"sv);
  EXPECT_EQ(call({{"rejoin", true}}),
            "error: Close REAPER first (the update also replaces the plugin), then press Update again.");
  EXPECT_EQ(elevator_->calls.load(), 0);
  EXPECT_EQ(f_.app().current_session.get(), (shell::CurrentSession{kTestSid, "Jam"}));
  EXPECT_FALSE(std::filesystem::exists(rejoin_file()));
  // Watches for longer than the 500 ms that precede the exit in the other tests, so a delayed exit
  // would have time to show.
  EXPECT_FALSE(f_.wait_exit(700ms).has_value());
}

}  // namespace
}  // namespace hv::commands
