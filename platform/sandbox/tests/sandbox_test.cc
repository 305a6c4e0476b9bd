#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "platform/sandbox/engine_sandbox.h"
#include "testing/desktop/child_process.h"
#include "testing/temp_dir.h"

namespace hv::platform {
namespace {

namespace fs = std::filesystem;

// What the probe reported, by name; stops at its last line ("cwd").
std::map<std::string, std::string> read_report(int fd) {
  std::map<std::string, std::string> report;
  std::string text;
  char buf[1024];
  pollfd p{fd, POLLIN, 0};
  while (!report.count("cwd") && poll(&p, 1, 20000) > 0) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, size_t(n));
    size_t nl;
    while ((nl = text.find('\n')) != std::string::npos) {
      const std::string line = text.substr(0, nl);
      text.erase(0, nl + 1);
      const size_t sp = line.find(' ');
      report[line.substr(0, sp)] = sp == std::string::npos ? "" : line.substr(sp + 1);
    }
  }
  return report;
}

// Whether the process `pid` ends within `ms` (true also when it is already gone).
bool ends_within(pid_t pid, int ms) {
  const int fd = int(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  const bool ended = poll(&p, 1, ms) > 0;
  close(fd);
  return ended;
}

class SandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto program = sandbox_open_path(HV_SANDBOX_PROBE, false);
    ASSERT_TRUE(program) << program.error();
    program_ = std::move(*program);
    pack_ = dir_.path() / "pack";
    fs::create_directories(pack_);
    auto pack = sandbox_open_path(pack_, true);
    ASSERT_TRUE(pack) << pack.error();
    pack_fd_ = std::move(*pack);
  }

  SandboxRequest probe_request() {
    SandboxRequest r;
    r.argv = {program_.resolved.string(), pack_fd_.resolved.string()};
    r.binds = {{pack_fd_.fd.get(), pack_fd_.resolved}, {program_.fd.get(), program_.resolved}};
    r.chdir = pack_fd_.resolved;
    return r;
  }

  // The probe started in the sandbox; fails under CI, skips elsewhere, when none can be made.
  std::optional<SandboxedProcess> start_probe() {
    auto started = sandbox_launch(probe_request());
    if (!started) {
      if (::hv::testing::under_ci()) ADD_FAILURE() << "cannot make the sandbox: " << started.error();
      return std::nullopt;
    }
    return std::move(*started);
  }

  ::hv::testing::TempDir dir_;
  fs::path pack_;
  OpenedPath program_, pack_fd_;
};

#define START_PROBE(var)                                                              \
  auto var = start_probe();                                                           \
  if (!var) {                                                                         \
    if (::hv::testing::under_ci()) return;                                            \
    GTEST_SKIP() << "no sandbox here: " << sandbox_launch(probe_request()).error();   \
  }

TEST_F(SandboxTest, ProbeFindsOnlyWhatItWasGiven) {
  START_PROBE(probe);
  auto report = read_report(probe->output().get());
  ASSERT_EQ(report["started"], "1");
  EXPECT_NE(report["connect"], "ok");
  EXPECT_EQ(report["fork"], std::strerror(EPERM));
  EXPECT_EQ(report["posix_spawn"], std::strerror(EPERM));
  EXPECT_EQ(report["thread"], "ok");
  EXPECT_EQ(report["write"], std::strerror(EROFS));
  EXPECT_EQ(report["capabilities"], "0000000000000000");
  // A user namespace of its own would bring every capability back.
  EXPECT_EQ(report["user_namespace"], std::strerror(ENOSPC));  // none left to make
  EXPECT_EQ(report["ptrace"], std::strerror(EPERM));
  EXPECT_EQ(report["process_vm_readv"], std::strerror(EPERM));
  EXPECT_EQ(report["environment"], "PWD");  // bubblewrap's own, after --chdir
  EXPECT_EQ(report["nice"], "10");
  EXPECT_EQ(report["cwd"], pack_fd_.resolved.string());
  // The root holds the system libraries, /proc and the first names of the binds.
  std::set<std::string> allowed = {"usr", "lib", "lib64", "proc"};
  for (const auto& p : {pack_fd_.resolved, program_.resolved}) allowed.insert(std::next(p.begin())->string());
  std::stringstream names(report["root"]);
  for (std::string name; std::getline(names, name, ',');) EXPECT_TRUE(allowed.count(name)) << name;
  EXPECT_FALSE(fs::exists(pack_ / "probe-wrote"));
}

