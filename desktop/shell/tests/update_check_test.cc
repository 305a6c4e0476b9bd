/*
 * Runs update checks and installations against a local service double that serves signed lists and
 * a fake installer, with the installation's folders under a temporary one. A test publishes a
 * list, adjusts files or a copy of the sources, then calls the check or the installation and looks
 * at the answer, the requests made, the files left and the elevator's recorded calls. The clock is
 * a fixed value in the sources, so expiry does not depend on the day of the run. Routes stay
 * registered for the whole test, and a later publish takes over from an earlier one.
 */
#include "desktop/shell/update_check.h"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

#include "base/encoding.h"
#include "base/log.h"
#include "desktop/shell/plugin_status.h"
#include "desktop/update/build_settings.h"
#include "desktop/update/pack_manifest.h"
#include "desktop/ui/event_names.h"
#include "platform/webview/headless_shell.h"
#include "testing/update/sig_fixtures.h"
#include "testing/log_capture.h"
#include "testing/relay/test_ca.h"
#include "testing/service/service_double.h"
#include "testing/service/service_test_net.h"
#include "testing/temp_dir.h"

namespace hv::shell {
namespace {

using nlohmann::json;
using namespace std::string_view_literals;

constexpr int64_t kNow = 1'790'000'000;  // 2026-09-21, before the lists' expiry
// The name carries a version because an entry without one is not accepted as an installer. It
// stays the same when a test publishes 0.5.0.
const std::string kInstaller = "HalvernSession-Setup-0.4.12.exe";

using update::testing::sha256_hex;
using update::testing::write_text;

// Stands in for the start with administrator rights: it keeps the arguments of each call and
// reports 0 without running anything, so a test can tell whether an installer would have been
// started.
class CountingElevator final : public platform::Elevator {
 public:
  std::vector<std::vector<std::string>> calls;
  Result<uint32_t, platform::ElevationError> run(const std::filesystem::path&, const std::vector<std::string>& args,
                                                 std::optional<std::chrono::seconds>) override {
    calls.push_back(args);
    return 0u;
  }
};

// Signed update lists and an installer served by the service double; the
// program runs from a folder without "setup.json" unless a test adds one.
class UpdateCheckTest : public ::testing::Test {
 protected:
  UpdateCheckTest() {
    sources_.api = *service::ApiClient::create(
        "https://hv.test", hv::testing::service_test_net("hv.test", service_.port(), 1, ca_.ca_pem()));
    // The key that sign() uses is also the built-in key here, so published lists verify; the
    // layout gets the same key for the installer.
    sources_.key = update::security_key_from_setting(key_.public_line());
    sources_.platform = "win";
    sources_.now_unix_s = kNow;
    sources_.data_dir = tmp_.path() / "data";
    sources_.elevator = elevator_;
    update::InstallLayout& l = sources_.layout;
    l.managed_dir = tmp_.path() / "opt";
    l.program_file = l.managed_dir / update::kProgramFileName;
    l.user_cache = tmp_.path() / "cache";
    l.protected_root = tmp_.path() / "staging";
    l.system_plugin_root = tmp_.path() / "usr-lib";
    l.home = tmp_.path() / "home";
    l.user_data = tmp_.path() / "home" / "share";
    l.proc_root = tmp_.path() / "proc";
    // The files are created by the user running the test, so that user is named as their owner;
    // the folder's mode is set outright below so that it does not depend on the umask.
    l.owner = geteuid();
    l.installer_key = sources_.key;
    write_text(l.program_file, "");
    chmod(l.managed_dir.c_str(), 0755);
    std::filesystem::create_directories(l.proc_root);
    serve_installer();
  }

  std::string sign(std::string_view bytes) const {
    return key_.sign(ByteSpan(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                     std::string(update::update_namespace()));
  }
  // Publishes a list of `version` with the installer and `extra` members.
  void publish(const std::string& version, const std::string& extra = "",
               const std::string& expires = "2026-12-31T23:59:59Z", const std::string& file = kInstaller) {
    // Hash and size come from installer_ whatever `file` says, so a test can change the name
    // alone. `extra` goes in right after the expiry's closing quote and therefore has to start
    // with a comma.
    const std::string list = R"({"product":"halvern-session","version":")" + version +
                             R"(","notes":"fixes","app":{"mac":null,"win":{"file":")" + file + R"(","sha256":")" +
                             sha256_hex(installer_) + R"(","size":)" + std::to_string(installer_.size()) +
                             R"(}},"expires":")" + expires + "\"" + extra + "}";
    // Routes match by prefix, newest first: the signature's route goes last.
    service_.reply("GET", "/session/updates/manifest.json", {200, list});
    service_.reply("GET", "/session/updates/manifest.json.sig", {200, sign(list), "text/plain"});
  }
  void serve_installer() {
    // The installer's path is a prefix of its signature's path, so here too the signature's route
    // is added last.
    service_.reply("GET", "/session/updates/" + kInstaller, {200, installer_, "application/octet-stream"});
    service_.reply("GET", "/session/updates/" + kInstaller + ".sig", {200, sign(installer_), "text/plain"});
  }
  // Matching by prefix makes this count requests for the list, the installer and both signatures
  // together.
  size_t update_requests() { return service_.request_count("/session/updates/"); }

