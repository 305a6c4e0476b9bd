// The plug-in's diagnostics: one sample of the engine's status every 2 s
// while connected, an event whenever the channel counts change, and the
// report built from them (PluginDiagReport: compact JSON, keys in byte
// order, ASCII only, at most 65536 bytes) on the service's schedule. Texts
// are cut to printable ASCII and anything that looks like an address
// becomes "[redacted]". Not thread-safe: DiagState's lock guards it.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "base/mutex.h"
#include "plugin/service/engine_status.h"

namespace hv::plugin {

inline constexpr size_t kMaxDiagSamples = 300;
inline constexpr size_t kMaxDiagEvents = 200;

struct PluginDiagSample {
  int64_t t = 0;  // ms since 1970
  std::string codec;
  std::string mode;  // "send" or "receive"
  bool host = false;
  double kbps = 0;
  double bufferMs = 0;
  double rttMs = 0;
  double lossPct = 0;
  int32_t bufferTargetMs = 0;
  int32_t inputs = 0;
  int32_t outputs = 0;
  int32_t sampleRate = 0;
  uint64_t underruns = 0;  // growths since the previous sample
  uint64_t concealed = 0;
  uint64_t late = 0;
  uint64_t sendDrops = 0;
  uint64_t starved = 0;
};

struct PluginDiagEvent {
  int64_t t = 0;
  std::string kind;    // at most 24 bytes
  std::string detail;  // at most 120 bytes
};

class DiagCollector {
 public:
  void record(const EngineStatus& status, int32_t inputs, int32_t outputs, double sampleRate, int32_t buffer,
              int64_t wallMs);
  void addEvent(std::string_view kind, std::string_view detail, int64_t wallMs);
  // A report is due: not stopped, a sample held, and max(10 s, interval) since the last.
  bool due(double steadyMs) const;
  // The report body, or empty when nothing is held; a body empties both queues.
  std::string buildReport(std::string_view sid, std::string_view version, std::string_view platform,
                          double steadyMs);
  void onUploadStatus(int32_t status);

  const std::deque<PluginDiagSample>& samples() const { return samples_; }
  const std::deque<PluginDiagEvent>& events() const { return events_; }
  double intervalMs() const { return intervalMs_; }
  bool stopped() const { return stopped_; }

 private:
  friend std::string diagSnapshotJson(const DiagCollector&, std::string_view, std::string_view, std::string_view,
                                      size_t, size_t);
  std::deque<PluginDiagSample> samples_;
  std::deque<PluginDiagEvent> events_;
  uint64_t baseRebuffers_ = 0;
  uint64_t baseConcealed_ = 0;
  uint64_t baseLate_ = 0;
  uint64_t baseSendDrops_ = 0;
  uint64_t baseStarved_ = 0;
  bool baseSet_ = false;
  double lastReportMs_ = -1e18;
  double intervalMs_ = 20000;
  bool stopped_ = false;  // the service refused the device
};

// The report of what `c` holds, leaving out its oldest `skipSamples` and
// `skipEvents`. "sid" is null unless 1 to 64 letters, digits, "_" or "-".
std::string diagSnapshotJson(const DiagCollector& c, std::string_view sid, std::string_view version,
                             std::string_view platform, size_t skipSamples, size_t skipEvents);

// Bytes 0x20..0x7E of `text` up to `limit` of them, others dropped; "[redacted]"
// when the copy looks like an address.
std::string cleanDiagText(std::string_view text, size_t limit);
// A dotted quad of 0..255 groups not inside a longer word, or a run of colons
// and hexadecimal digits (IPv6, MAC, a time of day).
bool looksLikeAddress(std::string_view text);

// The diagnostics of one plug-in instance, shared with its upload in flight.
struct DiagState {
  Mutex lock;
  DiagCollector collector GUARDED_BY(lock);
};

}  // namespace hv::plugin
