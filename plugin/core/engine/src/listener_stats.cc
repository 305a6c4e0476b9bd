/*
 * Turns running counters into short-term figures by comparing two points in time. One function
 * compares the ends of a sample window, one rounds a listener's figures into JSON text, and one
 * compares every listener's totals with those of the previous tick. The last changes all three
 * objects passed to it, so its caller must keep them locked for the whole call.
 */
#include "plugin/core/engine/src/listener_stats.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "base/json.h"

namespace hv::plugin {

// Needs samples in time order. With 980 frames decoded and 20 concealed between the ends, loss is
// 20 / 1000 = 0.02; a single sample gives zero for both figures.
WindowFigures windowFigures(const std::deque<StatsSample>& window) {
  WindowFigures out;
  if (window.empty()) return out;
  const StatsSample& first = window.front();
  const StatsSample& last = window.back();
  const double decoded = double(last.decoded - first.decoded);
  const double concealed = double(last.concealed - first.concealed);
  out.loss = decoded + concealed > 0 ? concealed / (decoded + concealed) : 0.0;
  if (window.size() >= 2) {
    // The floor of 0.001 s avoids a division by zero when both samples carry the same time.
    out.kbps = double(last.bytes - first.bytes) * 8.0 / 1000.0 / std::max((last.atMs - first.atMs) / 1000.0, 0.001);
  }
  return out;
}

std::string listenerStatsText(const ListenerFigures& f) {
  const nlohmann::json text = {{"bufMs", int64_t(std::round(f.bufferMs))},
                               {"catchup", f.catchUps},
                               {"kbps", int64_t(std::round(f.kbps))},
                               {"late", f.late},
                               {"loss", std::round(f.loss * 10000.0) / 10000.0},
                               {"rebuf", f.rebuffers},
                               {"t", "stats"},
                               {"targetMs", f.targetMs}};
  return json_compact(text);
}

double foldListenerReports(double nowMs, std::map<uint32_t, ReceiverReport>& reports,
                           std::map<uint32_t, ListenerCounters>& counters, QualityReport& report) {
  double worst = 0, troubleLoss = 0;
  uint64_t rebuffers = 0, catchUps = 0;
  size_t fresh = 0, inTrouble = 0;
  for (auto it = reports.begin(); it != reports.end();) {
    const ReceiverReport& r = it->second;
    // Only the report goes; the entry in counters stays, so a returning listener is compared with
    // its old totals.
    if (r.atMs < nowMs - 5000.0) {
      it = reports.erase(it);
      continue;
    }
    ++fresh;
    ListenerCounters& seen = counters[it->first];
    const uint64_t rebuf = uint64_t(r.rebuf), catchup = uint64_t(r.catchup);
    // A total below the last one seen counts as no increase, since the unsigned subtraction would
    // wrap to a huge number.
    const uint64_t dRebuf = rebuf < seen.rebuffers ? 0 : rebuf - seen.rebuffers;
    const uint64_t dCatchup = catchup < seen.catchUps ? 0 : catchup - seen.catchUps;
    seen.rebuffers = rebuf;
    seen.catchUps = catchup;
    if (dRebuf != 0 || dCatchup != 0 || r.loss > 0.02) {
      ++inTrouble;
      rebuffers += dRebuf;
      catchUps += dCatchup;
      troubleLoss = std::max(troubleLoss, r.loss);
    }
    worst = std::max(worst, r.loss);
    ++it;
  }
  // At least a quarter of the fresh listeners, rounded up, must be in trouble: 4 need 1, 5 need 2.
  // Below that, report keeps the values it came with.
  if (inTrouble > 0 && inTrouble >= std::max<size_t>(1, (fresh + 3) / 4)) {
    report.loss = troubleLoss;
    report.rebuffers = rebuffers;
    report.catchUps = catchUps;
  }
  return worst;
}

}  // namespace hv::plugin
