/*
 * Chooses the codec and bitrate from a ladder ordered best first. configure sets the base rung,
 * the best one allowed, and onReport moves one rung at a time: down on a bad report, up after a
 * long enough run of good ones. It returns true when the rung changed, and current then gives the
 * new one. Times are in the caller's milliseconds and must not run backwards.
 */
#include "plugin/core/quality.h"

#include <algorithm>

#include "plugin/core/codec.h"

namespace hv::plugin {

namespace {

constexpr int kFirstOpusRung = 2;
constexpr int kLastRung = kQualityRungs - 1;
constexpr double kMinHoldMs = 20000;
constexpr double kMaxHoldMs = 320000;
constexpr double kStepDownGapMs = 4000;
constexpr double kFlapWindowMs = 30000;
constexpr double kCalmResetMs = 300000;

bool isBad(const QualityReport& r) {
  return r.backlogMs > 250 || r.sendDrops != 0 || r.loss > 0.02 || r.rebuffers != 0 || r.catchUps != 0;
}

}  // namespace

const std::array<QualityRung, kQualityRungs>& qualityLadder() {
  static const std::array<QualityRung, kQualityRungs> ladder = {{
      {CodecId::kPcm24, kPcmBitrate},
      {CodecId::kFlac, kFlacBitrate},
      {CodecId::kOpus, 510000},
      {CodecId::kOpus, 384000},
      {CodecId::kOpus, 320000},
      {CodecId::kOpus, 256000},
      {CodecId::kOpus, 192000},
      {CodecId::kOpus, 160000},
      {CodecId::kOpus, 128000},
  }};
  return ladder;
}

void AutoQuality::configure(CodecId codec, int32_t opusBitrate, bool automatic) {
  opusBitrate_ = std::clamp(opusBitrate, kOpusMinBitrate, kOpusMaxBitrate);
  int base = kLastRung;
  if (codec == CodecId::kPcm24) {
    base = 0;
  } else if (codec == CodecId::kFlac) {
    base = 1;
  } else {
    for (int i = kFirstOpusRung; i < kQualityRungs; ++i) {
      // The first rung not above the wish: 300000 lands on the 256000 rung, yet current reports
      // 300000 there, and one step down gives 192000.
      if (qualityLadder()[i].bitrate <= opusBitrate_) {
        base = i;
        break;
      }
    }
  }
  // While automatic mode stays on with the same base, the rung and hold already reached are kept;
  // any other change starts afresh from the base.
  if (!(automatic && base == baseRung_ && automatic == automatic_)) {
    currentRung_ = base;
    goodSinceMs_ = -1;
    holdMs_ = kMinHoldMs;
  }
  baseRung_ = base;
  automatic_ = automatic;
  currentRung_ = std::max(base, currentRung_);
}

QualityRung AutoQuality::current() const {
  QualityRung rung = qualityLadder()[currentRung_];
  if (currentRung_ == baseRung_ && rung.codec == CodecId::kOpus) rung.bitrate = opusBitrate_;
  return rung;
}

bool AutoQuality::onReport(double nowMs, const QualityReport& report) {
  if (!automatic_) {
    const bool changed = currentRung_ != baseRung_;
    currentRung_ = baseRung_;
    return changed;
  }
  if (isBad(report)) {
    goodSinceMs_ = -1;
    // The gap counts from the last change in either direction, so a burst of bad reports costs one
    // rung per 4 s.
    if (currentRung_ >= kLastRung || nowMs - lastChangeMs_ < kStepDownGapMs) return false;
    // The step up just made did not hold: wait longer before the next one.
    if (nowMs - lastStepUpMs_ < kFlapWindowMs) holdMs_ = std::min(2 * holdMs_, kMaxHoldMs);
    ++currentRung_;
    lastChangeMs_ = nowMs;
    return true;
  }
  // -1 marks that no good run is under way; the first good report starts one.
  if (goodSinceMs_ == -1) goodSinceMs_ = nowMs;
  if (nowMs - goodSinceMs_ > kCalmResetMs) holdMs_ = kMinHoldMs;
  // With a 20 s hold, a step down at 10000 and good reports from 12000 on, the step up comes with
  // the first report at 32000 or later.
  if (currentRung_ > baseRung_ && nowMs - goodSinceMs_ >= holdMs_ && nowMs - lastChangeMs_ >= holdMs_) {
    --currentRung_;
    // Restarting the good run here makes every further rung up wait a full hold of its own.
    lastChangeMs_ = lastStepUpMs_ = goodSinceMs_ = nowMs;
    return true;
  }
  return false;
}

std::string codecLabel(CodecId codec, int32_t bitrate) {
  switch (codec) {
    case CodecId::kPcm24: return "PCM 24-bit";
    case CodecId::kFlac: return "FLAC lossless";
    case CodecId::kOpus: return "Opus " + std::to_string(bitrate / 1000) + " kbps";
  }
  return "?";
}

}  // namespace hv::plugin
