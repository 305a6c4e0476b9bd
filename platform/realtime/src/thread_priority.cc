#include "platform/realtime/thread_priority.h"

#include <fmt/format.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/log.h"
#include "base/thread_name.h"
#include "platform/realtime/src/realtime_kit.h"

namespace hv::platform {
namespace {

constexpr std::string_view kLog = "hv::priority";

struct RoleLevels {
  int rt_priority;
  int nice;
  // RealtimeKit grants real-time only under an RLIMIT_RTTIME, which kills a
  // thread that runs that long without blocking: fine for a device callback,
  // which blocks every period, not for a network thread whose bursts of
  // encryption have no such bound.
  bool realtime_kit_may_grant_realtime;
};

// Below what RealtimeKit allows by default (real-time 20, nice -15), and
// well below a sound server's or a DAW's own engine threads.
RoleLevels levels(PriorityRole role) {
  switch (role) {
    case PriorityRole::kAudio:
      return {12, -11, true};
    case PriorityRole::kVoiceNet:
      break;
  }
  return {10, -10, false};
}

pid_t current_tid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

bool set_round_robin(int rt_priority) {
  sched_param p{};
  p.sched_priority = rt_priority;
  // Children of this thread (helpers it starts) go back to normal scheduling.
  return ::sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &p) == 0;
}

bool set_nice(int nice) { return ::setpriority(PRIO_PROCESS, static_cast<id_t>(current_tid()), nice) == 0; }

}  // namespace

const PriorityWays& system_priority_ways() {
  static const PriorityWays ways{
      .round_robin = set_round_robin,
      .realtime_kit = [](int prio) { return realtime_kit_make_realtime(current_tid(), prio); },
      .nice = set_nice,
      .realtime_kit_nice = [](int nice) { return realtime_kit_make_high_priority(current_tid(), nice); },
  };
  return ways;
}

PriorityGrant raise_current_thread(PriorityRole role, const PriorityWays& ways) {
  const RoleLevels l = levels(role);
  PriorityGrant grant;
  if (ways.round_robin && ways.round_robin(l.rt_priority)) {
    grant = {PriorityKind::kRealtime, fmt::format("SCHED_RR {}", l.rt_priority)};
  } else if (l.realtime_kit_may_grant_realtime && ways.realtime_kit && ways.realtime_kit(l.rt_priority)) {
    grant = {PriorityKind::kRealtime, fmt::format("RealtimeKit {}", l.rt_priority)};
  } else if (ways.nice && ways.nice(l.nice)) {
    grant = {PriorityKind::kRaised, fmt::format("nice {}", l.nice)};
  } else if (ways.realtime_kit_nice && ways.realtime_kit_nice(l.nice)) {
    grant = {PriorityKind::kRaised, fmt::format("RealtimeKit nice {}", l.nice)};
  } else {
    grant = {PriorityKind::kNormal, "normal priority: neither the scheduler nor RealtimeKit granted more"};
  }
  log_info(kLog, "priority: thread '{}' runs at {}", current_thread_name(), grant.how);
  return grant;
}

}  // namespace hv::platform
