/*
 * Runs two audio device checks: a two-beep tone on an output device and a live level reading from
 * a microphone. The tone check blocks its caller: it renders the samples, opens a stream that
 * plays them, sleeps past their end and returns the device name. The microphone check runs on its
 * own thread, which owns the stream, reports how the start went through a promise and then lets
 * the level decay. That thread shares a stop flag and a level with the DevTest handle, whose
 * destructor sets the flag and joins.
 */
#include "desktop/audio/device_test.h"

#include <cmath>
#include <future>
#include <vector>

#include "base/log.h"
#include "base/mutex.h"
#include "base/thread_group.h"
#include "base/thread_name.h"
#include "desktop/audio/audio_devices.h"
#include "desktop/audio/device_callbacks.h"

namespace hv::audio {
namespace {
using platform::AudioDirection;
using platform::SampleBuffer;
using platform::SampleFormat;
constexpr std::string_view kDeviceTestLog = "HalvernSession::devtest";
constexpr auto kStartPoll = std::chrono::milliseconds(5);

struct TonePlayback {
  std::vector<float> tone;
  Mutex mu;
  size_t position GUARDED_BY(mu) = 0;
  uint16_t channels = 1;

  // Past the end of the tone this gives 0 and keeps counting, so a stream that outlasts the
  // samples plays silence.
  float next() {
    MutexLock lock(mu);
    const float s = position < tone.size() ? tone[position] : 0.0f;
    ++position;
    return s;
  }
};

// Fills each frame with the next tone sample on every channel.
void test_tone_callback(TonePlayback& t, const SampleBuffer& b) noexcept {
  const size_t ch = std::max<uint16_t>(t.channels, 1);
  const size_t frames = b.num_samples / ch;
  for (size_t f = 0; f < frames; ++f) {
    const float s = t.next();
    for (size_t c = 0; c < ch; ++c) {
      if (b.format == SampleFormat::kI16) {
        b.i16()[f * ch + c] = float_to_i16(s);
      } else {
        b.f32()[f * ch + c] = s;
      }
    }
  }
}

// Both tests refuse other formats before opening a stream, which is why test_tone_callback can
// treat anything but kI16 as f32.
bool is_tested_format(SampleFormat f) { return f == SampleFormat::kF32 || f == SampleFormat::kI16; }

struct ToneBusyClear {
  ~ToneBusyClear() { tone_busy.store(false); }
};
}  // namespace

std::atomic<bool> tone_busy{false};

// 1.1 seconds of samples, 52800 at 48000 Hz: both beeps and the silence after the second, which
// ends at 0.95 s.
size_t test_tone_length(uint32_t rate) noexcept {
  return static_cast<size_t>(static_cast<float>(rate) * 1.1f);
}

void test_tone_samples(uint64_t first_index, uint32_t rate, std::span<float> out) noexcept {
  const float r = static_cast<float>(std::max<uint32_t>(rate, 1));
  for (size_t k = 0; k < out.size(); ++k) {
    const float t = static_cast<float>(first_index + k) / r;
    float sample = 0.0f;
    if ((t >= 0.0f && t < 0.35f) || (t >= 0.6f && t < 0.95f)) {
      const float s = std::sin(4146.9023f * t);
      // u is the time since the current beep began and e its envelope, a 20 ms ramp up and down
      // that avoids clicks. At t = 0.61, u is 0.01 and e is 0.5, so the peak there is 0.0625.
      const float u = t < 0.5f ? t : t - 0.6f;
      const float e = std::clamp(std::min(u / 0.02f, (0.35f - u) / 0.02f), 0.0f, 1.0f);
      sample = s * e * 0.125f;
    }
    out[k] = sample;
  }
}

Result<std::string, std::string> devtest_tone_start(platform::AudioHost& host, const std::string& name,
                                                    DevTestOptions options) {
  if (tone_busy.exchange(true)) return Unexpected(std::string("already playing"));
  // Built only after the exchange succeeded: a refused second call must not clear the flag of the
  // tone still playing. From here on each return clears it.
  ToneBusyClear clear;
  auto device = audio_device_find(host, name, AudioDirection::kOutput);
  if (!device) return Unexpected(std::string("No speakers or headphones found"));
  std::string device_name = device->name().value_or("");
  auto cfg = device->default_config(AudioDirection::kOutput);
  if (!cfg) return Unexpected(cfg.error().text());

  auto playback = std::make_shared<TonePlayback>();
  playback->tone.resize(test_tone_length(cfg->sample_rate));
  test_tone_samples(0, cfg->sample_rate, playback->tone);
  playback->channels = cfg->channels;
  if (!is_tested_format(cfg->format)) {
    return Unexpected(std::string("unsupported sample format ") + platform::sample_format_name(cfg->format));
  }
  // The callback holds its own reference to the playback, so the samples live as long as the
  // stream may ask for them.
  auto stream = host.open_stream(
      *device, AudioDirection::kOutput, *cfg, [playback](const SampleBuffer& b) { test_tone_callback(*playback, b); },
      [](const platform::AudioError& e) { log_warn(kDeviceTestLog, "tone: {}", e.text()); });
  if (!stream) return Unexpected(stream.error().text());
  if (auto st = (*stream)->start(); !st) return Unexpected(st.error().text());
  auto sleep = options.sleep ? options.sleep : platform::system_sleep();
  // Longer than the 1.1 s of samples, so that buffered sound can play out before the stop.
  sleep(std::chrono::milliseconds(1250));
  (*stream)->stop();
  return device_name;
}

struct DevTestStarter {
  static std::unique_ptr<DevTest> make() { return std::unique_ptr<DevTest>(new DevTest()); }
  static void fill(DevTest& t, std::string name, std::shared_ptr<std::atomic<bool>> stop,
                   std::shared_ptr<std::atomic<float>> level) {
    t.device_name_ = std::move(name);
    t.stop_ = std::move(stop);
    t.level_ = std::move(level);
  }
  static std::thread& thread(DevTest& t) { return t.thread_; }
};

namespace {
// The start result: the device name, or an error text.
using StartResult = Result<std::string, std::string>;

// Runs the whole life of the microphone stream. The arguments are held by value or shared
// ownership, since after a timed-out start this thread outlives devtest_mic_start; `clock` is a
// plain pointer and must outlive the thread.
void devtest_mic_thread(std::shared_ptr<platform::AudioHost> host, std::string name,
                        std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<std::atomic<float>> level,
                        std::promise<StartResult> result, const Clock* clock, platform::SleepFn sleep) {
  set_current_thread_name("hv-devtest");
  auto fail = [&](std::string text) {
    // A second set_value would throw; caught here, it can't leave the thread function, which would
    // end the process.
    try {
      result.set_value(Unexpected(std::move(text)));
    } catch (const std::future_error&) {
    }
  };
  auto send = [&](StartResult r) {
    try {
      result.set_value(std::move(r));
    } catch (const std::future_error&) {
    }
  };
  auto device = audio_device_find(*host, name, AudioDirection::kInput);
  if (!device) return fail("No microphone found");
  std::string device_name = device->name().value_or("");
  auto cfg = device->default_config(AudioDirection::kInput);
  if (!cfg) return fail(cfg.error().text());
  if (!is_tested_format(cfg->format)) {
    return fail(std::string("unsupported sample format ") + platform::sample_format_name(cfg->format));
  }
  auto stream = host->open_stream(
      *device, AudioDirection::kInput, *cfg, [level](const SampleBuffer& b) { peak_meter_callback(*level, b); },
      [](const platform::AudioError& e) { log_warn(kDeviceTestLog, "mic test: {}", e.text()); });
  if (!stream) return fail(stream.error().text());
  if (!(*stream)->start()) return fail("the device associated with the stream is no longer available");
  send(device_name);

  const auto start = clock->now();
  while (!stop->load(std::memory_order_acquire)) {
    if (clock->now() - start >= std::chrono::seconds(120)) break;
    sleep(std::chrono::milliseconds(50));
    // The meter falls by a tenth per 50 ms step: a peak of 1.0 reads about 0.12 after a second
    // without sound.
    level->store(level->load(std::memory_order_relaxed) * 0.9f, std::memory_order_relaxed);
  }
  (*stream)->stop();
  stream->reset();
  level->store(0.0f, std::memory_order_relaxed);
}
}  // namespace

Result<std::unique_ptr<DevTest>, std::string> devtest_mic_start(std::shared_ptr<platform::AudioHost> host,
                                                                const std::string& name, DevTestOptions options) {
  const Clock* clock = options.clock ? options.clock : &SystemClock::instance();
  // Fixed before the thread starts, so that its first report can never come
  // before the deadline is set.
  const auto deadline = clock->now() + options.start_timeout;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto level = std::make_shared<std::atomic<float>>(0.0f);
  std::promise<StartResult> promise;
  auto future = promise.get_future();
  std::thread thread;
  try {
    thread = std::thread(devtest_mic_thread, host, name, stop, level, std::move(promise), clock,
                         options.sleep ? options.sleep : platform::system_sleep());
  } catch (const std::system_error& e) {
    return Unexpected(std::string(e.what()));
  }
  const auto did_not_start = [&] {
    // Joining here could block for as long as the device call does, so the thread is handed to the
    // exit group. The flag makes it leave its loop at once should the start still succeed.
    stop->store(true);
    // It ends once its set-up call returns.
    ThreadGroup::at_exit().adopt(std::move(thread));
    return Unexpected(std::string("the microphone did not start"));
  };
  // The wait follows `clock`, looked at every few milliseconds.
  while (future.wait_for(kStartPoll) != std::future_status::ready) {
    if (clock->now() >= deadline) return did_not_start();
  }
  StartResult r = future.get();
  if (!r) {
    // After reporting an error the thread just returns, so this join is short; destroying a
    // joinable std::thread would end the process.
    thread.join();
    return Unexpected(r.error());
  }
  auto test = DevTestStarter::make();
  DevTestStarter::fill(*test, *r, stop, level);
  DevTestStarter::thread(*test) = std::move(thread);
  return test;
}

// The flag must be set before the join, or the join would wait for the two-minute limit. The
// thread sees it after its current sleep. A handle without a thread passes through.
DevTest::~DevTest() {
  if (stop_) stop_->store(true, std::memory_order_release);
  if (thread_.joinable()) thread_.join();
}

}  // namespace hv::audio
