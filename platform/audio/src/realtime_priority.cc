#include "platform/audio/src/realtime_priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "base/log.h"

namespace hv::platform {
namespace {

constexpr std::string_view kLogTarget = "hv_platform::audio";
// Low in the real-time range: above every ordinary thread, below the
// kernel's own real-time threads.
constexpr int kRealTimePriority = 10;
constexpr int kRaisedNice = -10;

std::atomic<bool> logged[3];

void log_once(ThreadPriority got, int error) {
  if (logged[static_cast<int>(got)].exchange(true)) return;
  switch (got) {
    case ThreadPriority::kRealTime:
      log_info(kLogTarget, "audio threads: real-time priority {}", kRealTimePriority);
      break;
    case ThreadPriority::kRaisedNice:
      log_info(kLogTarget, "audio threads: no real-time priority ({}), nice {}", std::strerror(error), kRaisedNice);
      break;
    case ThreadPriority::kNormal:
      log_info(kLogTarget, "audio threads: no raised priority ({})", std::strerror(error));
      break;
  }
}

}  // namespace

ThreadPriority raise_audio_thread_priority() {
  sched_param param{};
  param.sched_priority = kRealTimePriority;
  int error = pthread_setschedparam(pthread_self(), SCHED_RR, &param);
  if (error == 0) {
    log_once(ThreadPriority::kRealTime, 0);
    return ThreadPriority::kRealTime;
  }
  // On Linux a nice value belongs to the thread whose id is given.
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kRaisedNice) == 0) {
    log_once(ThreadPriority::kRaisedNice, error);
    return ThreadPriority::kRaisedNice;
  }
  log_once(ThreadPriority::kNormal, errno);
  return ThreadPriority::kNormal;
}

}  // namespace hv::platform
