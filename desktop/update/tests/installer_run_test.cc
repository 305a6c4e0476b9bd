/*
 * Tests both sides of an installer start. SetupModeTest calls run_setup_mode in this process: it
 * checks the installer, copies it below the protected root and starts it, and a script writing to
 * a FIFO shows what was really started. RunInstallerTest covers the unelevated side, with
 * FakeElevator recording the request instead of running it. The other tests pin the folder, name
 * and setup.json helpers. The setup mode's refusals share the return value 2, so the captured log
 * tells them apart.
 */
#include "desktop/update/installer_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/log.h"
#include "desktop/update/tests/install_fixture.h"
#include "testing/log_capture.h"

namespace hv::update {
namespace {

namespace fs = std::filesystem;
using testing::FakeElevator;
using testing::InstallFixture;
using testing::read_text;
using testing::write_text;

constexpr const char* kInstallerName = "HalvernSession-Setup-0.4.13.exe";

// A test installer: records its own path and arguments into a FIFO, which
// the test reads once it has been started.
std::string installer_script(const fs::path& record) {
  // The path stands in single quotes for the shell, so a temporary root with spaces works, but one
  // with a single quote would not.
  return "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + record.string() + "'\n";
}

// Waits (bounded) until the installer has written its record, and reads it.
std::string read_record(const fs::path& fifo) {
  // A non-blocking open returns even if no writer has come yet, so a installer that never starts
  // costs 20 seconds in poll rather than a hang.
  const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return "no fifo";
  pollfd p{fd, POLLIN, 0};
  std::string out;
  if (poll(&p, 1, 20000) == 1) {
    // Back to blocking mode, so that read returns 0 only once the writer has closed; otherwise a
    // pause between writes could cut the record short.
    fcntl(fd, F_SETFL, 0);
    char buf[512];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  }
  close(fd);
  return out;
}

// SetUp may run several times on one object, as the refusal table does. It rebuilds the log, the
// FIFO, the installer and its signature, but not fx_, so a test that changes the layout has to
// restore it before the next round.
class SetupModeTest : public ::testing::Test {
 public:  // the case tables prepare the fixture
  void SetUp() override {
    log_ = std::make_shared<hv::testing::LogCapture>();
    log_set_sink(log_);
    record_ = fx_.root() / "record";
    // mkfifo fails on an existing path, so the FIFO of an earlier round goes first.
    fs::remove(record_);
    ASSERT_EQ(mkfifo(record_.c_str(), 0600), 0);
    script_ = installer_script(record_);
    // Removes the whole folder, since a case may have left a directory under the installer's name,
    // where write_text could not create a file.
    fs::remove_all(fx_.root() / "in");
    installer_ = fx_.root() / "in" / kInstallerName;
    write_text(installer_, script_, 0700);
    signature_ = fs::path(installer_.string() + ".sig");
    write_text(signature_, fx_.sign(script_));
  }
  // Detaches the capture, so that later log lines do not end up in this test's record.
  void TearDown() override { log_set_sink(nullptr); }

  // `asking` is the version of the program that asks for the update; the installer must not be
  // older than it.
  int run(const std::string& asking = "0.4.12") {
    return run_setup_mode(fx_.layout, installer_.string(), signature_.string(), asking);
  }
  bool logged(const std::string& text) const { return log_->contains(kSetupLogTarget, "run-setup: " + text); }

