/*
 * These tests check the consent lookup first against an in-memory store, then against real
 * GSettings, and check that opening the settings starts the right program. Code that depends on
 * the process environment runs in a second copy of this binary: the parent test prepares folders
 * and variables, starts one DISABLED_ suite by name and judges its exit code and output. The
 * DISABLED_ prefix keeps those suites out of an ordinary run, where the environment they rely on
 * is absent.
 */
#include "desktop/video/os_services.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "testing/desktop/child_process.h"
#include "testing/temp_dir.h"

namespace hv::video {
namespace {

namespace fs = std::filesystem;

// A consent store of fixed values, keyed "machine:KEY" or "user:KEY"; every read is counted.
struct FakeStore {
  // A key that is absent here reads as no value, which differs from a stored "Allow".
  std::map<std::string, std::string> values;
  std::vector<std::string> reads;
  // The returned function keeps a pointer to this store, so the store must outlive it. A read is
  // recorded before the lookup, so keys with no value show up in `reads` too.
  ConsentValueReader reader() {
    return [this](ConsentRoot root, std::string_view key) -> std::optional<std::string> {
      const std::string at = (root == ConsentRoot::kMachine ? "machine:" : "user:") + std::string(key);
      reads.push_back(at);
      auto it = values.find(at);
      if (it == values.end()) return std::nullopt;
      return it->second;
    };
  }
};

// Each case fills up to three places: the device's key, the user's key and the user's NonPackaged
// key. A denial counts only as the whole word in any letter case, so "dEnY" denies while "Denied"
// and "Den" do not. The note names the place that denied, and a capability the code does not know,
// such as "printer", is still looked up under its own name but reported with the camera's wording.
TEST(PrivacyConsentTest, FirstDenyDecides) {
  const std::string device_cam = "Camera access is off for this whole device (Settings > Privacy & security > Camera).";
  const std::string user_mic = "\"Microphone access\" is off in Settings > Privacy & security > Microphone.";
  const std::string apps_mic =
      "\"Let desktop apps access your microphone\" is off in Settings > Privacy & security > Microphone.";
  const struct {
    const char* name;
    const char* capability;
    std::map<std::string, std::string> values;
    // Cases that leave this as {} expect the default result, which is what a lookup without any
    // denial gives.
    ConsentResult want;
  } kCases[] = {
      {"device deny", "webcam", {{"machine:webcam", "Deny"}, {"user:webcam", "Allow"}},
       {PrivacyConsent::kDenied, device_cam}},
      {"user deny in any case", "microphone", {{"machine:microphone", "Allow"}, {"user:microphone", "dEnY"}},
       {PrivacyConsent::kDenied, user_mic}},
      {"desktop programs deny", "microphone",
       {{"machine:microphone", "Allow"}, {"user:microphone", "Allow"}, {"user:microphone\\NonPackaged", "DENY"}},
       {PrivacyConsent::kDenied, apps_mic}},
      {"nothing kept", "microphone", {}, {}},
      {"other lengths never deny", "webcam", {{"machine:webcam", "Denied"}, {"user:webcam", "Den"}}, {}},
      {"unknown names are the camera", "printer", {{"user:printer", "Deny"}},
       {PrivacyConsent::kDenied, "\"Camera access\" is off in Settings > Privacy & security > Camera."}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeStore store{c.values};
    EXPECT_EQ(privacy_consent_status_with(c.capability, store.reader()), c.want);
  }
  // Comparing the whole list of reads proves both that the machine key came first and that the
  // lookup ended there.
  FakeStore device{{{"machine:webcam", "Deny"}}};
  (void)privacy_consent_status_with("webcam", device.reader());
  EXPECT_EQ(device.reads, std::vector<std::string>{"machine:webcam"});  // the user's keys are not read then
}

// The desktop's settings tests run this binary again on GSettings' memory
// back end, with the privacy schema and an administrator's override compiled
// into a folder of their own.
TEST(DesktopSettingsTest, DeviceDefaultsAndUserValues) {
  HV_REQUIRE_TOOLS("glib-compile-schemas");
  const fs::path installed = "/usr/share/glib-2.0/schemas";
  const char* const kFiles[] = {"org.gnome.desktop.privacy.gschema.xml", "org.gnome.desktop.a11y.interface.gschema.xml",
                                "org.gnome.desktop.enums.xml"};
  for (const char* schema : kFiles) {
    if (!fs::exists(installed / schema)) {
      // A missing schema must not pass unnoticed in CI, so there it fails; on a developer's
      // machine it only skips.
      if (testing::under_ci()) FAIL() << "missing " << schema;
      GTEST_SKIP() << schema << " is not installed (./scripts/setup installs it)";
    }
  }
  testing::TempDir dir;
  for (const char* schema : kFiles) {
    fs::copy_file(installed / schema, dir.path() / schema);
  }
  // The override changes the schema's default and sets no user value, which is how the child can
  // tell the two apart. The unnamed stream is closed at the end of this statement, so the file is
  // complete before the compiler reads it.
  std::ofstream(dir.path() / "90_hv-test.gschema.override") << "[org.gnome.desktop.privacy]\ndisable-camera=true\n";
  // With --strict a faulty schema or override stops the compilation, where it would otherwise be
  // passed over and the child would see wrong defaults.
  auto compiled = testing::run_child({"glib-compile-schemas", "--strict", dir.path().string()});
  ASSERT_EQ(compiled.exit_code, 0) << compiled.output;
  // A fresh process is needed because GLib settles its back end and schema folders once per
  // process. Both path variables name the temporary folder so that the machine's own schemas stay
  // out, and the memory back end keeps the writes away from the real user's settings.
  auto end = testing::run_child(testing::self_test_argv("DISABLED_DesktopSettingsChild.*"),
                                {{"GSETTINGS_BACKEND", "memory"}, {"GSETTINGS_SCHEMA_DIR", dir.path().string()},
                                 {"XDG_DATA_DIRS", dir.path().string()}});
  EXPECT_EQ(end.exit_code, 0) << end.output;
  // A filter that matches no test also exits with 0, so the exit code alone would not show that
  // the child test ran.
  EXPECT_TRUE(testing::passed_tests(end.output, 1)) << end.output;

  // Without the schemas nothing is kept: granted, and no transparency change.
  testing::TempDir empty;
  // g_settings_new ends the process when a schema is missing, so a reader that does not look for
  // the schema first would show here as a bad exit code.
  end = testing::run_child(testing::self_test_argv("DISABLED_NoSchemasChild.*"),
                           {{"GSETTINGS_BACKEND", "memory"}, {"GSETTINGS_SCHEMA_DIR", empty.path().string()},
                            {"XDG_DATA_DIRS", empty.path().string()}});
  EXPECT_EQ(end.exit_code, 0) << end.output;
  EXPECT_TRUE(testing::passed_tests(end.output, 1)) << end.output;
}

// Values written here are seen by later reads in the same process, since they share one memory
// back end. The schema must be installed, or g_settings_new aborts. ASSERT_TRUE leaves only this
// helper, not the calling test.
void set_user_bool(const char* schema, const char* key, bool value) {
  GSettings* settings = g_settings_new(schema);
  ASSERT_TRUE(g_settings_set_boolean(settings, key, value));
  g_object_unref(settings);
}

// The order matters: the first half needs settings without user values, and the writes in the
// middle stay for the rest of the process. The keys have the opposite sense of the answer:
// disable-camera=true reads as "Deny" and false as "Allow".
TEST(DISABLED_DesktopSettingsChild, ReadsThem) {
  EXPECT_EQ(read_consent_value(ConsentRoot::kMachine, "webcam"), "Deny");  // the administrator's default
  EXPECT_EQ(read_consent_value(ConsentRoot::kUser, "webcam"), std::nullopt);
  EXPECT_EQ(read_consent_value(ConsentRoot::kMachine, "microphone"), "Allow");
  EXPECT_EQ(privacy_consent_status("webcam").state, PrivacyConsent::kDenied);
  EXPECT_EQ(privacy_consent_status("microphone"), ConsentResult{});
  EXPECT_FALSE(transparency_reduced());

  // The user now allows the camera, but the default still denies it, so the status below must keep
  // the device's note.
  set_user_bool("org.gnome.desktop.privacy", "disable-camera", false);
  set_user_bool("org.gnome.desktop.privacy", "disable-microphone", true);
  set_user_bool("org.gnome.desktop.a11y.interface", "high-contrast", true);
  EXPECT_EQ(read_consent_value(ConsentRoot::kUser, "webcam"), "Allow");
  // The microphone is switched off by now, yet the NonPackaged key still has no value: GSettings
  // offers no separate switch for it.
  EXPECT_EQ(read_consent_value(ConsentRoot::kUser, "microphone\\NonPackaged"), std::nullopt);
  EXPECT_EQ(privacy_consent_status("webcam").note,
            "Camera access is off for this whole device (Settings > Privacy & security > Camera).");
  EXPECT_EQ(privacy_consent_status("microphone"),
            (ConsentResult{PrivacyConsent::kDenied,
                           "\"Microphone access\" is off in Settings > Privacy & security > Microphone."}));
  EXPECT_TRUE(transparency_reduced());
}

TEST(DISABLED_NoSchemasChild, FindsNothing) {
  EXPECT_EQ(read_consent_value(ConsentRoot::kMachine, "webcam"), std::nullopt);
  EXPECT_EQ(privacy_consent_status("webcam"), ConsentResult{});
  EXPECT_FALSE(transparency_reduced());
}

// A shell script named like the settings program stands first on PATH and writes its arguments
// into a named pipe, which this test reads to learn what was started.
TEST(PrivacySettingsTest, StartsTheSettingsPanel) {
  testing::TempDir dir;
  const fs::path bin = dir.path() / "bin";
  fs::create_directories(bin);
  const fs::path fifo = dir.path() / "args";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  {
    // The inner scope closes the script before it is run; a file still open for writing cannot be
    // executed on Linux. printf repeats its format for each argument, so a start with "camera"
    // writes "camera|" and a second argument would add another piece.
    std::ofstream script(bin / "gnome-control-center");
    script << "#!/bin/sh\nprintf '%s|' \"$@\" > \"" << fifo.string() << "\"\n";
  }
  fs::permissions(bin / "gnome-control-center", fs::perms::owner_all);
  // Opened before the child writes, with a writer of our own so that the
  // pipe never reads as ended between two starts; poll waits with a limit.
  const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  // Opening a pipe for writing without blocking fails while nobody has it open for reading, so
  // this must follow the open above.
  const int keep = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(keep, 0);
  auto end = testing::run_child(testing::self_test_argv("DISABLED_SettingsPanelChild.*"),
                                {{"PATH", bin.string() + ":/usr/bin:/bin"}});
  EXPECT_EQ(end.exit_code, 0) << end.output;
  std::string got;
  // The two starts may write in either order, so the loop looks for both names instead of a fixed
  // text.
  while (got.find("camera|") == std::string::npos || got.find("microphone|") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    // Twenty seconds without data, or an error, ends the wait; the checks below then fail and
    // print what did arrive.
    if (::poll(&p, 1, 20000) <= 0) break;
    char buf[256];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) got.append(buf, size_t(n));
  }
  ::close(keep);
  ::close(fd);
  // One start for each known kind, each with the panel's name as its only argument.
  EXPECT_NE(got.find("camera|"), std::string::npos) << got;
  EXPECT_NE(got.find("microphone|"), std::string::npos) << got;
  // The two names with their bars make 7 + 11 = 18 characters, so an extra argument or start read
  // along with them shows as a longer text.
  EXPECT_EQ(got.size(), std::string("camera|microphone|").size()) << got;
}

// The first and last calls must start nothing; what they wrote would lengthen the text the parent
// reads.
TEST(DISABLED_SettingsPanelChild, OpensKnownKinds) {
  open_privacy_settings("webcam");  // not a kind of this call
  open_privacy_settings("camera");
  open_privacy_settings("microphone");
  open_privacy_settings("");
}

TEST(OsServicesTest, NoBuildNumberHere) { EXPECT_EQ(os_build_number(), 0u); }

}  // namespace
}  // namespace hv::video