TEST_F(SandboxTest, NamespacesAreItsOwnAndKillTakesTheProgram) {
  START_PROBE(probe);
  ASSERT_EQ(read_report(probe->output().get())["started"], "1");
  const pid_t inner = probe->inner_pid();
  ASSERT_GT(inner, 1);
  for (const char* kind : {"user", "mnt", "net", "pid"}) {
    EXPECT_NE(fs::read_symlink(std::string("/proc/self/ns/") + kind),
              fs::read_symlink("/proc/" + std::to_string(inner) + "/ns/" + kind))
        << kind;
  }
  EXPECT_FALSE(probe->has_exited());
  probe->kill();
  EXPECT_TRUE(probe->has_exited());
  EXPECT_TRUE(ends_within(inner, 5000));
}

TEST_F(SandboxTest, OutlivesTheThreadThatLaunchedIt) {
  std::optional<SandboxedProcess> probe;
  pid_t launcher_tid = 0;
  std::thread([&] {
    launcher_tid = pid_t(syscall(SYS_gettid));
    if (auto started = start_probe()) probe.emplace(std::move(*started));
  }).join();
  if (!probe) {
    if (::hv::testing::under_ci()) return;
    GTEST_SKIP() << "no sandbox here";
  }
  // The thread is gone from the kernel (its children were told) before we look.
  const auto task = "/proc/self/task/" + std::to_string(launcher_tid);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (fs::exists(task) && std::chrono::steady_clock::now() < deadline) sched_yield();
  ASSERT_EQ(read_report(probe->output().get())["started"], "1");
  EXPECT_FALSE(probe->has_exited());
  EXPECT_FALSE(ends_within(probe->inner_pid(), 0));
}

// The thread that forks a sandbox lives while the sandbox does, and is
// joined once it is gone; a later sandbox starts a new one.
TEST_F(SandboxTest, TheLaunchingThreadEndsWithItsSandbox) {
  const auto launchers = [] {
    int n = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      if (std::getline(comm, name) && name == "hv-sandbox") ++n;
    }
    return n;
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto probe = start_probe();
    if (!probe) {
      if (::hv::testing::under_ci()) FAIL() << "cannot make the sandbox";
      GTEST_SKIP() << "no sandbox here";
    }
    ASSERT_EQ(read_report(probe->output().get())["started"], "1");
    EXPECT_EQ(launchers(), 1);
    probe.reset();
    // Joined; the kernel lets go of an ended thread's entry a moment later.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (launchers() != 0 && std::chrono::steady_clock::now() < deadline) sched_yield();
    EXPECT_EQ(launchers(), 0);
  }
}

// Once the sandbox is up, the end of the process that launched it ends it too
// (bubblewrap follows its parent, the namespace follows its first process).
TEST_F(SandboxTest, EndsWithTheProcessThatLaunchedIt) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    auto started = sandbox_launch(probe_request());
    pid_t inner = -1;
    if (started && read_report(started->output().get())["started"] == "1") inner = started->inner_pid();
    (void)!write(fds[1], &inner, sizeof inner);
    _exit(0);  // without dropping the sandbox
  }
  close(fds[1]);
  pid_t inner = -1;
  ASSERT_EQ(read(fds[0], &inner, sizeof inner), ssize_t(sizeof inner));
  close(fds[0]);
  waitpid(child, nullptr, 0);
  if (inner < 0) {
    if (::hv::testing::under_ci()) FAIL() << "cannot make the sandbox";
    GTEST_SKIP() << "no sandbox here";
  }
  EXPECT_TRUE(ends_within(inner, 10000));
}

