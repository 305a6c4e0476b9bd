#include "desktop/shell/src/crash.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <stdexcept>
#include <thread>

#include "base/check.h"
#include "base/file_io.h"
#include "base/thread_name.h"
#include "desktop/e2e/peer_input_guard.h"
#include "desktop/shell/applog.h"
#include "desktop/shell/tests/shell_fixture.h"
#include "testing/desktop/child_process.h"

namespace hv::shell {
namespace {

// Runs one of the DISABLED_CrashChild helpers below in a child process with
// its data folder in `folder`; the child's end and its log.
struct Crashed {
  hv::testing::ChildEnd end;
  std::string log;
};

Crashed run_crash_child(const char* helper) {
  testing::DataFolder folder;
  Crashed c;
  c.end = hv::testing::run_child(hv::testing::self_test_argv(std::string("DISABLED_CrashChild.") + helper),
                                 {{"APPDATA", folder.root().string()}});
  c.log = read_file(folder.data() / "logs" / kLogName, 1 << 20).value_or("");
  return c;
}

// The crash line and at least one backtrace line after it.
void expect_crash_line(const std::string& log, const std::string& head) {
  const size_t at = log.find(" CRASH in thread '" + head);
  ASSERT_NE(at, std::string::npos) << log;
  const size_t end = log.find('\n', at);
  ASSERT_NE(end, std::string::npos);
  EXPECT_GT(log.find('\n', end + 1), end + 1) << "no backtrace after the crash line:\n" << log;
  EXPECT_EQ(log.find(" CRASH ", end), std::string::npos) << "a second crash line:\n" << log;
}

TEST(CrashTest, FaultOnANamedThread) {
  Crashed c = run_crash_child("FaultOnNamedThread");
  EXPECT_EQ(c.end.signal, SIGSEGV) << c.end.output;
  expect_crash_line(c.log, "hv-crashy': signal 11 (SIGSEGV) at address 0x10");
  EXPECT_NE(c.end.output.find("thread 'hv-crashy' crashed: signal 11 (SIGSEGV)"), std::string::npos);
}

TEST(CrashTest, FaultOnAnUnnamedThread) {
  Crashed c = run_crash_child("FaultOnUnnamedThread");
  EXPECT_EQ(c.end.signal, SIGSEGV) << c.end.output;
  expect_crash_line(c.log, "?': signal 11 (SIGSEGV)");
}

TEST(CrashTest, FailedCheckAndTerminateOnTheMainThread) {
  Crashed check = run_crash_child("FailedCheck");
  EXPECT_EQ(check.end.signal, SIGABRT) << check.end.output;
  expect_crash_line(check.log, "main': CHECK failed: 1 + 1 == 3 && two at ");
  Crashed terminate = run_crash_child("Terminate");
  EXPECT_EQ(terminate.end.signal, SIGABRT) << terminate.end.output;
  expect_crash_line(terminate.log, "main': terminate called after throwing: broken peer");
}

TEST(CrashTest, PeerInputFailuresAreContainedAndOthersReachTheCrashHook) {
  Crashed c = run_crash_child("Containment");
  EXPECT_EQ(c.end.exit_code, 0) << c.end.output;
  EXPECT_EQ(c.log.find(" INFO  HalvernSession::applog: Halvern Session 0.4.12 starting on linux "), 24u) << c.log;
  EXPECT_NE(c.log.find(" WARN  HalvernSession: e2e: contained a panic on peer input\n"), std::string::npos) << c.log;
  // The same failure outside peer input is a crash line (the program goes on,
  // it was caught) and the standard report.
  expect_crash_line(c.log, "hv-worker': peer input: bad frame");
  EXPECT_EQ(c.end.output.find("panicked: peer input: bad frame"), c.end.output.rfind("panicked: peer input: bad frame"));
  EXPECT_NE(c.end.output.find("thread 'hv-worker' panicked: peer input: bad frame"), std::string::npos);
}

// Helpers run only by the tests above, each in a child of its own.

// A store to an address no mapping holds, past the sanitizers' checks.
__attribute__((no_sanitize("address", "undefined"))) void fault() {
  // Through a volatile, so that GCC neither sees the address nor warns of it.
  volatile uintptr_t address = 16;
  *reinterpret_cast<volatile int*>(address) = 1;
}

void init_log() {
  applog_init("0.4.12");
  e2e_panic_containment_install();
}

TEST(DISABLED_CrashChild, FaultOnNamedThread) {
  init_log();
  std::thread([] {
    set_current_thread_name("hv-crashy");
    fault();
  }).join();
}

TEST(DISABLED_CrashChild, FaultOnUnnamedThread) {
  init_log();
  std::thread(fault).join();
}

TEST(DISABLED_CrashChild, FailedCheck) {
  init_log();
  volatile int two = 2;
  HV_CHECK(1 + 1 == 3 && two);
}

void throw_broken_peer() { throw std::runtime_error("broken peer"); }
void call_without_exceptions(void (*f)()) noexcept { f(); }

TEST(DISABLED_CrashChild, Terminate) {
  init_log();
  call_without_exceptions(throw_broken_peer);
}

TEST(DISABLED_CrashChild, Containment) {
  init_log();
  std::thread([] {
    set_current_thread_name("hv-worker");
    EXPECT_FALSE(e2e::e2e_handle_peer_input([] { throw std::runtime_error("bad frame"); }));
    EXPECT_EQ(e2e::e2e_peer_input_counter(), 0u);
    panic_report(PanicInfo{"peer input: bad frame"});  // outside peer input
  }).join();
  applog_flush();
}

}  // namespace
}  // namespace hv::shell
