// Sample-rate conversion between the host's rate and the engine's 48 kHz
// stereo, on libsamplerate's medium-quality sinc converter.
//
// SendConverter turns host input into 48 kHz and writes it into the send
// ring; ReceiveConverter reads 48 kHz from the receive ring and produces the
// host rate, a little faster or slower as the jitter buffer's drift asks.
// [audio] process and pull: no allocation, no lock, no I/O; every buffer is
// sized in configure, which runs while the audio thread does not (the
// engine's reset, under its lock). A host rate that is not finite or lies
// outside 8..384 kHz (a host may report 0 before its set-up) counts as 48 kHz.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

struct SRC_STATE_tag;

namespace hv::plugin {

class SpscRing;

class SendConverter {
 public:
  SendConverter() = default;
  ~SendConverter();
  SendConverter(const SendConverter&) = delete;
  SendConverter& operator=(const SendConverter&) = delete;

  // Drops any earlier state; within 0.5 Hz of 48 kHz the input passes through
  // as it is. A block below 32 frames counts as 32.
  void configure(double hostRate, int blockFrames);
  // [audio] Converts `frames` host frames (no right channel: the left goes to
  // both) and writes whole frames into `ring`; returns the 48 kHz frames that
  // found no room.
  size_t process(const float* left, const float* right, size_t frames, SpscRing& ring) noexcept;

  double ratio() const { return ratio_; }  // output frames per input frame
  bool bypass() const { return bypass_; }

 private:
  SRC_STATE_tag* state_ = nullptr;
  double ratio_ = 1.0;
  bool bypass_ = true;
  size_t blockFrames_ = 0;
  std::vector<float> in_;
  std::vector<float> out_;
};

class ReceiveConverter {
 public:
  ReceiveConverter() = default;
  ~ReceiveConverter();
  ReceiveConverter(const ReceiveConverter&) = delete;
  ReceiveConverter& operator=(const ReceiveConverter&) = delete;

  // Drops any earlier state; drift and silenceFrames stay.
  void configure(double hostRate, int blockFrames);
  // The ring pull reads; set after configure. The caller keeps it alive.
  void setRing(SpscRing* ring) { ring_ = ring; }
  // [audio] Fills all `frames` host frames (only `left` when `right` is null);
  // an empty ring plays silence.
  void pull(float* left, float* right, size_t frames) noexcept;

  // [engine] The jitter buffer's drift ratio; above 1 the receive side
  // consumes 48 kHz input faster. Used clamped to 0.98..1.02.
  void setDrift(double drift) { drift_.store(drift, std::memory_order_relaxed); }
  double drift() const { return drift_.load(std::memory_order_relaxed); }
  // [any] 48 kHz frames of silence played because the ring was empty.
  uint64_t silenceFrames() const { return silenceFrames_.load(std::memory_order_relaxed); }

  // libsamplerate's input callback: up to 256 frames from the ring, or 64
  // frames of silence when it is empty.
  static long onInput(void* self, float** data);

 private:
  static constexpr size_t kChunkFloats = 512;

  SRC_STATE_tag* state_ = nullptr;
  SpscRing* ring_ = nullptr;
  double hostRate_ = 48000.0;
  size_t blockFrames_ = 0;
  float chunk_[kChunkFloats] = {};
  std::vector<float> out_;
  std::atomic<double> drift_{1.0};
  std::atomic<uint64_t> silenceFrames_{0};
};

}  // namespace hv::plugin
