/*
 * Adapts PortAudio's C interface to AudioHost. Devices are PortAudio indices; open_stream wraps
 * one in a handle that gives its own address to PortAudio as user data, and the static callbacks
 * use it to reach the stored data and error functions. stopping_ tells a requested end from one
 * nobody asked for: it begins true, start clears it and stop sets it. PortAudio must be
 * initialised before devices or streams are used, which portaudio_host does before it makes a
 * host.
 */
#include "platform/audio/portaudio_host.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <pa_linux_alsa.h>
#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "base/log.h"

namespace hv::platform {
namespace {

// Expects a code already known to be an error. Only codes outside the listed groups keep
// PortAudio's own text.
AudioError pa_error(PaError e) {
  switch (e) {
    case paDeviceUnavailable:
      return {AudioErrorKind::kDeviceNotAvailable, ""};
    case paInvalidChannelCount:
    case paInvalidSampleRate:
    case paSampleFormatNotSupported:
    case paIncompatibleHostApiSpecificStreamInfo:
      return {AudioErrorKind::kStreamConfigNotSupported, ""};
    case paInvalidDevice:
    case paBadIODeviceCombination:
      return {AudioErrorKind::kInvalidArgument, ""};
    default:
      return {AudioErrorKind::kBackendSpecific, Pa_GetErrorText(e)};
  }
}

// Keeps the index and looks the details up on each call. Pa_GetDeviceInfo returns null for an
// index out of range, so each lookup is checked before use.
class PaDevice final : public AudioDevice {
 public:
  explicit PaDevice(PaDeviceIndex index) : index_(index) {}
  PaDeviceIndex index() const { return index_; }

  std::optional<std::string> name() const override {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
    if (!info || !info->name) return std::nullopt;
    return std::string(info->name);
  }
  bool supports(AudioDirection direction) const override {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
    if (!info) return false;
    return (direction == AudioDirection::kInput ? info->maxInputChannels : info->maxOutputChannels) > 0;
  }
  Result<StreamConfig, AudioError> default_config(AudioDirection direction) const override {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
    if (!info) return AudioError{AudioErrorKind::kDeviceNotAvailable, ""};
    const int max_ch = direction == AudioDirection::kInput ? info->maxInputChannels : info->maxOutputChannels;
    if (max_ch <= 0) return AudioError{AudioErrorKind::kStreamTypeNotSupported, ""};
    StreamConfig c;
    c.sample_rate = static_cast<uint32_t>(info->defaultSampleRate > 0 ? info->defaultSampleRate : 48000);
    // Stereo at most: a device with 8 channels gives 2, a mono microphone gives 1.
    c.channels = static_cast<uint16_t>(std::min(max_ch, 2));
    c.format = SampleFormat::kF32;  // PortAudio converts to float for every host API
    return c;
  }

 private:
  PaDeviceIndex index_;
};

class PaStreamHandle final : public AudioStream {
 public:
  PaStreamHandle(AudioDirection direction, StreamConfig config, DataCallback data, ErrorCallback error)
      : direction_(direction), config_(config), data_(std::move(data)), error_(std::move(error)) {}
  ~PaStreamHandle() override {
    // Marks the end as requested before the close, so that on_finished does not report a lost
    // device.
    stop();
    if (stream_) Pa_CloseStream(stream_);
  }

  // Must succeed before start is called. PortAudio keeps `this`, so the handle must stay at the
  // same address afterwards; open_stream holds it in a unique_ptr for its whole life.
  Status<AudioError> open(PaDeviceIndex device) {
    PaStreamParameters p{};
    p.device = device;
    p.channelCount = config_.channels;
    p.sampleFormat = config_.format == SampleFormat::kI16 ? paInt16 : paFloat32;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    // Latency is in seconds, so the fallback without device details is 20 ms.
    p.suggestedLatency = info ? (direction_ == AudioDirection::kInput ? info->defaultLowInputLatency
                                                                       : info->defaultLowOutputLatency)
                              : 0.02;
    const bool in = direction_ == AudioDirection::kInput;
    // A null parameter block for the other direction makes the stream one-way. With the buffer
    // size unspecified, the frame count may differ between callbacks, so on_data uses the one it
    // is given.
    PaError e = Pa_OpenStream(&stream_, in ? &p : nullptr, in ? nullptr : &p, config_.sample_rate,
                              paFramesPerBufferUnspecified, paNoFlag, &PaStreamHandle::on_data, this);
    if (e != paNoError) {
      // Keeps the destructor from closing a stream that did not open.
      stream_ = nullptr;
      return pa_error(e);
    }
    Pa_SetStreamFinishedCallback(stream_, &PaStreamHandle::on_finished);
    // PortAudio's ALSA thread asks for real-time scheduling itself when told
    // to (where this user may); JACK's callbacks already run at JACK's.
    const PaHostApiInfo* api = info ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
    if (api && api->type == paALSA) PaAlsa_EnableRealtimeScheduling(stream_, 1);
    return {};
  }

