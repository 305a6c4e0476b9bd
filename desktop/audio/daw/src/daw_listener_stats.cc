/*
 * Turns a feeder's running counters into a loss share and a bit rate over a sliding window. Each
 * call appends one sample, trims the history and compares the newest sample with the oldest. The
 * results go into the feeder's status and, rounded, into the JSON message. The history must belong
 * to the same feeder, or the unsigned differences would wrap.
 */
#include "desktop/audio/daw/src/daw_listener_stats.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "base/json.h"

namespace hv::audio {
namespace {

// At one sample a second, six samples span five seconds.
constexpr size_t kKeptSamples = 6;

}  // namespace

std::string daw_listener_stats(PlayoutFeeder& feeder, ListenerHistory& history, double now_ms) {
  const JitterCounters& c = feeder.buffer->counters;
  history.push_back({c.blocks_decoded, c.blocks_concealed, c.bytes, now_ms});
  while (history.size() > kKeptSamples) history.pop_front();

  const ListenerSample& first = history.front();
  const ListenerSample& last = history.back();
  const double concealed = static_cast<double>(last.concealed - first.concealed);
  const double blocks = static_cast<double>(last.decoded - first.decoded) + concealed;
  // With 240 blocks decoded and 10 concealed in the window, loss is 10 / 250 = 0.04. A first
  // sample has no difference and gives 0.
  const double loss = blocks > 0 ? concealed / blocks : 0.0;
  double kbps = 0;
  if (history.size() > 1) {
    // The floor avoids a division by zero when two samples share a time. 640000 bytes in 5 s give
    // 1024 kbps.
    const double seconds = std::max((last.at_ms - first.at_ms) / 1000, 0.001);
    kbps = static_cast<double>(last.bytes - first.bytes) * 8 / 1000 / seconds;
  }
  PlayoutStatus& s = feeder.status;
  s.loss = loss;
  s.kbps = kbps;

  const double rounded_loss = std::round(loss * 10000) / 10000;
  nlohmann::json m = {
      {"t", "stats"},
      {"bufMs", std::llround(s.avg_depth_ms)},
      {"targetMs", s.target_ms},
      {"rebuf", s.underruns},
      {"catchup", s.catch_ups},
      {"late", s.late},
      {"kbps", std::llround(kbps)},
  };
  m["loss"] = std::isfinite(rounded_loss) ? nlohmann::json(rounded_loss) : nlohmann::json(nullptr);
  return json_compact(m);
}

}  // namespace hv::audio
