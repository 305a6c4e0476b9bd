// The device test: a short two-beep tone on the chosen output, and a level
// meter that follows the chosen microphone. Both open their own streams,
// apart from the voice audio engine.
//
// Threads: devtest_tone_start blocks its caller [worker] for the tone (about
// 1.25 s); devtest_mic_start waits at most 5 s for thread "hv-devtest",
// which owns the input stream; the stream callbacks run on the back end's
// threads [audio]. `level` is a lock-free atomic cell.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include "base/clock.h"
#include "base/result.h"
#include "platform/audio/audio_device.h"
#include "platform/audio/sleep.h"

namespace hv::audio {

// True while a test tone plays anywhere in the program.
extern std::atomic<bool> tone_busy;

// Samples first_index.. of the tone at `rate`: two 660 Hz beeps of 350 ms
// (20 ms ramps, amplitude 0.125) 250 ms apart, then silence.
void test_tone_samples(uint64_t first_index, uint32_t rate, std::span<float> out) noexcept;
// Length of the tone buffer: rate x 1.1 in single precision, truncated.
size_t test_tone_length(uint32_t rate) noexcept;

struct DevTestOptions {
  const Clock* clock = nullptr;  // default SystemClock; the start wait and the 120 s limit follow it
  platform::SleepFn sleep;       // default thread_sleep
  std::chrono::milliseconds start_timeout{5000};
};

// Plays the tone once on the named output (else the default) and returns the
// device's name, or "already playing", "No speakers or headphones found",
// "unsupported sample format <f>" or the device layer's text.
Result<std::string, std::string> devtest_tone_start(platform::AudioHost& host, const std::string& name,
                                                    DevTestOptions options = {});

// A running microphone test; releasing it stops the test and waits for its thread.
class DevTest {
 public:
  ~DevTest();
  DevTest(const DevTest&) = delete;
  DevTest& operator=(const DevTest&) = delete;

  const std::string& device_name() const { return device_name_; }
  float level() const { return level_->load(std::memory_order_relaxed); }

 private:
  friend struct DevTestStarter;
  DevTest() = default;
  std::string device_name_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<std::atomic<float>> level_;
  std::thread thread_;
};

// Starts metering the named microphone (else the default); fails with "No
// microphone found", "the microphone did not start", "unsupported sample
// format <f>" or the device layer's text.
Result<std::unique_ptr<DevTest>, std::string> devtest_mic_start(std::shared_ptr<platform::AudioHost> host,
                                                                const std::string& name,
                                                                DevTestOptions options = {});

}  // namespace hv::audio