TEST_F(SandboxTest, Refusals) {
  // A stand-in that answers like bubblewrap but makes no namespaces, and
  // would leave a mark if it were let go.
  const fs::path mark = dir_.path() / "ran";
  const fs::path fake = dir_.path() / "fake-bwrap";
  {
    std::ofstream f(fake);
    f << "#!/bin/sh\ninfo=; block=\n"
         "while [ $# -gt 0 ]; do case \"$1\" in --info-fd) info=$2;; --block-fd) block=$2;; esac; shift; done\n"
         "printf '{\"child-pid\": %d}' $$ > /proc/self/fd/$info\n"
         "head -c 1 < /proc/self/fd/$block > /dev/null\n"
         "touch '" << mark.string() << "'\n";
  }
  fs::permissions(fake, fs::perms::owner_all);

  struct Case {
    const char* name;
    std::function<void(SandboxRequest&)> change;
    std::string error;  // exact, or the start when it ends with "*"
  };
  const std::vector<Case> cases = {
      {"no bwrap", [&](SandboxRequest& r) { r.bwrap = dir_.path() / "none"; }, "bwrap is not installed"},
      {"no namespaces", [&](SandboxRequest& r) { r.bwrap = fake; }, "the engine's namespaces are not its own"},
      {"no program", [&](SandboxRequest& r) { r.argv.clear(); }, "bwrap: no program to run"},
  };
  for (const auto& c : cases) {
    SandboxRequest r = probe_request();
    c.change(r);
    auto started = sandbox_launch(r);
    ASSERT_FALSE(started) << c.name;
    if (c.error.back() == '*') {
      EXPECT_EQ(started.error().rfind(c.error.substr(0, c.error.size() - 1), 0), 0u) << c.name << ": " << started.error();
    } else {
      EXPECT_EQ(started.error(), c.error) << c.name;
    }
  }
  EXPECT_FALSE(fs::exists(mark));
}

// bubblewrap finds most faults after it has made the namespaces: the program
// never starts and bubblewrap's own line tells why, whether bubblewrap ended
// before the launch looked at its namespaces (the launch fails) or after (the
// process's failure).
TEST_F(SandboxTest, LateRefusalKeepsBwrapsLine) {
  const std::string kLine = "bwrap: Can't find source path /proc/self/fd/987";
  SandboxRequest r = probe_request();
  r.binds.push_back({987, "/x"});
  auto started = sandbox_launch(r);
  if (!started) {
    if (started.error().rfind(kLine, 0) == 0) return;
    if (::hv::testing::under_ci()) FAIL() << started.error();
    GTEST_SKIP() << "no sandbox here: " << started.error();
  }
  ASSERT_TRUE(started->wait_exited(20000));
  EXPECT_EQ(started->failure_text().rfind(kLine, 0), 0u) << started->failure_text();
}

TEST(BwrapArguments, BindsByDescriptorAndSealsTheRootLast) {
  SandboxRequest r;
  r.argv = {"/opt/e/engine", "--pack", "/p"};
  r.env = {{"A", "1"}};
  r.binds = {{7, "/p"}, {8, "/opt/e/engine"}};
  r.chdir = "/p";
  const auto a = bwrap_arguments(r, {3, 4, 5}, {"/usr/lib/x86_64-linux-gnu"}, {{"/lib", "usr/lib"}});
  const std::vector<std::string> want = {
      kBwrapPath, "--unshare-all", "--unshare-user", "--disable-userns", "--die-with-parent", "--new-session", "--clearenv",
      "--cap-drop", "ALL", "--setenv", "A", "1", "--ro-bind", "/usr/lib/x86_64-linux-gnu",
      "/usr/lib/x86_64-linux-gnu", "--symlink", "usr/lib", "/lib", "--ro-bind-fd", "7", "/p", "--ro-bind-fd", "8",
      "/opt/e/engine", "--proc", "/proc", "--chdir", "/p", "--remount-ro", "/", "--seccomp", "3", "--block-fd", "4",
      "--info-fd", "5", "--", "/opt/e/engine", "--pack", "/p"};
  EXPECT_EQ(a, want);
}

}  // namespace
}  // namespace hv::platform
