/*
 * Drives audio callbacks without hardware. open_stream copies a device's spec into a new stream;
 * run_one prepares one buffer, hands it to the data callback and records output. pump calls
 * run_one on the caller's thread, thread_main on the stream's own, and both check running_ and
 * failed_ between callbacks. The host keeps raw stream pointers under its mutex and a stream calls
 * back into the host when destroyed, so the host must outlive its streams.
 */
#include "platform/audio/null_audio_host.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <thread>

#include "platform/audio/src/null_pacer.h"
#include "platform/realtime/thread_priority.h"

namespace hv::platform {

// Nothing changes spec_ after construction, so it is read without a lock. A stream works on its
// own copy, which outlasts the device's removal from the host.
class NullAudioHost::Device final : public AudioDevice {
 public:
  explicit Device(NullDeviceSpec spec) : spec_(std::move(spec)) {}
  std::optional<std::string> name() const override {
    // Hides the name from callers only: the host matches on spec().name, so stream_of and
    // lose_device still find the device.
    if (!spec_.name_readable) return std::nullopt;
    return spec_.name;
  }
  bool supports(AudioDirection direction) const override { return direction == spec_.direction; }
  Result<StreamConfig, AudioError> default_config(AudioDirection direction) const override {
    if (direction != spec_.direction) return AudioError{AudioErrorKind::kStreamTypeNotSupported, ""};
    if (spec_.config_error) return *spec_.config_error;
    return spec_.config;
  }
  const NullDeviceSpec& spec() const { return spec_; }

