// The quality ladder of the plug-in's stream (24-bit PCM, FLAC, then Opus
// from 510 down to 128 kbit/s) and automatic quality: one rung down when the
// link or the listeners struggle, back up towards the user's rung after a
// hold of good reports that doubles while quality flaps.
//
// [engine] AutoQuality is used by the engine thread only; the ladder is built
// once, on first use, and shared. Times are milliseconds on the engine's clock.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/sound_frame.h"

namespace hv::plugin {

struct QualityRung {
  CodecId codec = CodecId::kOpus;
  int32_t bitrate = 0;  // bit/s

  bool operator==(const QualityRung&) const = default;
};

inline constexpr int kQualityRungs = 9;

// Index 0 is the best rung.
const std::array<QualityRung, kQualityRungs>& qualityLadder();

// The host's once-a-second report while it sends.
struct QualityReport {
  double backlogMs = 0;    // bytes waiting to be sent, in ms at the current bitrate
  uint64_t sendDrops = 0;  // frames dropped on the send side since the last report
  double loss = 0;         // worst loss among listeners with problems (a fraction)
  uint64_t rebuffers = 0;  // new underruns those listeners reported
  uint64_t catchUps = 0;   // new catch-ups those listeners reported
};

class AutoQuality {
 public:
  // The user's codec, Opus bitrate (clamped to 128000..510000) and whether
  // automatic quality is on. Keeps the current rung while automatic quality
  // stays on at the same base rung.
  void configure(CodecId codec, int32_t opusBitrate, bool automatic);
  // The rung to send at; at the user's own Opus rung, the user's bitrate.
  QualityRung current() const;
  // Whether the rung changed.
  bool onReport(double nowMs, const QualityReport& report);

  int currentRung() const { return currentRung_; }
  int baseRung() const { return baseRung_; }
  double holdMs() const { return holdMs_; }

 private:
  int baseRung_ = 3;
  int32_t opusBitrate_ = 320000;
  bool automatic_ = true;
  int currentRung_ = 3;
  double lastChangeMs_ = -1e12;
  double goodSinceMs_ = -1;  // -1: no good run
  double lastStepUpMs_ = -1e12;
  double holdMs_ = 20000;
};

// "PCM 24-bit", "FLAC lossless", "Opus 320 kbps"; "?" for no codec.
std::string codecLabel(CodecId codec, int32_t bitrate);

}  // namespace hv::plugin
