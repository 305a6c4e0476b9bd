/*
 * Checks which way of raising a thread is taken for each role, and that the grant holds in the
 * kernel and over D-Bus. The table test passes raise_current_thread recording fakes, so it needs
 * no privileges. The scheduler test raises a real thread and accepts a lesser grant where the user
 * has no real-time right. The RealtimeKit test is disabled in ordinary runs, and the last test
 * starts it in a second process on a private bus.
 */
#include "platform/realtime/thread_priority.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "testing/dbus/realtime_kit_double.h"
#include "testing/desktop/child_process.h"
#include "testing/temp_dir.h"

namespace hv::platform {
namespace {

// Which ways take, and what each was asked: the order is the policy.
struct Ways {
  // All false by default, so a case names only the ways that grant, and {} refuses everything.
  bool round_robin = false, realtime_kit = false, nice = false, realtime_kit_nice = false;
};

struct Asked {
  std::vector<std::string> calls;
};

PriorityWays fake_ways(const Ways& take, Asked& asked) {
  auto way = [&asked](std::string name, bool takes) {
    // Copies name and takes, which end with the call to way, but refers to asked, which must
    // outlive the returned ways.
    return [&asked, name, takes](int value) {
      asked.calls.push_back(name + " " + std::to_string(value));
      return takes;
    };
  };
  // Positional, so the order must match the fields of PriorityWays: a swap of the two real-time or
  // the two nice entries would still compile.
  return {way("rr", take.round_robin), way("rtkit", take.realtime_kit), way("nice", take.nice),
          way("rtkit-nice", take.realtime_kit_nice)};
}

TEST(ThreadPriorityTest, TakesTheFirstWayThatGrantsForTheRole) {
  struct Case {
    const char* what;
    PriorityRole role;
    Ways take;
    PriorityKind kind;
    std::string how;
    std::vector<std::string> asked;
  };
  // With only nice granting for kAudio, "rr 12" and "rtkit 12" are refused, "nice -11" takes, and
  // "rtkit-nice" must not appear, since asking stops at the first grant.
  const Case cases[] = {
      {"the scheduler grants real time", PriorityRole::kAudio, {.round_robin = true}, PriorityKind::kRealtime,
       "SCHED_RR 12", {"rr 12"}},
      {"RealtimeKit grants what the user may not take", PriorityRole::kAudio, {.realtime_kit = true},
       PriorityKind::kRealtime, "RealtimeKit 12", {"rr 12", "rtkit 12"}},
      {"a raised nice level when no real time", PriorityRole::kAudio, {.nice = true}, PriorityKind::kRaised,
       "nice -11", {"rr 12", "rtkit 12", "nice -11"}},
      {"RealtimeKit's nice level last", PriorityRole::kAudio, {.realtime_kit_nice = true},
       PriorityKind::kRaised, "RealtimeKit nice -11", {"rr 12", "rtkit 12", "nice -11", "rtkit-nice -11"}},
      {"nothing granted", PriorityRole::kAudio, {}, PriorityKind::kNormal, "",
       {"rr 12", "rtkit 12", "nice -11", "rtkit-nice -11"}},
      {"the network thread below the device's", PriorityRole::kVoiceNet, {.round_robin = true},
       PriorityKind::kRealtime, "SCHED_RR 10", {"rr 10"}},
      // Real time from RealtimeKit comes with a CPU-time limit that a burst
      // of encryption could pass; the network thread takes its nice instead.
      {"the network thread never asks RealtimeKit for real time", PriorityRole::kVoiceNet,
       {.realtime_kit = true, .realtime_kit_nice = true}, PriorityKind::kRaised, "RealtimeKit nice -10",
       {"rr 10", "nice -10", "rtkit-nice -10"}},
  };
  for (const Case& c : cases) {
    Asked asked;
    const PriorityGrant g = raise_current_thread(c.role, fake_ways(c.take, asked));
    EXPECT_EQ(g.kind, c.kind) << c.what;
    // When nothing is granted, how holds a reason instead of a way, so its wording is left
    // unchecked.
    if (!c.how.empty()) {
      EXPECT_EQ(g.how, c.how) << c.what;
    }
    EXPECT_EQ(asked.calls, c.asked) << c.what;
  }
}

bool may_take_real_time() {
  rlimit rt{};
  // 12 is the priority kAudio asks for; a soft limit of 10 would not be enough.
  return ::geteuid() == 0 || (::getrlimit(RLIMIT_RTPRIO, &rt) == 0 && rt.rlim_cur >= 12);
}

// The real scheduler: the grant is what the thread runs at, and a process the
// thread starts does not inherit it.
TEST(ThreadPriorityTest, TheSchedulerRunsTheThreadAtWhatWasGranted) {
  // A thread of its own keeps the raised priority away from the test runner. A failed ASSERT
  // leaves only the lambda, so the join still happens.
  std::thread([] {
    const PriorityGrant g = raise_current_thread(PriorityRole::kAudio);
    // The kernel reports the reset-on-fork flag within the policy, so it is masked off before
    // comparing.
    const int policy = ::sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
    if (may_take_real_time()) {
      ASSERT_EQ(g.kind, PriorityKind::kRealtime) << g.how;
    }
    if (g.kind != PriorityKind::kRealtime) {
      EXPECT_EQ(policy, SCHED_OTHER);
      return;
    }
    EXPECT_EQ(policy, SCHED_RR);
    sched_param p{};
    ASSERT_EQ(::sched_getparam(0, &p), 0);
    EXPECT_EQ(p.sched_priority, 12);
    const pid_t child = ::fork();
    // The child leaves by _exit, so it runs none of the test program's exit handlers; its exit
    // code carries the answer.
    if (child == 0) _exit((::sched_getscheduler(0) & ~SCHED_RESET_ON_FORK) == SCHED_OTHER ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a child kept real-time scheduling";
  }).join();
}

// Run only inside a private bus (below), whose session bus stands in for the
// system bus that RealtimeKit is on.
TEST(RealtimeKitChild, DISABLED_AsksRealtimeKitWhenTheSchedulerRefuses) {
  ASSERT_EQ(::setenv("DBUS_SYSTEM_BUS_ADDRESS", std::getenv("DBUS_SESSION_BUS_ADDRESS"), 1), 0);
  PriorityWays ways = system_priority_ways();
  ways.round_robin = [](int) { return false; };  // as for a user outside the audio group
  // Refused too, or kVoiceNet would stop here and never reach RealtimeKit's nice level.
  ways.nice = [](int) { return false; };
  std::thread([&] {
    EXPECT_EQ(raise_current_thread(PriorityRole::kVoiceNet, ways).kind, PriorityKind::kNormal)
        << "no RealtimeKit on the bus yet";
  }).join();

  hv::testing::RealtimeKitDouble kit;
  ASSERT_EQ(kit.start(), "");
  std::vector<hv::testing::RealtimeKitCall> want;
  std::thread([&] {
    const auto tid = static_cast<uint64_t>(::syscall(SYS_gettid));
    EXPECT_EQ(raise_current_thread(PriorityRole::kAudio, ways).how, "RealtimeKit 12");
    EXPECT_EQ(raise_current_thread(PriorityRole::kVoiceNet, ways).how, "RealtimeKit nice -10");
    // Filled in here because the thread's kernel id is known only inside it; the join makes it
    // ready to compare.
    want = {{"MakeThreadRealtime", tid, 12}, {"MakeThreadHighPriority", tid, -10}};
  }).join();
  EXPECT_EQ(kit.calls(), want);
  // The limit belongs to the whole process, so it can be read after the raised thread has ended.
  // It counts microseconds: 200,000 is 200 ms.
  rlimit rt{};
  ASSERT_EQ(::getrlimit(RLIMIT_RTTIME, &rt), 0);
  EXPECT_LE(rt.rlim_max, rlim_t{200'000}) << "RealtimeKit refuses a process without a real-time CPU limit";
}

TEST(ThreadPriorityTest, AsksRealtimeKitOnTheSystemBus) {
  HV_REQUIRE_TOOLS("dbus-run-session");
  hv::testing::TempDir dir;
  auto end = hv::testing::run_self_on_private_bus(dir.path(), "RealtimeKitChild.DISABLED_*", true);
  EXPECT_EQ(end.exit_code, 0) << end.output;
  // A filter that matches no test can also exit with 0, so the output must show that one test
  // passed.
  EXPECT_TRUE(hv::testing::passed_tests(end.output, 1)) << end.output;
}

}  // namespace
}  // namespace hv::platform
