// The audio device layer: enumerate capture and render devices by name, read
// their default formats and open shared-mode streams that call back once per
// device buffer. Two back ends implement it: PortAudio for the machine's real
// devices (portaudio_host.h) and a headless one for tests (null_audio_host.h).
//
// Threads: the host and devices are used from any one thread at a time; data
// and error callbacks run on the back end's own stream thread [audio] and must
// not block. A stream owns its callbacks and stops calling them once stopped
// or destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace hv::platform {

enum class AudioDirection { kInput, kOutput };

enum class SampleFormat { kF32, kI16, kI32, kU8 };

// "f32", "i16", "i32", "u8".
const char* sample_format_name(SampleFormat format);

struct StreamConfig {
  uint32_t sample_rate = 48000;
  uint16_t channels = 2;
  SampleFormat format = SampleFormat::kF32;
  bool operator==(const StreamConfig&) const = default;
};

enum class AudioErrorKind {
  kDeviceNotAvailable,        // unplugged or otherwise gone: the "device lost" error
  kStreamTypeNotSupported,    // no stream of that direction
  kStreamConfigNotSupported,  // format refused
  kInvalidArgument,
  kStreamIdOverflow,
  kBackendSpecific,           // `description` holds the system's words
  kStartRefused,              // a built stream would not start
};

struct AudioError {
  AudioErrorKind kind = AudioErrorKind::kBackendSpecific;
  std::string description;
  // The text shown to the member, e.g. "The requested device is no longer
  // available. For example, it has been unplugged."
  std::string text() const;
  bool operator==(const AudioError&) const = default;
};

// One device buffer of interleaved samples in the stream's format.
struct SampleBuffer {
  SampleFormat format = SampleFormat::kF32;
  void* data = nullptr;
  size_t num_samples = 0;  // frames * channels

  std::span<float> f32() const { return {static_cast<float*>(data), num_samples}; }
  std::span<int16_t> i16() const { return {static_cast<int16_t*>(data), num_samples}; }
};

// Input: the buffer holds captured samples. Output: fill every sample. [audio]
using DataCallback = std::function<void(const SampleBuffer&)>;
// A failure of a running stream. [audio]
using ErrorCallback = std::function<void(const AudioError&)>;

class AudioStream {
 public:
  virtual ~AudioStream() = default;
  virtual Status<AudioError> start() = 0;
  // Stops calling back; safe to call twice. Destruction stops too.
  virtual void stop() = 0;
};

class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  // Nothing when the back end cannot read the name.
  virtual std::optional<std::string> name() const = 0;
  virtual bool supports(AudioDirection direction) const = 0;
  virtual Result<StreamConfig, AudioError> default_config(AudioDirection direction) const = 0;
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;
  // The devices of one direction in the back end's order.
  virtual Result<std::vector<std::shared_ptr<AudioDevice>>, AudioError> devices(AudioDirection direction) = 0;
  // The system default of a direction; nullptr when there is none.
  virtual std::shared_ptr<AudioDevice> default_device(AudioDirection direction) = 0;
  // Builds a stream (not yet started). The callbacks live as long as the stream.
  virtual Result<std::unique_ptr<AudioStream>, AudioError> open_stream(
      AudioDevice& device, AudioDirection direction, const StreamConfig& config, DataCallback data,
      ErrorCallback error) = 0;
};

}  // namespace hv::platform
