/*
 * Sorts traffic into the classes that the link's byte counters use and keeps its round-trip
 * samples. One sample list is handed over and emptied by its reader; the other is a sliding window
 * that is only copied.
 */
#include "desktop/relay/src/relay_stats.h"

#include <algorithm>

namespace hv::relay {

TrafficClass traffic_class_of(SendClass cls) {
  switch (cls) {
    case SendClass::kVoice:
      return TrafficClass::kVoice;
    case SendClass::kVideo:
    case SendClass::kCamera:
    // Camera and refine messages have no class of their own and count as video.
    case SendClass::kRefine:
      return TrafficClass::kVideo;
    case SendClass::kAudio:
      return TrafficClass::kAudio;
    case SendClass::kControl:
    case SendClass::kInput:
    case SendClass::kPointer:
    case SendClass::kData:
      break;
  }
  return TrafficClass::kControl;
}

TrafficClass traffic_class_of_media(ByteSpan message) {
  // The kind is the third byte, so anything shorter cannot be classified and counts as control.
  if (message.size() < 3) return TrafficClass::kControl;
  switch (message[2]) {
    case 1:
      return TrafficClass::kVoice;
    case 2:
    case 4:
      return TrafficClass::kVideo;
    case 5:
      return TrafficClass::kAudio;
    default:
      return TrafficClass::kControl;
  }
}

void RelayStats::add_rtt(uint64_t ms) {
  last_rtt_ms.store(ms, std::memory_order_relaxed);
  {
    MutexLock lock(samples_mu_);
    // A full list drops new samples, while the window below drops its oldest: after 70 round trips
    // without a take, this holds the first 64 and the window the last 16.
    if (rtt_samples_.size() < kMaxRttSamples) {
      rtt_samples_.push_back(uint32_t(std::min<uint64_t>(ms, UINT32_MAX)));
    }
  }
  MutexLock lock(recent_mu_);
  if (recent_rtt_.size() == kRecentRtt) recent_rtt_.erase(recent_rtt_.begin());
  recent_rtt_.push_back(uint32_t(std::min<uint64_t>(ms, kRecentRttCap)));
}

std::vector<uint32_t> RelayStats::take_rtt_samples() {
  MutexLock lock(samples_mu_);
  std::vector<uint32_t> out;
  out.swap(rtt_samples_);
  return out;
}

std::vector<uint32_t> RelayStats::recent_rtt() const {
  MutexLock lock(recent_mu_);
  return recent_rtt_;
}

}  // namespace hv::relay