  hv::testing::TestCa ca_;
  hv::testing::ServiceDouble service_{ca_, "hv.test"};
  update::testing::SecurityKey key_;
  hv::testing::TempDir tmp_;
  std::shared_ptr<CountingElevator> elevator_ = std::make_shared<CountingElevator>();
  const std::string installer_ = std::string("MZ installer bytes");
  UpdateSources sources_;
};

TEST_F(UpdateCheckTest, NothingToCheckIsUpToDate) {
  const json kUpToDate = {{"status", "up_to_date"}, {"none_published", true}, {"current", "0.4.12"}};
  // No key in this build: nothing is checked, and the answer says so.
  UpdateSources no_key = sources_;
  no_key.key.reset();
  json not_checked = kUpToDate;
  not_checked["not_set_up"] = true;
  EXPECT_EQ(check_for_updates(no_key), not_checked);
  EXPECT_EQ(cmd_update_install(no_key).error(), "Updates are not set up in this build yet (no signing key).");
  // Without a key neither the check nor the installation contacts the service.
  EXPECT_EQ(update_requests(), 0u);
  // Nothing published.
  service_.reply("GET", "/session/updates/manifest.json", {404, "{}"});
  // A 404 gives the same answer minus "not_set_up", so the two cases stay distinguishable.
  EXPECT_EQ(check_for_updates(sources_), kUpToDate);
  EXPECT_EQ(cmd_update_install(sources_).error(), "No update is published yet - you have the latest version.");
}

TEST_F(UpdateCheckTest, ExpiredListIsAStaleWarning) {
  auto capture = std::make_shared<hv::testing::LogCapture>();
  log_set_sink(capture);
  // The list is correctly signed and newer than 0.4.12, but it ends on 2026-09-01, before kNow, so
  // the answer is an error and not an offer.
  publish("0.5.0", "", "2026-09-01T00:00:00Z");
  const json r = check_for_updates(sources_);
  log_set_sink(nullptr);
  EXPECT_EQ(r, (json{{"status", "error"},
                     {"stale", true},
                     {"message", "Could not verify that you have the latest version (the update list on hv.test is out "
                                 "of date). Try again later, or download the app from hv.test."}}));
  bool warned = false;
  for (const std::string& line : capture->lines()) warned |= line.starts_with("HalvernSession update check: the update list expired");
  EXPECT_TRUE(warned);
}

TEST_F(UpdateCheckTest, NewerVersionRevocationAndPluginAdvice) {
  // 0.5.0 is above the running 0.4.12, the plug-in's 1.4.0 is above the recorded 1.3.0, and 0.4.12
  // itself is revoked, so one answer carries all three.
  publish("0.5.0", R"(,"plugin":{"version":"1.4.0"},"revoked":["0.4.11","0.4.12"])");
  write_text(sources_.data_dir / kPluginVersionFile, "1.3.0");
  const json r = check_for_updates(sources_);
  EXPECT_EQ(r, (json{{"status", "available"}, {"version", "0.5.0"}, {"plugin", "1.4.0"}, {"notes", "fixes"},
                     {"current", "0.4.12"}, {"revoked", true}}));
  // The check also leaves the list's plug-in version in a file of the data folder.
  std::ifstream offered(sources_.data_dir / kManifestPluginFile);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(offered), {}), "1.4.0");
}

TEST_F(UpdateCheckTest, AnOfferIsSentToEveryWindow) {
  UpdateSources checked = sources_;
  AppParts parts;
  parts.settings = settings_default();
  // Captured by reference: the loop below changes checked.platform and the next check sees it, so
  // `checked` has to outlive the app's checks.
  parts.ports.update_sources = [&checked](UpdateSources& s) { s = checked; };
  auto app = std::make_shared<App>(std::move(parts));
  platform::HeadlessShell shell;
  platform::AppContext context;
  context.windows.push_back({"main", "index.html", "Halvern Session"});
  platform::ShellHooks hooks;
  hooks.manage(app);
  const std::shared_ptr<platform::ShellApp> handle = *shell.build(context, std::move(hooks));  // App holds it weakly
  app->set_handle(handle);
  // This computer's platform has no installer in the list unless it is "win".
  const struct {
    std::string version, extra, platform;
    bool sent;
  } kCases[] = {
      {"0.4.12", "", kInstallerPlatform, false},
      {"0.5.0", "", "win", true},
  };
  size_t sent = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.version + c.extra + " " + c.platform);
    publish(c.version, c.extra);
    checked.platform = c.platform;
    update_check_once(*app);
    shell.drain();
    const auto events = shell.events();
    // The expected size is the count from earlier cases, plus one when this case sends.
    ASSERT_EQ(events.size(), sent + (c.sent ? 1 : 0));
    if (!c.sent) continue;
    ++sent;
    EXPECT_EQ(events.back().event, ui::kUpdateAvailableEvent);
    // The payload is the check's whole answer, compared with a fresh check of the same sources.
    EXPECT_EQ(json::parse(events.back().payload_json), check_for_updates(checked));
  }
}

