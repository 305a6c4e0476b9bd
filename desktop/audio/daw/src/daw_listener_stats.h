// The listener statistics the DAW link reports once a second on its relay
// link; the sending plug-in steers its quality by them.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "desktop/audio/playout.h"

namespace hv::audio {

struct ListenerSample {
  uint64_t decoded = 0;
  uint64_t concealed = 0;
  uint64_t bytes = 0;
  double at_ms = 0;
};

// The newest six samples of one feeder.
using ListenerHistory = std::deque<ListenerSample>;

// Adds a sample of `feeder`'s counters at `now_ms`, stores the loss and the
// rate over the samples kept in its status, and returns the message
// {"bufMs","catchup","kbps","late","loss","rebuf","t":"stats","targetMs"}.
std::string daw_listener_stats(PlayoutFeeder& feeder, ListenerHistory& history, double now_ms);

}  // namespace hv::audio
