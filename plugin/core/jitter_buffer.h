// The receive side's jitter buffer: relay audio frames of 20 ms arrive with
// gaps, bursts, losses and reordering; the buffer stores them by sequence
// number, decodes them in order (one decoder per codec), conceals what is
// missing and hands out one block per pull. Its playout delay adapts to the
// arrival gaps between a configured floor and 1500 ms; `driftRatio` steers
// the playout speed by at most ±0.05 % to hold it; a delay far above it is
// cut back; every discontinuity is smoothed by a 64-frame equal-power
// crossfade, so the output runs 64 frames behind the decoded audio.
//
// [engine] Used by one thread only; no lock. Times are "now" in ms on that
// thread's monotonic clock. Storage is reserved at construction: steady push
// and pull do not allocate. Malformed or unplayable frames are ignored.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/sound_frame.h"
#include "plugin/core/codec.h"

namespace hv::plugin {

struct JitterSlot {
  bool used = false;
  uint32_t seq = 0;
  CodecId codec = CodecId::kOpus;
  std::vector<uint8_t> payload;
};

struct JitterCounters {
  uint64_t lateFrames = 0;
  uint64_t framesDecoded = 0;
  uint64_t framesConcealed = 0;
  uint64_t underruns = 0;
  uint64_t catchUps = 0;
  uint64_t bytesReceived = 0;

  bool operator==(const JitterCounters&) const = default;
};

class JitterBuffer {
 public:
  static constexpr size_t kSlots = 512;
  static constexpr size_t kSlotPayloadLen = 8192;
  static constexpr size_t kFadeFrames = 64;

  enum class State : uint8_t { kIdle = 0, kBuffering = 1, kPlaying = 2 };

  JitterBuffer();
  ~JitterBuffer();
  JitterBuffer(const JitterBuffer&) = delete;
  JitterBuffer& operator=(const JitterBuffer&) = delete;

  // The delay floor, clamped to 100..1500 ms. Raising it above the current
  // target while playing goes back to buffering to fill up to it.
  void setTarget(int32_t ms);
  // On join, leave and mode change: forgets the stream and every frame. The
  // targets, the remembered gap, the counters and the crossfade tail stay.
  void reset();
  // A new stream id: forgets the frames and the sequence window.
  void resetStream(uint32_t newId);
  // One received frame, header and payload as on the wire.
  void push(const uint8_t* bytes, size_t len, double nowMs);
  // The depth filter, drift, catch-up and target decay; the first step of every pull.
  void updateDepth(double nowMs);
  // Writes the next stereo frames into `out` (room for kBlockSamples floats):
  // returns 960, or 896 when the block begins with a crossfade or is the first.
  size_t pull(float* out, double nowMs);

  double driftRatio() const { return driftRatio_; }
  double bufferMs() const { return bufferMs_; }
  int32_t targetMs() const { return int32_t(target_); }
  bool playing() const { return playingFlag_; }
  State state() const { return state_; }
  const JitterCounters& counters() const { return counters_; }

 private:
  enum class Block : uint8_t { kAudio, kSilence, kUnderrun };

  JitterSlot& slotFor(uint32_t seq) { return slots_[seq % kSlots]; }
  bool holds(uint32_t seq) const;
  void clearSlots();
  void resetDecoders();
  void resetOpusIfCurrent();
  void conceal(int32_t missCount);
  void skip();
  size_t output(float* out, const float* block, Block kind);

  std::array<JitterSlot, kSlots> slots_;
  std::array<std::unique_ptr<Decoder>, kMaxCodecId + 1> decoders_;
  CodecId current_ = CodecId::kOpus;
  bool primed_ = false;

  State state_ = State::kIdle;
  bool haveStream_ = false;
  uint32_t streamId_ = 0;

  uint32_t readSeq_ = 0;
  bool readInit_ = false;
  uint32_t highestSeq_ = 0;
  bool highestInit_ = false;
  int32_t missCount_ = 0;

  // The last good block and the decode block; a good decode swaps their
  // roles instead of copying.
  std::array<std::array<float, kBlockSamples>, 2> blocks_{};
  size_t lastGood_ = 0;
  bool haveLastGood_ = false;
  float* decodeBlock() { return blocks_[1 - lastGood_].data(); }
  std::array<float, 2 * kFadeFrames> tail_{};
  bool haveTail_ = false;
  bool lastOutputSilent_ = true;
  bool discontinuity_ = false;

  int32_t configuredTargetMs_ = 450;
  double target_ = 450.0;

  double bufferMs_ = 0;
  bool filterInit_ = false;
  double integrator_ = 0;
  double driftRatio_ = 1.0;
  double overTargetSince_ = -1;
  double lastStep_ = -1;

  double lastArrival_ = -1;
  double peakGapMs_ = 0;
  double peakGapAt_ = 0;

  double lastUnderrun_ = -1e12;
  double lastLowered_ = 0;

  bool playingFlag_ = false;
  JitterCounters counters_;

  std::array<float, kFadeFrames> fadeIn_{};   // sin of the crossfade
  std::array<float, kFadeFrames> fadeOut_{};  // cos of the crossfade
};

}  // namespace hv::plugin
