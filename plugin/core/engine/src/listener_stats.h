// The receive side's once-a-second figures: the statistics window, the
// "stats" text a listener sends to the relay, and the host's fold of the
// listeners' reports into one report for automatic quality. Pure functions;
// the engine thread calls them under its lock.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include "plugin/core/quality.h"
#include "plugin/service/session_client.h"

namespace hv::plugin {

// The jitter buffer's counters at one statistics tick.
struct StatsSample {
  uint64_t decoded = 0;
  uint64_t concealed = 0;
  uint64_t bytes = 0;
  double atMs = 0;
};

inline constexpr size_t kStatsWindow = 6;

struct WindowFigures {
  double loss = 0;  // share of played frames that were concealed
  double kbps = 0;  // received frame bytes per second, in kbit/s
};
WindowFigures windowFigures(const std::deque<StatsSample>& window);

// What a listener reports once a second.
struct ListenerFigures {
  double bufferMs = 0;
  uint64_t catchUps = 0;
  double kbps = 0;
  uint64_t late = 0;
  double loss = 0;
  uint64_t rebuffers = 0;
  int32_t targetMs = 0;
};
// {"bufMs":..,"catchup":..,"kbps":..,"late":..,"loss":..,"rebuf":..,"t":"stats","targetMs":..}
std::string listenerStatsText(const ListenerFigures& figures);

// Each listener's counters as the last host tick saw them.
struct ListenerCounters {
  uint64_t rebuffers = 0;
  uint64_t catchUps = 0;
};

// Erases reports older than 5 s, folds the fresh ones into `report` (loss,
// rebuffers, catch-ups once enough listeners are in trouble) and returns the
// worst loss among the fresh reports.
double foldListenerReports(double nowMs, std::map<uint32_t, ReceiverReport>& reports,
                           std::map<uint32_t, ListenerCounters>& counters, QualityReport& report);

}  // namespace hv::plugin