 private:
  NullDeviceSpec spec_;
};

NullStream::NullStream(NullAudioHost& host, NullDeviceSpec spec, AudioDirection direction, StreamConfig config,
                       DataCallback data, ErrorCallback error)
    : host_(host),
      spec_(std::move(spec)),
      direction_(direction),
      config_(config),
      data_(std::move(data)),
      error_(std::move(error)) {
  // Room for one buffer of interleaved samples: 480 frames of stereo give 960. run_one derives its
  // frame count from this size, and the floors of 1 keep it above zero when buffer_frames is 0.
  const size_t n = size_t{std::max<uint32_t>(spec_.buffer_frames, 1)} * std::max<uint16_t>(config_.channels, 1);
  f32_.resize(n);
  i16_.resize(n);
}

NullStream::~NullStream() {
  // Stopping comes first so that the thread is joined while the members it uses still exist;
  // on_close runs once the host can no longer hand out this stream.
  stop();
  host_.forget(this);
  if (spec_.on_close) spec_.on_close();
}

Status<AudioError> NullStream::start() {
  if (spec_.on_start) spec_.on_start();
  if (spec_.start_fails) return AudioError{AudioErrorKind::kStartRefused, ""};
  // A start on a running stream succeeds without making a second thread.
  if (running_.exchange(true)) return {};
  if (host_.pacing_ == NullAudioHost::Pacing::kRealTime && !spec_.never_delivers) {
    thread_ = std::thread([this] { thread_main(); });
  }
  return {};
}

void NullStream::stop() {
  running_ = false;
  // A thread cannot join itself, so a stop made inside a callback only clears the flag; the loop
  // ends after that callback and a later stop from another thread joins it.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

// Runs the error callback on the calling thread and does not join. failed_ is never reset, so pump
// stays silent even after another start.
void NullStream::fail(const AudioError& error) {
  failed_ = true;
  running_ = false;
  if (error_) error_(error);
}

void NullStream::pump(size_t num_buffers) {
  for (size_t i = 0; i < num_buffers && running_ && !failed_ && !spec_.never_delivers; ++i) run_one();
}

std::vector<float> NullStream::recorded(size_t max_frames) const {
  MutexLock lock(mu_);
  const size_t channels = std::max<uint16_t>(config_.channels, 1);
  // The record may hold almost twice the limit between trims, so the limit is applied here too:
  // with record_frames 1000 and 1440 frames stored, the last 1000 are returned.
  size_t frames = std::min(recorded_.size() / channels, max_frames);
  if (spec_.record_frames != 0) frames = std::min(frames, spec_.record_frames);
  return std::vector<float>(recorded_.end() - static_cast<ptrdiff_t>(frames * channels), recorded_.end());
}

// mu_ is taken only for the record, after data_ has returned, so the callback may itself call
// recorded().
void NullStream::run_one() {
  const uint16_t channels = std::max<uint16_t>(config_.channels, 1);
  const size_t frames = f32_.size() / channels;
  const bool is_i16 = config_.format == SampleFormat::kI16;
  if (direction_ == AudioDirection::kInput) {
    for (size_t f = 0; f < frames; ++f) {
      for (uint16_t c = 0; c < channels; ++c) {
        float x = 0.0f;
        const uint64_t frame = frame_pos_ + f;
        if (!spec_.input.empty()) {
          // Counts samples, not frames: frame 3, channel 1 of a stereo stream is sample 7. Without
          // looping, an index past the end leaves x at 0, so a finished recording turns into
          // silence.
          uint64_t idx = frame * channels + c;
          if (spec_.loop_input) idx %= spec_.input.size();
          if (idx < spec_.input.size()) x = spec_.input[idx];
        } else if (spec_.generator) {
          x = spec_.generator(frame, c);
        }
        f32_[f * channels + c] = x;
        // Clamped before the cast because converting an out-of-range float to an integer is
        // undefined: 1.5 scales to 49150.5 and becomes 32767.
        i16_[f * channels + c] = static_cast<int16_t>(std::clamp(x * 32767.0f, -32768.0f, 32767.0f));
      }
    }
  } else {
    // A callback that writes only part of the buffer leaves silence in the rest, not the previous
    // callback's sound.
    std::fill(f32_.begin(), f32_.end(), 0.0f);
    std::fill(i16_.begin(), i16_.end(), int16_t{0});
  }
  frame_pos_ += frames;
  SampleBuffer buffer{config_.format, is_i16 ? static_cast<void*>(i16_.data()) : static_cast<void*>(f32_.data()),
                      f32_.size()};
  // Loaded once so that both counts come from the same function. They bracket data_ alone, which
  // leaves out allocations by the generator and by the record.
  auto* counter = host_.alloc_counter_.load();
  const size_t before = counter ? counter() : 0;
  data_(buffer);
  if (counter) host_.callback_allocations_ += counter() - before;
  ++callbacks_;
  if (direction_ == AudioDirection::kOutput) {
    MutexLock lock(mu_);
    if (is_i16) {
      for (int16_t s : i16_) recorded_.push_back(static_cast<float>(s) / 32768.0f);
    } else {
      recorded_.insert(recorded_.end(), f32_.begin(), f32_.end());
    }
    // Trimmed once it holds twice the limit: one move of the kept tail per
    // `record_frames` frames, not one per callback.
    const size_t keep = spec_.record_frames * channels;
    // With record_frames 1000 in stereo, keep is 2000 samples. Buffers of 960 samples reach 4800
    // on the fifth callback, the first size past 4000, and the record is cut to its last 2000.
    if (keep != 0 && recorded_.size() >= 2 * keep) {
      recorded_.erase(recorded_.begin(), recorded_.end() - static_cast<ptrdiff_t>(keep));
    }
  }
}

namespace {

// Sleeps until `at` on the monotonic clock that steady_clock reads. An
// absolute deadline keeps the grid when the thread is preempted between
// reading the clock and going to sleep, which a relative sleep would add on.
void sleep_until_deadline(std::chrono::steady_clock::time_point at) {
  // tv_nsec must stay below one billion, so whole seconds are split off: 12.5 s becomes 12 and
  // 500000000.
  const auto since = at.time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(secs.count());
  ts.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count());
  // A signal can end the sleep early; the deadline is absolute, so the same ts serves for the
  // retry.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

}  // namespace

void NullStream::thread_main() {
  using namespace std::chrono;
  (void)raise_current_thread(PriorityRole::kAudio);
  const uint16_t channels = std::max<uint16_t>(config_.channels, 1);
  const double frames = static_cast<double>(f32_.size() / channels);
  const double rate = std::max<uint32_t>(config_.sample_rate, 1);
  // 480 frames at 48000 Hz last 10 ms; a speed of 2 makes the period 5 ms.
  const auto period = duration_cast<steady_clock::duration>(duration<double>(frames / rate / host_.speed_));
  NullPacer pacer = null_pacer_start(steady_clock::now(), period);
  while (running_ && !failed_) {
    const NullWake wake = null_pacer_wake(pacer, steady_clock::now());
    for (uint32_t i = 0; i < wake.num_callbacks && running_ && !failed_; ++i) run_one();
    // The exchange applies a delay once. It moves the deadline itself, so the pacer does not see a
    // late wake-up and later callbacks stay shifted by the same amount.
    pacer.next += microseconds(extra_delay_us_.exchange(0));
    sleep_until_deadline(pacer.next);
  }
}

// The speed divides the period in thread_main, so zero or a negative value is replaced by 1.
NullAudioHost::NullAudioHost(Pacing pacing, double speed) : pacing_(pacing), speed_(speed > 0 ? speed : 1.0) {}

NullAudioHost::~NullAudioHost() = default;

void NullAudioHost::add_device(NullDeviceSpec spec) {
  auto device = std::make_shared<Device>(std::move(spec));
  MutexLock lock(mu_);
  auto& def = device->spec().direction == AudioDirection::kInput ? default_input_ : default_output_;
  if (!def) def = device;
  devices_.push_back(std::move(device));
}

void NullAudioHost::set_default(AudioDirection direction, const std::string& name) {
  MutexLock lock(mu_);
  auto& def = direction == AudioDirection::kInput ? default_input_ : default_output_;
  // Cleared first, so a name that matches nothing leaves no default. Among devices of the same
  // name and direction the last added wins.
  def = nullptr;
  for (auto& d : devices_) {
    if (d->spec().direction == direction && d->spec().name == name) def = d;
  }
}

void NullAudioHost::lose_device(const std::string& name) {
  std::vector<NullStream*> lost;
  {
    MutexLock lock(mu_);
    std::erase_if(devices_, [&](const auto& d) { return d->spec().name == name; });
    if (default_input_ && default_input_->spec().name == name) default_input_ = nullptr;
    if (default_output_ && default_output_->spec().name == name) default_output_ = nullptr;
    for (auto& [n, s] : streams_) {
      if (n == name) lost.push_back(s);
    }
  }
  // Called after mu_ is released, because an error callback may use host methods that lock it. The
  // streams must live until this loop ends, as `lost` holds plain pointers.
  for (auto* s : lost) s->fail(AudioError{AudioErrorKind::kDeviceNotAvailable, ""});
}

NullStream* NullAudioHost::stream_of(const std::string& name) {
  MutexLock lock(mu_);
  for (auto it = streams_.rbegin(); it != streams_.rend(); ++it) {
    if (it->first == name) return it->second;
  }
  return nullptr;
}

void NullAudioHost::forget(NullStream* stream) {
  MutexLock lock(mu_);
  std::erase_if(streams_, [&](const auto& e) { return e.second == stream; });
}

Result<std::vector<std::shared_ptr<AudioDevice>>, AudioError> NullAudioHost::devices(AudioDirection direction) {
  if (enumeration_fails_) return AudioError{AudioErrorKind::kBackendSpecific, "enumeration failed"};
  MutexLock lock(mu_);
  std::vector<std::shared_ptr<AudioDevice>> out;
  for (auto& d : devices_) {
    if (d->spec().direction == direction) out.push_back(d);
  }
  return out;
}

std::shared_ptr<AudioDevice> NullAudioHost::default_device(AudioDirection direction) {
  MutexLock lock(mu_);
  return direction == AudioDirection::kInput ? default_input_ : default_output_;
}

Result<std::unique_ptr<AudioStream>, AudioError> NullAudioHost::open_stream(AudioDevice& device,
                                                                            AudioDirection direction,
                                                                            const StreamConfig& config,
                                                                            DataCallback data, ErrorCallback error) {
  auto* d = dynamic_cast<Device*>(&device);
  if (!d) return AudioError{AudioErrorKind::kInvalidArgument, ""};
  if (!d->supports(direction)) return AudioError{AudioErrorKind::kStreamTypeNotSupported, ""};
  if (d->spec().open_error) return *d->spec().open_error;
  if (config.channels == 0 || config.sample_rate == 0 ||
      (config.format != SampleFormat::kF32 && config.format != SampleFormat::kI16)) {
    return AudioError{AudioErrorKind::kStreamConfigNotSupported, ""};
  }
  // The constructor is private and open to the host as a friend; std::make_unique could not call
  // it.
  std::unique_ptr<NullStream> stream(
      new NullStream(*this, d->spec(), direction, config, std::move(data), std::move(error)));
  MutexLock lock(mu_);
  streams_.emplace_back(d->spec().name, stream.get());
  return std::unique_ptr<AudioStream>(std::move(stream));
}

}  // namespace hv::platform
