// Capture of the sound one application (with its child processes) or the
// whole computer (without this program) plays, as interleaved float32 stereo
// at 48 kHz. A back end sets up the streams for a process; the capture runs
// them on its own "hv-sound-capture" thread and hands each packet to a
// consumer there.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"

namespace hv::platform {

inline constexpr uint32_t kSoundCaptureRate = 48000;
inline constexpr uint32_t kSoundCaptureChannels = 2;

// One application whose sound can be captured: its id (the path of its
// executable), its display name and its process id.
struct SoundApp {
  std::string id;
  std::string name;
  uint32_t pid = 0;
  bool operator==(const SoundApp&) const = default;
};

// The processes a capture hears: `pid` and its descendants when
// `include_tree`, otherwise everything except `pid` and its descendants.
struct SoundProcess {
  uint32_t pid = 0;
  bool include_tree = true;
  bool operator==(const SoundProcess&) const = default;
};

// Called on the capture thread with one packet of interleaved stereo samples.
using SoundConsumer = std::function<void(std::span<const float>)>;

// The running streams of one capture. [capture thread]
class SoundStream {
 public:
  virtual ~SoundStream() = default;
  // Waits at most `wait` for the next packet and writes it into `out`
  // (resized; silence and holes as zeros). True with a packet, false when the
  // wait ran out, or the error text of a stream that broke.
  virtual Result<bool, std::string> next_packet(std::vector<float>& out, std::chrono::milliseconds wait) = 0;
};

// A sound server or a scripted stand-in. [any]
class SoundCaptureBackend {
 public:
  virtual ~SoundCaptureBackend() = default;
  // The applications that play or may play sound, outside this program's
  // process tree, unsorted. Never fails; may be empty.
  virtual std::vector<SoundApp> list_apps() = 0;
  // Sets up the streams for `process`; runs on the capture thread and may
  // block. [capture thread]
  virtual Result<std::unique_ptr<SoundStream>, std::string> open(const SoundProcess& process) = 0;
};

struct SoundCaptureOptions {
  std::chrono::milliseconds start_timeout{8000};
  std::chrono::milliseconds packet_wait{100};
};

inline constexpr const char* kSoundCaptureNoStart = "sound capture did not start";

// The handle of one running capture; stopping or releasing it ends the
// thread. Movable, not copyable. [owner]
class SoundCapture {
 public:
  SoundCapture() = default;
  SoundCapture(std::shared_ptr<std::atomic<bool>> stop, std::thread thread);
  SoundCapture(SoundCapture&&) noexcept = default;
  SoundCapture& operator=(SoundCapture&& other) noexcept;
  ~SoundCapture();

  // Sets the stop flag and waits for the thread; a second call does nothing.
  void stop();

 private:
  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread thread_;
};

// Starts "hv-sound-capture" for `process` and waits at most
// `options.start_timeout` for its streams to run. The consumer is released
// on every failure.
Result<SoundCapture, std::string> sound_capture_start(std::shared_ptr<SoundCaptureBackend> backend,
                                                      const SoundProcess& process, SoundConsumer consumer,
                                                      const SoundCaptureOptions& options = {});

// Stops `capture` (see SoundCapture::stop).
inline void sound_capture_stop(SoundCapture& capture) { capture.stop(); }

}  // namespace hv::platform