  InstallFixture fx_;
  std::shared_ptr<hv::testing::LogCapture> log_ = std::make_shared<hv::testing::LogCapture>();
  fs::path record_, installer_, signature_;
  std::string script_;
};

TEST_F(SetupModeTest, StartsTheCheckedCopyInAProtectedFolder) {
  ASSERT_EQ(run(), 0) << ::testing::PrintToString(log_->lines());
  const std::string record = read_record(record_);
  // The first line is $0, the path of the copy that ran, and the rest are its arguments.
  const fs::path started = record.substr(0, record.find('\n'));
  EXPECT_EQ(record.substr(record.find('\n') + 1), "/S\n/UPDATE\n");
  EXPECT_EQ(started.filename(), kInstallerName);
  // The copy lies in a staging folder of its own, directly below the protected root.
  EXPECT_EQ(started.parent_path().parent_path(), fx_.layout.protected_root);
  EXPECT_TRUE(started.parent_path().filename().string().starts_with(kStagingPrefix));
  struct stat st;
  ASSERT_EQ(stat(started.parent_path().c_str(), &st), 0);
  // Only the owner may enter either folder, so no other user can swap the copy between its check
  // and its start.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(stat(fx_.layout.protected_root.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(read_text(started), script_);
}

// Each round starts from a valid installation, brings in one fault and expects code 2, the
// matching log text and no staging folder.
TEST_F(SetupModeTest, RefusesWithTheLoggedText) {
  const fs::path managed = fx_.layout.managed_dir;
  const struct {
    const char* name;
    std::function<void(SetupModeTest&)> prepare;
    std::string want;
  } kCases[] = {
      {"mac package",
       [](SetupModeTest& t) {
         t.installer_ = t.installer_.parent_path() / "HalvernSession-0.4.13.pkg";
         // A real file is written under the new name, so the refusal comes from the name and not
         // from a missing file.
         write_text(t.installer_, t.script_);
       },
       "not an installer"},
      {"no file name", [](SetupModeTest& t) { t.installer_ = "/"; }, "name"},
      {"over 512 MiB", [](SetupModeTest& t) { fs::resize_file(t.installer_, kMaxInstallerLen + 1); }, "too large"},
      {"signature over 64 KiB",
       [](SetupModeTest& t) { fs::resize_file(t.signature_, kMaxInstallerSignatureLen + 1); }, "too large"},
      {"no signature", [](SetupModeTest& t) { fs::remove(t.signature_); }, "too large"},
      {"no installer", [](SetupModeTest& t) { fs::remove(t.installer_); }, "No such file or directory"},
      {"installer is a folder",
       [](SetupModeTest& t) {
         fs::remove(t.installer_);
         fs::create_directories(t.installer_);
       },
       "Is a directory"},
      {"bytes changed",
       [](SetupModeTest& t) { write_text(t.installer_, t.script_ + "#", 0700); },
       "installer signature: BadSignature"},
      {"older than setup.json",
       [](SetupModeTest& t) {
         // The installer's file name says 0.4.13, which is below the 0.5.0 recorded here.
         write_text(t.fx_.layout.managed_dir / kSetupJsonName, R"({"version":"0.5.0"})");
       },
       "refused: Setup 0.4.13 is older than 0.5.0"},
      {"another folder", [](SetupModeTest& t) { t.fx_.layout.program_file = t.fx_.root() / "elsewhere" / "x"; fs::create_directories(t.fx_.root() / "elsewhere"); },
       not_managed_text()},
      {"link resolving elsewhere",
       [](SetupModeTest& t) {
         // The link exists and resolves, but to a folder other than managed_dir, so it is the
         // resolved path that has to be compared.
         fs::create_directories(t.fx_.root() / "copy");
         fs::create_symlink(t.fx_.root() / "copy", t.fx_.root() / "link");
         t.fx_.layout.program_file = t.fx_.root() / "link" / kProgramFileName;
       },
       not_managed_text()},
      {"group-writable install folder",
       [](SetupModeTest& t) { chmod(t.fx_.layout.managed_dir.c_str(), 0775); }, not_managed_text()},
      {"another owner", [](SetupModeTest& t) { t.fx_.layout.owner = geteuid() + 1; }, not_managed_text()},
      {"no setup.json", [](SetupModeTest& t) { fs::remove(t.fx_.layout.managed_dir / kSetupJsonName); },
       not_managed_text()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.prepare(*this);
    EXPECT_EQ(run(), 2);
    EXPECT_TRUE(logged(c.want)) << ::testing::PrintToString(log_->lines());
    EXPECT_FALSE(fs::exists(fx_.layout.protected_root)) << "nothing staged";
    TearDown();
    // fx_ outlives the round. Without these resets the next case would be refused for the previous
    // fault and its log text would not match.
    fx_.layout.managed_dir = managed;
    fx_.layout.protected_root = fx_.root() / "var" / "staging";
    fx_.layout.program_file = managed / kProgramFileName;
    fx_.layout.owner = geteuid();
    chmod(managed.c_str(), 0755);
    write_text(managed / kSetupJsonName, R"({"version":"0.4.12"})");
  }
}

// Partner of the two size cases in the refusal table, which go one byte past each limit; together
// they pin the boundary.
TEST_F(SetupModeTest, SizeLimitsAreInclusive) {
  // Both files at their limit pass the size check and fail only the signature.
  fs::resize_file(installer_, kMaxInstallerLen);
  write_text(signature_, std::string(kMaxInstallerSignatureLen, 'x'));
  EXPECT_EQ(run(), 2);
  EXPECT_TRUE(logged("installer signature: Armor")) << ::testing::PrintToString(log_->lines());
}

// The installer is 0.4.13 and must be no older than either known version. In the first case
// setup.json alone would let it pass, but the asking 0.9.0 refuses it. A setup.json that cannot be
// parsed only drops out of the comparison, whereas a missing one means the folder is not managed.
TEST_F(SetupModeTest, FloorUsesTheVersionsThatAreKnown) {
  const struct {
    const char* setup_json;
    const char* asking;
    int want;
  } kCases[] = {
      {R"({"version":"0.4.13"})", "0.9.0", 2},  // asking program newer
      {"not json", "0.4.13", 0},                 // equal passes
      {"not json", "0.4.14", 2},
      {"not json", "junk", 0},                   // neither known: nothing refused
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.setup_json) + " " + c.asking);
    write_text(fx_.layout.managed_dir / kSetupJsonName, c.setup_json);
    EXPECT_EQ(run(c.asking), c.want) << ::testing::PrintToString(log_->lines());
    // The started script blocks in opening the FIFO until someone reads. Reading here lets it
    // finish and keeps its record out of the next round.
    if (c.want == 0) read_record(record_);
  }
}

TEST_F(SetupModeTest, ClearsOldStagingWithoutFollowingLinks) {
  const fs::path root = fx_.layout.protected_root;
  // A leftover of an earlier update: prefix and sixteen hex digits, with nested content, so
  // clearing has to be recursive.
  fs::create_directories(root / "halvern-update-0000000000000001" / "deep");
  write_text(root / "halvern-update-0000000000000001" / "deep" / "f", "x");
  write_text(root / "halvern-update-file", "stays");
  write_text(fx_.root() / "target" / "keep", "kept");
  fs::create_symlink(fx_.root() / "target", root / "halvern-update-link");
  // Clearing must delete this link itself; following it would empty the target folder outside the
  // staging root.
  fs::create_symlink(fx_.root() / "target", root / "halvern-update-0000000000000001" / "inner-link");
  fs::create_directories(root / "other");
  // The root has to be private, or the run would refuse it as unsafe before clearing anything.
  chmod(root.c_str(), 0700);

  ASSERT_EQ(run(), 0) << ::testing::PrintToString(log_->lines());
  read_record(record_);
  EXPECT_FALSE(fs::exists(root / "halvern-update-0000000000000001"));
  EXPECT_EQ(read_text(root / "halvern-update-file"), "stays");
  EXPECT_TRUE(fs::is_symlink(root / "halvern-update-link")) << "a link is not a staging folder";
  EXPECT_EQ(read_text(fx_.root() / "target" / "keep"), "kept");
  EXPECT_TRUE(fs::exists(root / "other"));
}

// Two roots are refused: a link to another folder, and a real folder that everyone may write to.
// The empty folders afterwards show that nothing was staged before the refusal.
TEST_F(SetupModeTest, RefusesAnUnsafeProtectedRoot) {
  const fs::path root = fx_.layout.protected_root;
  fs::create_directories(root.parent_path());
  fs::create_directories(fx_.root() / "planted");
  fs::create_symlink(fx_.root() / "planted", root);
  EXPECT_EQ(run(), 2);
  EXPECT_TRUE(logged("unsafe staging folder " + root.string()));
  EXPECT_TRUE(fs::is_empty(fx_.root() / "planted"));

  // Removes only the link; the planted folder stays.
  fs::remove(root);
  fs::create_directories(root);
  // Set explicitly, because the mode given by create_directories depends on the umask.
  chmod(root.c_str(), 0777);
  EXPECT_EQ(run(), 2);
  EXPECT_TRUE(fs::is_empty(root));
}

TEST(ProtectedDirTest, CreatesOnlyTheLastComponentWithMode0700) {
  hv::testing::TempDir dir;
  // With an empty mask the 0700 must come from the function itself. The old mask returns at once,
  // since it applies to the whole process.
  const mode_t old_mask = umask(0);
  ASSERT_TRUE(create_protected_dir(dir.path() / "p"));
  umask(old_mask);
  struct stat st;
  ASSERT_EQ(stat((dir.path() / "p").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // An existing folder is an error and is not reused, and in the next line a missing parent is not
  // created.
  EXPECT_EQ(create_protected_dir(dir.path() / "p").error(), "File exists");
  EXPECT_EQ(create_protected_dir(dir.path() / "a" / "b").error(), "No such file or directory");
}

TEST(StagingNameTest, IsThePrefixAndSixteenHexDigits) {
  const std::string a = staging_folder_name(), b = staging_folder_name();
  // The prefix has 15 characters, so 15 + 16 = 31, and the hex digits begin at index 15.
  ASSERT_EQ(a.size(), 31u);
  EXPECT_TRUE(a.starts_with(kStagingPrefix));
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef", 15), std::string::npos);
  EXPECT_NE(a, b);
}

// FakeElevator answers 0 unless a test scripts something else, so run() succeeds without starting
// any process.
class RunInstallerTest : public ::testing::Test {
 protected:
  Status<std::string> run(std::string_view name = kInstallerName) {
    return update_run_installer(fx_.layout, elevator_, name, as_bytes(bytes_), fx_.sign(bytes_));
  }
  InstallFixture fx_;
  FakeElevator elevator_;
  std::string bytes_ = "installer bytes";
};

TEST_F(RunInstallerTest, StagesInTheUserCacheAndAsksForTheSetupMode) {
  ASSERT_TRUE(run());
  ASSERT_EQ(elevator_.calls.size(), 1u);
  const auto& call = elevator_.calls[0];
  EXPECT_EQ(call.program, fs::canonical(fx_.layout.managed_dir) / "HalvernSession");
  EXPECT_EQ(call.limit, std::chrono::seconds(120));
  ASSERT_EQ(call.args.size(), 4u);
  // After the mode name come the values in the order run_setup_mode takes them: installer,
  // signature, asking version.
  EXPECT_EQ(call.args[0], "--run-setup");
  EXPECT_EQ(call.args[3], "0.4.12");
  const fs::path installer = call.args[1];
  EXPECT_EQ(installer.filename(), kInstallerName);
  EXPECT_EQ(installer.parent_path().parent_path(), fx_.layout.user_cache);
  EXPECT_EQ(call.args[2], installer.string() + ".sig");
  EXPECT_EQ(read_text(installer), bytes_);
  struct stat st;
  ASSERT_EQ(stat(installer.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// One object serves all steps, so the scripted answer and the recorded calls carry over from one
// to the next.
TEST_F(RunInstallerTest, Refusals) {
  using E = platform::ElevationError;
  EXPECT_EQ(run("setup.exe").error(), "unexpected installer name");
  EXPECT_TRUE(elevator_.calls.empty());

  elevator_.answer = [](const FakeElevator::Call&) { return Result<uint32_t, E>(E::kDeclined); };
  EXPECT_EQ(run().error(), kDeclinedText);
  EXPECT_TRUE(fs::exists(elevator_.calls.back().args[1])) << "the staged copy stays";

  elevator_.answer = [](const FakeElevator::Call&) { return Result<uint32_t, E>(E::kTimedOut); };
  EXPECT_EQ(run().error(), "timed out");

  elevator_.answer = [](const FakeElevator::Call&) { return Result<uint32_t, E>(2u); };
  EXPECT_EQ(run().error(), "the installer could not start (code 2)");

  // The count is taken first to show that an unmanaged program is refused before the elevator is
  // asked.
  const size_t calls = elevator_.calls.size();
  fx_.layout.program_file = fx_.root() / "portable" / "HalvernSession";
  fs::create_directories(fx_.root() / "portable");
  EXPECT_EQ(run().error(), not_managed_text());
  EXPECT_EQ(elevator_.calls.size(), calls);

  // The program file is still the portable one, so this text also shows that a missing key is
  // reported first.
  fx_.layout.installer_key.reset();
  EXPECT_EQ(run().error(), "updates are not set up in this build");
}

TEST(SetupJsonTest, ReadsVersionAndIgnoresTheRest) {
  InstallFixture fx;
  auto setup = setup_json_read(fx.layout);
  ASSERT_TRUE(setup);
  EXPECT_EQ(setup_json_version(*setup), (Version{0, 4, 12}));
  for (const char* text : {"[1]", R"({"version":4})", R"({"version":"4"})", "{"}) {
    SCOPED_TRACE(text);
    write_text(fx.layout.managed_dir / kSetupJsonName, text);
    auto v = setup_json_read(fx.layout);
    // Either step may fail: some texts are no usable JSON object, others parse but hold no
    // three-part version.
    EXPECT_FALSE(v && setup_json_version(*v));
  }
  // A bare file name has no parent folder to resolve.
  fx.layout.program_file = "HalvernSession";
  EXPECT_EQ(program_dir(fx.layout).error(), "no install folder");
}

}  // namespace
}  // namespace hv::update
