/*
 * Runs the voice session's audio on a thread of its own, which opens the devices, owns the streams
 * and drives the 20 ms rounds. voice_audio_start launches that thread, waits a limited time for
 * its device report and fills the returned VoiceAudio from it. Microphone samples pass through a
 * queue to VoiceCycle, which runs the session and fills the queues handed to the render context.
 * The handle and the thread share the heartbeat and the stop flag; destroying the handle sets the
 * flag and joins the thread.
 */
#include "desktop/audio/voice_audio.h"

#include <future>

#include "base/log.h"
#include "base/thread_name.h"
#include "desktop/audio/audio_devices.h"
#include "desktop/audio/device_callbacks.h"
#include "platform/realtime/thread_priority.h"

namespace hv::audio {
namespace {
using platform::AudioDirection;
using platform::AudioStream;
using platform::SampleBuffer;
using platform::SampleFormat;
constexpr std::string_view kVoiceAudioLog = "HalvernSession::audio";

// Passed once from the audio thread to voice_audio_start. `error` is set for microphone failures
// only; without an output configuration `out_channels` stays 0.
struct DeviceReport {
  std::string mic;
  std::string output;
  uint16_t out_channels = 0;
  bool mic_missing = false;
  bool out_missing = false;
  uint32_t out_rate = 0;
  std::optional<std::string> error;
};

bool is_supported(SampleFormat f) { return f == SampleFormat::kF32 || f == SampleFormat::kI16; }

// Moved into the thread, so its shared pointers keep the host, session, heartbeat and stop flag
// alive for as long as the thread runs. `clock` is a plain pointer and must outlive the thread.
struct ThreadArgs {
  std::shared_ptr<platform::AudioHost> host;
  std::shared_ptr<VoiceSession> session;
  std::string mic_name, output_name;
  std::shared_ptr<AudioHeartbeat> heartbeat;
  std::shared_ptr<std::atomic<bool>> stop;
  std::promise<DeviceReport> report;
  const Clock* clock;
  platform::SleepFn sleep;
  std::shared_ptr<const std::atomic<uint32_t>> talk_duck_db;
};

void voice_audio_thread(ThreadArgs a) {
  set_current_thread_name("hv-voice");
  // The voice step runs here, every 20 ms whatever else the machine runs.
  platform::raise_current_thread(platform::PriorityRole::kAudio);
  platform::AudioHost& host = *a.host;
  DeviceReport report;
  std::vector<std::unique_ptr<AudioStream>> streams;

  auto mic = device_open_by_name(host, a.mic_name, AudioDirection::kInput);
  auto out = device_open_by_name(host, a.output_name, AudioDirection::kOutput);
  report.mic_missing = mic.missing;
  report.out_missing = out.missing;
  report.mic = mic.device ? mic.device->name().value_or("") : "";
  report.output = out.device ? out.device->name().value_or("") : "";
  log_info(kVoiceAudioLog, "audio: microphone '{}', output '{}'", report.mic, report.output);

  // Rates first, so that the queues can be sized before any stream runs.
  std::optional<platform::StreamConfig> in_cfg, out_cfg;
  if (mic.device) {
    if (!mic.device->supports(AudioDirection::kInput)) {
      report.error = "microphone: " +
                     platform::AudioError{platform::AudioErrorKind::kStreamTypeNotSupported, ""}.text();
    } else if (auto c = mic.device->default_config(AudioDirection::kInput); !c) {
      report.error = "microphone: " + c.error().text();
    } else {
      in_cfg = *c;
    }
  }
  if (out.device && out.device->supports(AudioDirection::kOutput)) {
    if (auto c = out.device->default_config(AudioDirection::kOutput)) out_cfg = *c;
  }
  // 48000 stands in for a device without a configuration, so that the rings get a usable size
  // either way.
  const uint32_t in_rate = in_cfg ? in_cfg->sample_rate : 48000;
  const uint32_t out_rate = out_cfg ? out_cfg->sample_rate : 48000;
  VoiceRings rings(in_rate, out_rate);

  std::unique_ptr<CaptureSink> sink;
  if (in_cfg) {
    if (!is_supported(in_cfg->format)) {
      log_warn(kVoiceAudioLog, "mic sample format {} not supported", platform::sample_format_name(in_cfg->format));
      report.error = "microphone: " +
                     platform::AudioError{platform::AudioErrorKind::kStreamConfigNotSupported, ""}.text();
    } else {
      // Half a second of samples, 24000 at 48 kHz: the same bound for which VoiceRings sizes the
      // microphone queue before it adds its slack.
      sink = std::make_unique<CaptureSink>(CaptureSink{a.heartbeat, rings.mic_ring, in_rate / 2, in_cfg->channels});
      auto hb = a.heartbeat;
      auto s = host.open_stream(
          *mic.device, AudioDirection::kInput, *in_cfg,
          [sink = sink.get()](const SampleBuffer& b) { capture_data_callback(*sink, b); },
          [hb](const platform::AudioError& e) { stream_error_callback("mic", *hb, e); });
      if (!s) {
        // A stream that opens but does not start is not kept: it is destroyed with `s` at the end
        // of this block, and the thread goes on without a microphone.
        report.error = "microphone: " + s.error().text();
      } else if (auto st = (*s)->start(); !st) {
        report.error = "microphone: " + st.error().text();
      } else {
        streams.push_back(std::move(*s));
      }
    }
  }

  std::unique_ptr<RenderContext> render;
  std::vector<float> i16_scratch;
  if (out_cfg) {
    OUTPUT_RATE.store(out_rate, std::memory_order_relaxed);
    render = std::make_unique<RenderContext>(*a.clock, out_rate, out_cfg->channels);
    render->heartbeat = a.heartbeat;
    if (a.session->has_daw_link()) render->state.daw = a.session->daw_playout_attach(out_rate, kMaxRenderFrames, std::chrono::milliseconds(10));
    render->state.room = a.session->room_sound_reader(out_rate);
    render->talk_duck_db = a.talk_duck_db;
    // Without a shared setting the depth is 0 dB, which gives a target of 1.0, and at that target
    // TalkDucker::step holds full gain.
    render->state.duck_target = talk_duck_target(a.talk_duck_db ? a.talk_duck_db->load() : 0);
    render->plugin_plays_daw = rings.plugin_plays_daw;
    render->voice_ring = rings.voice_ring;
    render->dub_ring = rings.dub_ring;
    render->music_ref_ring = rings.music_ref_ring;
    render->taps = a.session->taps();
    // Reserved before the stream starts, so the vector can hold a block of kMaxRenderFrames
    // without allocating on the audio callback. A channel count of 0 is sized as one channel.
    i16_scratch.reserve(kMaxRenderFrames * std::max<uint16_t>(out_cfg->channels, 1));
    if (is_supported(out_cfg->format)) {
      auto hb = a.heartbeat;
      auto s = host.open_stream(
          *out.device, AudioDirection::kOutput, *out_cfg,
          [ctx = render.get(), scratch = &i16_scratch](const SampleBuffer& b) {
            playback_render_callback(*ctx, *scratch, b);
          },
          [hb](const platform::AudioError& e) { stream_error_callback("speaker", *hb, e); });
      if (s && (*s)->start()) streams.push_back(std::move(*s));
    }
  }
  report.out_channels = out_cfg ? out_cfg->channels : 0;
  report.out_rate = out_rate;
  try {
    a.report.set_value(report);  // nobody may wait any more: then it is dropped
  } catch (const std::future_error&) {
  }

  // Lets poll wait for late microphone samples before it runs a round on silence: round 0 waits
  // until 60 ms after the start, round 5 until 160 ms. With no stream running, rounds follow the
  // clock without that wait.
  const bool paced = in_rate != 0 && !streams.empty();
  // An input rate of 0 tells the cycle that there is no microphone, although `in_rate` itself
  // reads 48000 then.
  VoiceCycle cycle(*a.session, rings, in_cfg ? in_rate : 0, out_rate, paced, a.clock->now());
  // Rounds that ran loop straight back to poll, so a backlog of microphone blocks is worked off
  // without sleeping. The flag is looked at once per pass, so a stop takes effect after the
  // current sleep and round.
  while (!a.stop->load(std::memory_order_acquire)) {
    auto p = cycle.poll(a.clock->now());
    if (p.kind == VoiceCycle::Poll::kRetry) {
      a.sleep(std::chrono::milliseconds(2));
    } else if (p.kind == VoiceCycle::Poll::kSilentAt) {
      a.sleep(p.at - a.clock->now());
      cycle.run_silent_round();
    }
  }
  for (auto& s : streams) s->stop();
  // `streams` is declared before the rings, the sink and the render context and would be destroyed
  // after them. Clearing it here destroys the streams while the objects behind their callbacks'
  // raw pointers still exist.
  streams.clear();
}

}  // namespace

// A stereo output at 16000 Hz counts, as does a mono one at any rate. At 48000 Hz in stereo it
// takes a microphone whose name passes the Bluetooth check too. A rate of 0 proves nothing and is
// left out of the range.
bool bluetooth_hands_free(bool out_bluetooth, uint16_t channels, uint32_t rate, const std::string& mic_name) {
  return out_bluetooth &&
         (channels == 1 || (rate >= 1 && rate <= 24000) || (!mic_name.empty() && bluetooth_name_check(mic_name)));
}

struct VoiceAudioStarter {
  static std::unique_ptr<VoiceAudio> make() { return std::unique_ptr<VoiceAudio>(new VoiceAudio()); }
  static std::thread& thread(VoiceAudio& v) { return v.thread_; }
};

// Returns an error only when the thread cannot be created; device trouble still yields a
// VoiceAudio. `host` and `session` must not be null, as both are dereferenced unchecked.
Result<std::unique_ptr<VoiceAudio>, std::string> voice_audio_start(std::shared_ptr<platform::AudioHost> host,
                                                                   std::shared_ptr<VoiceSession> session,
                                                                   const std::string& mic_name,
                                                                   const std::string& output_name,
                                                                   VoiceAudioOptions options) {
  auto va = VoiceAudioStarter::make();
  va->stop = std::make_shared<std::atomic<bool>>(false);
  va->heartbeat = std::make_shared<AudioHeartbeat>();
  std::promise<DeviceReport> promise;
  auto future = promise.get_future();
  ThreadArgs args{host, session, mic_name, output_name, va->heartbeat, va->stop, std::move(promise),
                  options.clock ? options.clock : &SystemClock::instance(),
                  options.sleep ? options.sleep : platform::system_sleep(), options.talk_duck_db};
  try {
    VoiceAudioStarter::thread(*va) = std::thread(voice_audio_thread, std::move(args));
  } catch (const std::system_error& e) {
    return std::string(e.what());
  }

  // After a timeout the thread keeps running and the fields keep their defaults; a report that
  // arrives later is not read.
  if (future.wait_for(options.report_timeout) == std::future_status::ready) {
    DeviceReport r = future.get();
    if (r.error) {
      log_warn(kVoiceAudioLog, "voice audio: {}", *r.error);
      va->mic_missing = !mic_name.empty();
    } else {
      va->mic = r.mic;
      va->output = r.output;
      va->out_channels = r.out_channels;
      va->out_rate = r.out_rate;
      va->mic_missing = r.mic_missing;
      va->out_missing = r.out_missing;
    }
  }
  va->out_bluetooth = bluetooth_name_check(va->output);
  const bool mic_bluetooth = bluetooth_name_check(va->mic);
  va->bt_mono = bluetooth_hands_free(va->out_bluetooth, va->out_channels, va->out_rate, va->mic);
  log_info(kVoiceAudioLog, "audio output: {} ch, {} Hz, bluetooth {}, hands-free {}", va->out_channels, va->out_rate,
           va->out_bluetooth, va->bt_mono);
  session->log_event("audio_out", fmt::format("channels {} rate {} bluetooth {} handsfree {} mic_bluetooth {}",
                                              va->out_channels, va->out_rate, va->out_bluetooth, va->bt_mono,
                                              mic_bluetooth));
  return va;
}

// When thread creation failed there is nothing to join. Otherwise this blocks until the thread has
// left its loop and stopped its streams.
VoiceAudio::~VoiceAudio() {
  if (stop) stop->store(true, std::memory_order_release);
  if (thread_.joinable()) thread_.join();
}

}  // namespace hv::audio