  Status<AudioError> start() override {
    // Cleared before the stream starts, so that a device lost straight after is already reported.
    stopping_ = false;
    if (Pa_StartStream(stream_) != paNoError) return AudioError{AudioErrorKind::kStartRefused, ""};
    return {};
  }
  void stop() override {
    // The flag goes up before Pa_StopStream, because on_finished runs as the stream ends and would
    // otherwise report an error. The exchange makes a repeated stop, or one before any start,
    // return at once.
    if (!stream_ || stopping_.exchange(true)) return;
    if (Pa_IsStreamActive(stream_) == 1) Pa_StopStream(stream_);
  }

 private:
  static int on_data(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                     PaStreamCallbackFlags, void* user) {
    auto* self = static_cast<PaStreamHandle*>(user);
    SampleBuffer b;
    b.format = self->config_.format;
    // SampleBuffer has one writable pointer for both directions, hence the cast; input data must
    // still be treated as read-only.
    b.data = self->direction_ == AudioDirection::kInput ? const_cast<void*>(input) : output;
    // Samples are counted over all channels: 256 stereo frames are 512.
    b.num_samples = frames * self->config_.channels;
    if (b.data) self->data_(b);
    return paContinue;
  }
  static void on_finished(void* user) {
    auto* self = static_cast<PaStreamHandle*>(user);
    // A stream that ends on its own lost its device.
    if (!self->stopping_ && self->error_) self->error_(AudioError{AudioErrorKind::kDeviceNotAvailable, ""});
  }

  AudioDirection direction_;
  StreamConfig config_;
  DataCallback data_;
  ErrorCallback error_;
  PaStream* stream_ = nullptr;
  std::atomic<bool> stopping_{true};
};

class PaHost final : public AudioHost {
 public:
  // Balances the Pa_Initialize that portaudio_host made for this host.
  ~PaHost() override { Pa_Terminate(); }

  Result<std::vector<std::shared_ptr<AudioDevice>>, AudioError> devices(AudioDirection direction) override {
    const PaDeviceIndex n = Pa_GetDeviceCount();
    // A negative count is a PortAudio error code.
    if (n < 0) return pa_error(n);
    std::vector<std::shared_ptr<AudioDevice>> out;
    for (PaDeviceIndex i = 0; i < n; ++i) {
      auto d = std::make_shared<PaDevice>(i);
      // A device with both inputs and outputs appears in the list for either direction.
      if (d->supports(direction)) out.push_back(std::move(d));
    }
    return out;
  }
  std::shared_ptr<AudioDevice> default_device(AudioDirection direction) override {
    const PaDeviceIndex i =
        direction == AudioDirection::kInput ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
    if (i == paNoDevice) return nullptr;
    return std::make_shared<PaDevice>(i);
  }
  Result<std::unique_ptr<AudioStream>, AudioError> open_stream(AudioDevice& device, AudioDirection direction,
                                                               const StreamConfig& config, DataCallback data,
                                                               ErrorCallback error) override {
    auto* d = dynamic_cast<PaDevice*>(&device);
    // The index is meaningful only for this back end's devices, so one from another AudioHost is
    // refused.
    if (!d) return AudioError{AudioErrorKind::kInvalidArgument, ""};
    if (config.format != SampleFormat::kF32 && config.format != SampleFormat::kI16) {
      return AudioError{AudioErrorKind::kStreamConfigNotSupported, ""};
    }
    auto s = std::make_unique<PaStreamHandle>(direction, config, std::move(data), std::move(error));
    // On failure the handle is destroyed on return, with no stream to close.
    if (auto st = s->open(d->index()); !st) return st.error();
    return std::unique_ptr<AudioStream>(std::move(s));
  }
};

}  // namespace

namespace {

constexpr std::string_view kLibraryLog = "hv::audio_libraries";

// ALSA and JACK print what the device scan finds missing (cards, servers) on
// standard error; it belongs in the log, at debug level.
void alsa_message(const char* file, int line, const char* function, int err, const char* fmt, ...) {
  char text[512];
  va_list args;
  va_start(args, fmt);
  // Longer messages are cut to 511 characters and a terminator.
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  log_debug(kLibraryLog, "ALSA {}:{} ({}): {}{}{}", file ? file : "?", line, function ? function : "?", text,
            err ? ": " : "", err ? snd_strerror(err) : "");
}

void jack_message(const char* text) { log_debug(kLibraryLog, "JACK: {}", text ? text : ""); }

}  // namespace

std::unique_ptr<AudioHost> portaudio_host() {
  // The handlers apply to the whole process and are set before Pa_Initialize, whose device scan
  // produces the messages.
  snd_lib_error_set_handler(alsa_message);
  jack_set_error_function(jack_message);
  jack_set_info_function(jack_message);
  // One initialisation is kept for the life of the process: the last
  // Pa_Terminate unloads ALSA's plug-in modules, whose load-time allocations
  // are then lost, once for each host a process makes and drops.
  [[maybe_unused]] static const bool kept = Pa_Initialize() == paNoError;
  // PortAudio counts initialisations. This one belongs to the new host and is undone by its
  // destructor, while the one above is never undone, so the count does not reach zero when a host
  // goes. On failure no host exists, and nothing calls Pa_Terminate.
  if (Pa_Initialize() != paNoError) return nullptr;
  return std::make_unique<PaHost>();
}

}  // namespace hv::platform