TEST_F(UpdateCheckTest, InstallerOfferUntilAnInstallationStarted) {
  // The list has the program's own version, yet an installer is offered: the managed folder has no
  // setup.json and no installation has been started from here.
  publish("0.4.12", R"(,"plugin":{"version":"1.3.0"})");
  write_text(sources_.data_dir / kPluginVersionFile, "1.3.0");  // nothing newer for the plug-in
  json r = check_for_updates(sources_);
  EXPECT_EQ(r["status"], "available");
  EXPECT_EQ(r["version"], "0.4.12");
  // This computer's platform has no installer in the list.
  UpdateSources here = sources_;
  here.platform = kInstallerPlatform;
  EXPECT_EQ(check_for_updates(here)["status"], "up_to_date");
  EXPECT_EQ(cmd_update_install(here).error(), "no installer for this computer in this release");

  // The installer start needs the managed installation.
  write_text(sources_.layout.managed_dir / update::kSetupJsonName, R"({"version":"0.4.12"})");
  // Drops the requests of the checks above, so that the counts below belong to the installation
  // alone.
  service_.clear_requests();
  auto installed = cmd_update_install(sources_);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(*installed, "0.4.12");
  // The signature checked is the one the installer starts with: fetched once.
  EXPECT_EQ(service_.request_count("/session/updates/" + kInstaller + ".sig"), 1u);
  ASSERT_EQ(elevator_->calls.size(), 1u);
  EXPECT_EQ(elevator_->calls[0][0], "--run-setup");
  EXPECT_TRUE(std::filesystem::exists(sources_.data_dir / "setup-offered-0.4.12"));
  // Starting the installer does not change the recorded plug-in version.
  EXPECT_EQ(plugin_version_read(sources_.layout, sources_.data_dir), "1.3.0");

  // Without setup.json the folder is again as it was for the first check, but the
  // setup-offered-0.4.12 marker now exists, so the same list no longer leads to an offer.
  std::filesystem::remove(sources_.layout.managed_dir / update::kSetupJsonName);
  r = check_for_updates(sources_);
  EXPECT_EQ(r["status"], "up_to_date");
  EXPECT_TRUE(r["version"].is_null());
}

TEST_F(UpdateCheckTest, RefusedBeforeAnyDownload) {
  // The signature is valid for this list too, so the refusal rests on the file entry alone, and
  // neither the installer nor a path starting with ".." is requested.
  publish("0.5.0", "", "2026-12-31T23:59:59Z", "../x.exe");
  service_.clear_requests();
  const std::string refused = cmd_update_install(sources_).error();
  EXPECT_NE(refused.find("file entry ../x.exe"), std::string::npos) << refused;
  EXPECT_EQ(service_.request_count("/session/updates/" + kInstaller), 0u);
  EXPECT_EQ(service_.request_count("/session/updates/.."), 0u);

  publish("0.5.0");
  // A fake process 10 in the layout's proc folder. Arguments in cmdline end with a NUL byte, and
  // the sv literal keeps it where a plain C string would stop before it.
  write_text(sources_.layout.proc_root / "10" / "cmdline", "/opt/REAPER/reaper\0"sv);
  service_.clear_requests();
  EXPECT_EQ(cmd_update_install(sources_).error(),
            "Close REAPER first (the update also replaces the plugin), then press Update again.");
  // The look for a running REAPER comes before the list is fetched, so this refusal costs no
  // request.
  EXPECT_EQ(update_requests(), 0u);
  EXPECT_TRUE(elevator_->calls.empty());
}

TEST(UpdateInstallerRefTest, PicksThePlatformsNamedInstaller) {
  update::Manifest m;
  m.app.win = update::FileRef{kInstaller, std::string(64, 'a'), 10};
  m.app.mac = update::FileRef{"HalvernSession-0.4.12.pkg", std::string(64, 'b'), 10};
  EXPECT_EQ(update_installer_ref(m, "win"), m.app.win);
  EXPECT_EQ(update_installer_ref(m, "mac"), m.app.mac);
  // Both entries are present, yet a platform without one of its own gets none rather than
  // another's.
  EXPECT_EQ(update_installer_ref(m, "linux"), std::nullopt);
  m.app.win->file = "setup.exe";  // no version in the name
  EXPECT_EQ(update_installer_ref(m, "win"), std::nullopt);
}

}  // namespace
}  // namespace hv::shell
