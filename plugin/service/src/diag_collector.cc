/*
 * Gathers engine status samples and channel events in two bounded queues and turns them into one
 * JSON report at a time. record() and addEvent() fill the queues, due() tells whether enough
 * steady-clock time has passed, buildReport() writes and empties them, and onUploadStatus()
 * adjusts the wait from the service's answer. Texts are cleaned and numbers made finite on the way
 * in, so the snapshot writes the held samples as they are.
 */
#include "plugin/service/src/diag_collector.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "plugin/service/diag_upload.h"

namespace hv::plugin {

using nlohmann::json;

namespace {

// A value the JSON writer can write: not-a-number and infinities read as 0.
double finite(double v) { return std::isfinite(v) ? v : 0.0; }
double roundWhole(double v) { return finite(std::round(finite(v))); }
// 1.23456 becomes 123.456, then 123, then 1.23. The outer check matters because a huge finite
// value times 100 can overflow to infinity.
double roundHundredths(double v) { return finite(std::round(finite(v) * 100) / 100); }

// Drops the fraction, so 44100.9 gives 44100. Values at or beyond the int32_t limits give 0,
// because converting a double that does not fit is undefined behaviour.
int32_t integerPart(double v) {
  if (!std::isfinite(v) || v <= double(std::numeric_limits<int32_t>::min()) ||
      v >= double(std::numeric_limits<int32_t>::max())) {
    return 0;
  }
  return int32_t(v);
}

// Returns how far a running counter moved and moves the base along, so it must be called once per
// counter and sample. From a base of 10, readings of 14, 3 and 5 give 4, 0 and 2: a counter that
// fell back counts as no growth instead of wrapping round to a huge number.
uint64_t growth(uint64_t current, uint64_t& base) {
  const uint64_t grown = current >= base ? current - base : 0;
  base = current;
  return grown;
}

bool isSessionIdForReport(std::string_view sid) {
  if (sid.empty() || sid.size() > 64) return false;
  for (const char c : sid) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

void DiagCollector::record(const EngineStatus& status, int32_t inputs, int32_t outputs, double sampleRate,
                           int32_t buffer, int64_t wallMs) {
  // The first sample only sets the starting point, so counts the engine gathered before it are not
  // reported as growth.
  if (!baseSet_) {
    baseRebuffers_ = status.rebuffers;
    baseConcealed_ = status.concealed;
    baseLate_ = status.late;
    baseSendDrops_ = status.sendDrops;
    baseStarved_ = status.starved;
    baseSet_ = true;
  }
  PluginDiagSample s;
  s.t = wallMs;
  s.codec = cleanDiagText(status.codecLabel, 32);
  s.mode = status.mode != 0 ? "receive" : "send";
  s.host = status.hosting;
  s.kbps = roundWhole(status.kbps);
  s.bufferMs = roundWhole(status.bufferMs);
  s.rttMs = roundWhole(status.client.roundTripMs);
  s.lossPct = roundHundredths(status.lossPct);
  s.bufferTargetMs = buffer;
  s.inputs = inputs;
  s.outputs = outputs;
  s.sampleRate = integerPart(sampleRate);
  s.underruns = growth(status.rebuffers, baseRebuffers_);
  s.concealed = growth(status.concealed, baseConcealed_);
  s.late = growth(status.late, baseLate_);
  s.sendDrops = growth(status.sendDrops, baseSendDrops_);
  s.starved = growth(status.starved, baseStarved_);
  // The newest goes last and the loop below sheds the oldest. At one sample every 2 s, 300 of them
  // cover about ten minutes of connection.
  samples_.push_back(std::move(s));
  while (samples_.size() > kMaxDiagSamples) samples_.pop_front();
}

void DiagCollector::addEvent(std::string_view kind, std::string_view detail, int64_t wallMs) {
  events_.push_back({wallMs, cleanDiagText(kind, 24), cleanDiagText(detail, 120)});
  while (events_.size() > kMaxDiagEvents) events_.pop_front();
}

bool DiagCollector::due(double steadyMs) const {
  // Events alone do not make a report due; they wait for the next sample.
  if (stopped_ || samples_.empty()) return false;
  // lastReportMs_ starts at -1e18, so the first sample makes a report due at once.
  return steadyMs - lastReportMs_ >= std::max(10000.0, intervalMs_);
}

// Repeated 429 answers stretch the wait from 20 s to 40, 80 and then 160 s, where it stays until a
// 2xx resets it. A 401 stops reports for good, since nothing here clears the flag. Other values,
// including the 0 of a failed request, change nothing.
void DiagCollector::onUploadStatus(int32_t status) {
  if (status >= 200 && status <= 299) {
    intervalMs_ = 20000;
  } else if (status == 429) {
    intervalMs_ = std::min(intervalMs_ * 2, 160000.0);
  } else if (status == 401) {
    stopped_ = true;
  }
}

std::string DiagCollector::buildReport(std::string_view sid, std::string_view version, std::string_view platform,
                                       double steadyMs) {
  if (samples_.empty() && events_.empty()) return {};
  size_t skipSamples = 0, skipEvents = 0;
  std::string body = diagSnapshotJson(*this, sid, version, platform, 0, 0);
  while (body.size() > kMaxDiagBody && skipSamples < samples_.size()) {
    // Drops an eighth of the samples still included, so a full queue shrinks from 300 to 263 to
    // 231. The minimum of one keeps the loop advancing when fewer than eight are left.
    skipSamples += std::max<size_t>((samples_.size() - skipSamples) / 8, 1);
    body = diagSnapshotJson(*this, sid, version, platform, skipSamples, skipEvents);
  }
  // Events are given up only when no sample is left to drop, one at a time and oldest first.
  while (body.size() > kMaxDiagBody && skipEvents < events_.size()) {
    ++skipEvents;
    body = diagSnapshotJson(*this, sid, version, platform, skipSamples, skipEvents);
  }
  // Everything held goes, even what was left out for size, and the wait restarts now, whatever
  // becomes of the upload.
  samples_.clear();
  events_.clear();
  lastReportMs_ = steadyMs;
  return body;
}

std::string diagSnapshotJson(const DiagCollector& c, std::string_view sid, std::string_view version,
                             std::string_view platform, size_t skipSamples, size_t skipEvents) {
  json samples = json::array();
  for (size_t i = skipSamples; i < c.samples_.size(); ++i) {
    const PluginDiagSample& s = c.samples_[i];
    // The JSON library keeps object keys sorted, so the byte order of the report does not depend
    // on the order written here.
    samples.push_back({{"buffer_ms", s.bufferMs},
                       {"buffer_target_ms", s.bufferTargetMs},
                       {"codec", s.codec},
                       {"concealed", s.concealed},
                       {"host", s.host},
                       {"kbps", s.kbps},
                       {"late", s.late},
                       {"loss_pct", s.lossPct},
                       {"mode", s.mode},
                       {"n_in", s.inputs},
                       {"n_out", s.outputs},
                       {"rtt_ms", s.rttMs},
                       {"sample_rate", s.sampleRate},
                       {"send_drops", s.sendDrops},
                       {"starved", s.starved},
                       {"t", s.t},
                       {"underruns", s.underruns}});
  }
  json events = json::array();
  for (size_t i = skipEvents; i < c.events_.size(); ++i) {
    const PluginDiagEvent& e = c.events_[i];
    events.push_back({{"detail", e.detail}, {"kind", e.kind}, {"t", e.t}});
  }
  json report = {{"app", cleanDiagText(version, 16)},
                 {"events", std::move(events)},
                 {"net", {{"link", ""}, {"vpn", false}, {"vpn_kind", ""}}},
                 {"platform", cleanDiagText(platform, 16)},
                 {"role", "plugin"},
                 {"samples", std::move(samples)},
                 {"sid", isSessionIdForReport(sid) ? json(std::string(sid)) : json(nullptr)}};
  return json_compact(report);
}

}  // namespace hv::plugin
