// A headless audio back end for tests: virtual devices of chosen names, rates,
// sample formats and channel counts. Input streams play a WAV recording, a
// generator or silence; output streams record what they are given in memory.
// Streams are driven by hand (pump) or, with Pacing::kRealTime, by a thread
// per stream at the device's rate times a speed factor: on absolute
// deadlines, at real-time priority where the process may have it, catching
// up after a late wake-up as a device's buffers allow. Tests can make a
// callback late, fail or hold a stream's start, or lose a device while it runs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "platform/audio/audio_device.h"

namespace hv::platform {

struct NullDeviceSpec {
  std::string name;
  bool name_readable = true;
  AudioDirection direction = AudioDirection::kInput;
  StreamConfig config;
  std::optional<AudioError> config_error;  // default_config fails with it
  std::optional<AudioError> open_error;    // open_stream fails with it
  bool start_fails = false;                // start() refuses
  bool never_delivers = false;             // the stream starts but never calls back
  // Runs inside start() before it returns, on the starting thread: a test
  // may block in it to stand for a device whose start hangs.
  std::function<void()> on_start;
  // Runs when a stream of the device is destroyed, after it has stopped.
  std::function<void()> on_close;
  uint32_t buffer_frames = 480;
  // Input source, interleaved floats in -1..1 at the device's channel count;
  // when empty the generator (or silence) is used.
  std::vector<float> input;
  bool loop_input = false;
  std::function<float(uint64_t frame, uint16_t channel)> generator;
  // An output stream keeps only its last this many frames (0: all it was
  // given), so that a run of hours holds a bounded record.
  size_t record_frames = 0;
};

// A device spec of the given name, direction and format, with defaults for the rest.
inline NullDeviceSpec null_device(std::string name, AudioDirection direction, StreamConfig config = {}) {
  NullDeviceSpec s;
  s.name = std::move(name);
  s.direction = direction;
  s.config = config;
  return s;
}

class NullAudioHost;

class NullStream final : public AudioStream {
 public:
  ~NullStream() override;
  Status<AudioError> start() override;
  void stop() override;

  // Runs `num_buffers` callbacks on the calling thread (Pacing::kManual).
  void pump(size_t num_buffers = 1);
  // What an output stream was given, as floats (16-bit samples / 32768):
  // all of it, or its last `record_frames` frames; at most the last `max_frames`.
  std::vector<float> recorded(size_t max_frames = SIZE_MAX) const;
  // Makes the next real-time callback come `delay` late.
  void delay_next(std::chrono::microseconds delay) { extra_delay_us_ = delay.count(); }
  // Reports `error` to the stream's error callback and stops calling back.
  void fail(const AudioError& error);
  bool running() const { return running_; }
  uint64_t callbacks() const { return callbacks_; }
  const StreamConfig& config() const { return config_; }

 private:
  friend class NullAudioHost;
  NullStream(NullAudioHost& host, NullDeviceSpec spec, AudioDirection direction, StreamConfig config,
             DataCallback data, ErrorCallback error);
  void run_one() EXCLUDES(mu_);
  void thread_main();

  NullAudioHost& host_;
  NullDeviceSpec spec_;
  AudioDirection direction_;
  StreamConfig config_;
  DataCallback data_;
  ErrorCallback error_;
  std::vector<float> f32_;
  std::vector<int16_t> i16_;
  uint64_t frame_pos_ = 0;
  std::atomic<bool> running_{false};
  std::atomic<bool> failed_{false};
  std::atomic<uint64_t> callbacks_{0};
  std::atomic<int64_t> extra_delay_us_{0};
  mutable Mutex mu_;
  std::vector<float> recorded_ GUARDED_BY(mu_);
  std::thread thread_;
};

class NullAudioHost final : public AudioHost {
 public:
  enum class Pacing { kManual, kRealTime };
  explicit NullAudioHost(Pacing pacing = Pacing::kManual, double speed = 1.0);
  ~NullAudioHost() override;

  // Adds a device; the first device of a direction becomes its default.
  void add_device(NullDeviceSpec spec);
  // Makes the named device the default of its direction; an empty name leaves none.
  void set_default(AudioDirection direction, const std::string& name);
  void set_enumeration_fails(bool fails) { enumeration_fails_ = fails; }
  // Removes the device and reports kDeviceNotAvailable to its open streams.
  void lose_device(const std::string& name);
  // The latest open stream of the named device, or nullptr; valid while its
  // owner keeps the stream.
  NullStream* stream_of(const std::string& name);
  // Counts heap allocations made inside data callbacks with `counter` (the
  // calling thread's allocation count, e.g. from testing/alloc/no_alloc.h).
  void count_callback_allocations(size_t (*counter)()) { alloc_counter_ = counter; }
  size_t callback_allocations() const { return callback_allocations_; }

  Result<std::vector<std::shared_ptr<AudioDevice>>, AudioError> devices(AudioDirection direction) override;
  std::shared_ptr<AudioDevice> default_device(AudioDirection direction) override;
  Result<std::unique_ptr<AudioStream>, AudioError> open_stream(AudioDevice& device, AudioDirection direction,
                                                               const StreamConfig& config, DataCallback data,
                                                               ErrorCallback error) override;

 private:
  friend class NullStream;
  class Device;
  void forget(NullStream* stream);

  Pacing pacing_;
  double speed_;
  std::atomic<bool> enumeration_fails_{false};
  std::atomic<size_t (*)()> alloc_counter_{nullptr};
  std::atomic<size_t> callback_allocations_{0};
  Mutex mu_;
  std::vector<std::shared_ptr<Device>> devices_ GUARDED_BY(mu_);
  std::shared_ptr<Device> default_input_ GUARDED_BY(mu_);
  std::shared_ptr<Device> default_output_ GUARDED_BY(mu_);
  // Streams by device name; a stream removes itself when destroyed.
  std::vector<std::pair<std::string, NullStream*>> streams_ GUARDED_BY(mu_);
};

}  // namespace hv::platform
