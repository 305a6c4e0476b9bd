// The join handler's steps on its worker, from the call to the reply, on the
// null audio back end (a microphone and an output that report at once),
// beside what they wrap: session_start and voice_audio_start called
// directly with the same settings. The difference is how much longer a join
// holds one of the run time's two workers than the session and the voice
// engine need. Each round leaves the session again outside the measurement;
// the relay is never reached (the link dials in the background).
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "desktop/audio/voice_audio.h"
#include "desktop/commands/join.h"
#include "desktop/relay/relay.h"
#include "desktop/service/calls/api_client.h"
#include "desktop/service/session_handle.h"
#include "desktop/session/session.h"
#include "desktop/session/session_runtime.h"
#include "desktop/session/voice.h"
#include "desktop/shell/app.h"
#include "desktop/shell/encoder_factory.h"
#include "desktop/shell/quit.h"
#include "desktop/shell/task_pool.h"
#include "platform/audio/null_audio_host.h"
#include "platform/credentials/memory/memory_credential_store.h"
#include "platform/webview/headless_shell.h"

namespace hv::commands {
namespace {

constexpr const char* kDomain = "halvern.test";
constexpr const char* kSid = "abcdefghijklmnopqrstuv";

struct Setup {
  std::shared_ptr<platform::HeadlessShell> shell = std::make_shared<platform::HeadlessShell>();
  std::shared_ptr<platform::ShellApp> shell_app = *shell->build({}, {});
  std::shared_ptr<platform::NullAudioHost> audio =
      std::make_shared<platform::NullAudioHost>(platform::NullAudioHost::Pacing::kRealTime);
  std::shared_ptr<shell::App> app;
  Setup() {
    audio->add_device(platform::null_device("Mic", platform::AudioDirection::kInput,
                                            {48000, 1, platform::SampleFormat::kF32}));
    audio->add_device(platform::null_device("Out", platform::AudioDirection::kOutput,
                                            {48000, 2, platform::SampleFormat::kF32}));
    const relay::NetEnvironment net{kDomain};
    shell::AppParts parts;
    parts.api = *service::ApiClient::create(std::string("https://") + kDomain, net);
    parts.runtime.relay = std::make_unique<relay::RelayRuntime>(SystemClock::instance(), SystemRandom::instance(), net);
    parts.runtime.session = std::make_unique<session::ThreadedSessionRuntime>(SystemClock::instance());
    parts.runtime.tasks = std::make_unique<shell::TaskPool>(2, "hv-rt");
    parts.settings = shell::settings_default();
    parts.settings.cid = "bench-member-000000000000";
    parts.settings.mic = "Mic";
    parts.settings.output = "Out";
    parts.device_token = shell::DeviceTokenRecord{"device-token-1", "Bench", "bench"};
    parts.ports.audio = audio;
    parts.ports.credentials = std::make_shared<platform::MemoryCredentialStore>();
    app = std::make_shared<shell::App>(std::move(parts));
    app->set_handle(shell_app);
  }
};

Setup& setup() {
  static Setup* s = new Setup;  // never destroyed: session threads outlive main
  return *s;
}

void BM_JoinSteps(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    bridge::BodyResult r = join_session(s.app, kSid, std::string("Bench"));
    if (!r.ok()) state.SkipWithError(r.text().c_str());
    state.PauseTiming();
    std::shared_ptr<session::Session> joined = s.app->session.get();
    (void)shell::leave_current_session(*s.app);
    if (joined) (void)session::session_wait_finished(*joined, std::chrono::seconds(10));
    state.ResumeTiming();
  }
}

void BM_SessionStartAndVoiceAudio(benchmark::State& state) {
  Setup& s = setup();
  const shell::Settings settings = s.app->settings.get();
  for (auto _ : state) {
    auto handle = service::SessionHandle::create("device-token-1", kSid, s.app->api);
    session::JoinConfig config{.cid = settings.cid, .aec = settings.aec, .low_delay = settings.low_delay,
                               .daw_receive = true, .quality = static_cast<uint8_t>(settings.quality)};
    auto started = session::session_start(*s.app->runtime.session, *s.app->runtime.relay, config, handle,
                                          std::make_shared<video::NullInputInjector>(),
                                          shell::make_encoder_factory(settings.hw_encoder),
                                          [](const session::UiState&) {}, session::session_audio_new);
    if (!started) {
      state.SkipWithError(started.error().c_str());
      break;
    }
    std::optional<Result<std::unique_ptr<audio::VoiceAudio>, std::string>> voice(
        audio::voice_audio_start(s.audio, session::session_voice(*started), settings.mic, settings.output));
    benchmark::DoNotOptimize(voice);
    state.PauseTiming();
    voice.reset();
    session::session_stop(**started);
    (void)session::session_wait_finished(**started, std::chrono::seconds(10));
    state.ResumeTiming();
  }
}

BENCHMARK(BM_JoinSteps)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_SessionStartAndVoiceAudio)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace
}  // namespace hv::commands

BENCHMARK_MAIN();
