// Lets a thread of the sound and voice path run ahead of ordinary work, so
// that a machine whose cores are all busy (a DAW's own processing, a build)
// still runs it within a millisecond of its wake-up. In turn: real-time
// round-robin scheduling where this user may ask for it (CAP_SYS_NICE or an
// RLIMIT_RTPRIO grant, as audio groups have), RealtimeKit on the system bus
// where the desktop runs it, a raised nice level, else nothing; the program
// works at any of them. Called once, at a thread's start. [any]
#pragma once

#include <functional>
#include <string>

namespace hv::platform {

// The threads that ask, highest first. kAudio: a device's sound callback and
// the voice step, which block every few milliseconds; they must never wait
// behind the network thread that carries their voice (kVoiceNet).
enum class PriorityRole { kAudio, kVoiceNet };

enum class PriorityKind { kRealtime, kRaised, kNormal };

struct PriorityGrant {
  PriorityKind kind = PriorityKind::kNormal;
  std::string how;  // "SCHED_RR 12", "RealtimeKit 12", "nice -11", or why not
};

// The ways of raising the calling thread; each answers whether it took.
struct PriorityWays {
  std::function<bool(int rt_priority)> round_robin;
  std::function<bool(int rt_priority)> realtime_kit;
  std::function<bool(int nice)> nice;
  std::function<bool(int nice)> realtime_kit_nice;
};

// The real ways: the scheduler calls and RealtimeKit on the system bus.
const PriorityWays& system_priority_ways();

// Raises the calling thread for its role, the first way that takes, and logs
// what it got under the thread's name.
PriorityGrant raise_current_thread(PriorityRole role, const PriorityWays& ways = system_priority_ways());

}  // namespace hv::platform
