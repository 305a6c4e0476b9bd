// hv-dev-session: one member of a local try-out. Runs the desktop program's
// start-up (app_main) on the program's own ports (desktop/app) with only
// these replaced: the loopback network environment of hv-dev-service (its
// state folder gives the ports, the test CA and the session id), a headless
// shell, no key state and the null audio back end: a voice-like signal on
// --tone HZ as the microphone (the voice path keeps speech, not pure tones),
// the output kept and written to "<member>.wav" in the state folder. The
// credentials are the user's Secret Service (scripts/run gives each member a
// throwaway gnome-keyring on its own session bus). A scripted page then signs
// in, joins the session, waits for the other member, turns its microphone on
// (a member joins muted) and, with --hear HZ, waits until its output carries
// that voice rather than its own; each step is printed. With --automation the
// WebKitGTK back end runs instead of the scripted page, with WebKit
// automation allowed, for WebKitWebDriver. With --soak the member stays in
// the session until it is stopped (SIGTERM), joins again whenever its session
// stops, and every 50 ms prints one line: "@level", the monotonic clock in
// ms, the session's status, the end-to-end state and epoch ("-" and 0
// without), the number of members, the media path ("quic" or "ws") and, for each HZ of --listen HZ,HZ,...,
// "HZ=POWER", the power at HZ and four times HZ (the voice's partials) in
// the output's last 0.2 s. Only the output's last second and the
// newest payload of each event are kept, so that a run of hours stays small.
// --relay-port N dials the relay at N in place of the service's (a proxy in
// front of it). Nothing of this reaches the shipped program.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/file_io.h"
#include "base/json.h"
#include "base/random.h"
#include "desktop/app/program_ports.h"
#include "desktop/bridge/core/dispatcher.h"
#include "desktop/shell/app_main.h"
#include "platform/audio/null_audio_host.h"
#include "platform/audio/sleep.h"
#include "platform/audio/wav_file.h"
#include "platform/keys/fake_key_state.h"
#include "platform/webview/headless_shell.h"
#include "testing/service/service_test_net.h"
#include "testing/speech_signal.h"
#include "testing/tone_power.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kMic = "Tone In";
constexpr const char* kSpeakers = "WAV Out";
constexpr double kHeardPower = 1e-4;

struct Options {
  fs::path state;
  std::string member = "host";
  double tone_hz = 180.0;  // the voice's base
  double hear_hz = 0;      // the other member's; 0: this member listens for none
  // The WebKitGTK back end, driven by WebKitWebDriver, in place of the scripted page.
  bool automation = false;
  bool soak = false;
  std::vector<double> listen_hz;  // --soak: the other members' voices
  uint16_t relay_port = 0;        // 0: the one service.json names
};

// "180,250,320": the numbers of a comma-separated list; empty for any other text.
std::vector<double> hz_list(const std::string& text) {
  std::vector<double> out;
  size_t at = 0;
  while (at <= text.size()) {
    const size_t comma = std::min(text.find(',', at), text.size());
    char* end = nullptr;
    const std::string item = text.substr(at, comma - at);
    const double hz = std::strtod(item.c_str(), &end);
    if (item.empty() || end != item.c_str() + item.size() || !(hz > 0 && hz < 24000)) return {};
    out.push_back(hz);
    at = comma + 1;
  }
  return out;
}

using hv::testing::tone_power;

struct Page {
  std::shared_ptr<hv::platform::HeadlessShell> shell;
  std::shared_ptr<hv::platform::NullAudioHost> audio;
  Options options;
  std::string sid;
  bool encrypted = false;  // the service is end to end
  // Set once app_main has returned, whether or not its loop ever ran.
  std::atomic<bool> program_ended{false};

  void say(const std::string& what) const {
    std::printf("[%s] %s\n", options.member.c_str(), what.c_str());
    std::fflush(stdout);
  }

  // The answer breaks when the loop ends before the command ran.
  hv::platform::CommandReply call(const std::string& command, const nlohmann::json& args) {
    try {
      return shell->invoke("main", command, args.dump()).get();
    } catch (const std::future_error&) {
      return hv::Unexpected(std::string("the program ended"));
    }
  }

  // The newest "state" event's payload; null before the first.
  nlohmann::json last_state() const {
    nlohmann::json state;
    for (const auto& e : shell->events()) {
      if (e.event == "state") state = nlohmann::json::parse(e.payload_json, nullptr, false);
    }
    return state.is_object() ? state : nlohmann::json();
  }
  // The link's media path in the newest "state" event: "QUIC (UDP)" or "WebSocket (TCP)".
  std::string media_path() const {
    const nlohmann::json v = last_state();
    return v.is_object() && v.contains("quality") && v["quality"].is_object() ? v["quality"].value("path", "") : "";
  }
  // The number of members in the newest "state" event.
  size_t members_seen() const {
    const nlohmann::json v = last_state();
    return v.is_object() && v.contains("peers") && v["peers"].is_array() ? v["peers"].size() : 0;
  }

  // The left channel of the output's last 0.2 s.
  std::vector<float> heard() const {
    hv::platform::NullStream* out = audio->stream_of(kSpeakers);
    if (!out) return {};
    const std::vector<float> samples = out->recorded(9600);
    const size_t frames = samples.size() / 2, take = std::min<size_t>(frames, 9600);
    std::vector<float> left;
    for (size_t i = frames - take; i < frames; ++i) left.push_back(samples[2 * i]);
    return left;
  }
  // Whether the output carries the other member's voice, well above this one's.
  bool hears_other() const {
    const std::vector<float> left = heard();
    const double other = tone_power(left, options.hear_hz), own = tone_power(left, options.tone_hz);
    return left.size() == 9600 && other > kHeardPower && other > 20 * own;
  }

  // The script; 0 when it ran to its end.
  int run() {
    // app_main may return without ever starting the loop, which then never
    // reports its end: the wait stops once app_main has returned.
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (!shell->wait_ready(100ms)) {
      if (program_ended.load() || std::chrono::steady_clock::now() >= give_up) {
        say("the program did not start");
        return 1;
      }
    }
    say("started");
    const int code = steps();
    shell->request_close("main");
    return code;
  }

  int steps() {
    auto status = call("auth_status", nlohmann::json::object());
    if (!status.ok()) return stopped("auth_status", status.error());
    say("auth status: " + *status);
    auto started = call("signin_start", nlohmann::json::object());
    if (!started.ok()) return stopped("signin_start", started.error());
    say("sign-in started: " + *started);
    for (int i = 0;; ++i) {
      auto polled = call("signin_poll", nlohmann::json::object());
      if (!polled.ok()) return stopped("signin_poll", polled.error());
      auto v = nlohmann::json::parse(*polled, nullptr, false);
      if (v.is_object() && v.value("status", "") == "approved") break;
      if (i == 30) return failed("sign-in was not approved");
      hv::platform::thread_sleep(1s);
    }
    say("signed in");
    // The page registers the device's end-to-end key after a sign-in; an end-to-end session signs a ticket for it.
    if (encrypted) {
      auto device = call("e2e_device", nlohmann::json::object());
      if (!device.ok()) return stopped("e2e_device", device.error());
      say("device key: " + *device);
    }
    auto joined = call("join", {{"sid", sid}, {"title", "Local session"}});
    if (!joined.ok()) return stopped("join", joined.error());
    say("joined " + sid);
    for (int i = 0; members_seen() < 2; ++i) {
      if (i == 600) return failed("the other member never came");
      hv::platform::thread_sleep(100ms);
    }
    say("peers: 2 members");
    auto unmuted = call("set_muted", {{"muted", false}});
    if (!unmuted.ok()) return stopped("set_muted", unmuted.error());
    say("microphone on");
    if (options.soak) return soak();
    // The service names a QUIC media address: voice is checked once it takes that path.
    for (int i = 0; media_path() != "QUIC (UDP)"; ++i) {
      if (i == 200) return failed("the media path stayed " + media_path());
      hv::platform::thread_sleep(100ms);
    }
    say("media path: " + media_path() + ", " + last_state()["quality"].value("path_detail", std::string()));
    const fs::path heard = options.state / "guest-heard-host";
    if (options.hear_hz > 0) {
      for (int i = 0; !hears_other(); ++i) {
        if (i == 300) return failed("no voice from the host");
        hv::platform::thread_sleep(100ms);
      }
      say("voice: the host is heard");
      (void)hv::write_file_atomic(heard, "yes\n");
    } else {
      for (int i = 0; !fs::exists(heard); ++i) {
        if (i == 600) return failed("the guest never heard this member");
        hv::platform::thread_sleep(100ms);
      }
      say("voice: the guest hears this member");
    }
    return 0;
  }

  // Reports what this member hears until the program ends; a session that
  // stops (closed for good, removed) is joined again a second later.
  int soak() {
    std::printf("@pid %d\n", int(::getpid()));  // for the memory, threads and descriptors a soak reports
    auto next = std::chrono::steady_clock::now();
    // Since when the session reads "stopped"; the clock's zero while it does not
    // (an optional here trips GCC 12's uninitialised check at -Os).
    std::chrono::steady_clock::time_point stopped_since{};
    const std::chrono::steady_clock::time_point not_stopped{};
    std::string last_e2e;  // the state, refusal and warning last said
    while (!program_ended.load()) {
      next += 50ms;
      std::this_thread::sleep_until(next);
      const nlohmann::json state = last_state();
      const std::string status = state.is_object() ? state.value("status", "") : "";
      const nlohmann::json e2e = state.is_object() && state.contains("e2e") ? state["e2e"] : nlohmann::json();
      if (e2e.is_object()) {
        const std::string now_e2e = e2e.value("state", "") + " " + e2e.value("refusal", "") + " " + e2e.value("warning", "");
        if (now_e2e != last_e2e) say("e2e: " + now_e2e);
        last_e2e = now_e2e;
      }
      std::string line = "@level " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                        std::chrono::steady_clock::now().time_since_epoch())
                                                        .count());
      line += " " + (status.empty() ? std::string("-") : status);
      line += " " + (e2e.is_object() ? e2e.value("state", "-") : std::string("-"));
      line += " " + std::to_string(e2e.is_object() ? e2e.value("epoch", uint64_t(0)) : 0);
      line += " " + std::to_string(members_seen());
      line += media_path() == "QUIC (UDP)" ? " quic" : " ws";
      const std::vector<float> left = heard();
      for (double hz : options.listen_hz) {
        char item[64];
        // Both partials of the voice: the voice path keeps the upper one better than a low base.
        const double power = left.size() == 9600 ? tone_power(left, hz) + tone_power(left, 4 * hz) : 0.0;
        std::snprintf(item, sizeof(item), " %g=%.3g", hz, power);
        line += item;
      }
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
      const auto now = std::chrono::steady_clock::now();
      if (status != "stopped") {
        stopped_since = not_stopped;
      } else if (stopped_since == not_stopped) {
        stopped_since = now;
      } else if (now - stopped_since >= 1s) {
        say("session stopped (" + state.value("stop_reason", std::string()) + "); joining again");
        auto joined = call("join", {{"sid", sid}, {"title", "Local session"}});
        if (!joined.ok()) say("join failed: " + joined.error());
        auto unmuted = call("set_muted", {{"muted", false}});
        if (!unmuted.ok()) say("set_muted failed: " + unmuted.error());
        stopped_since = not_stopped;
        next = std::chrono::steady_clock::now();
      }
    }
    return 0;
  }

  int stopped(const std::string& command, const std::string& error) const {
    if (error == hv::bridge::not_found_text(command)) return failed("the command bridge does not answer `" + command + "`");
    return failed(command + " failed: " + error);
  }
  int failed(const std::string& why) const {
    say("FAILED: " + why);
    return 1;
  }
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--automation" || a == "--soak") {
      (a == "--soak" ? options.soak : options.automation) = true;
      continue;
    }
    if (i + 1 >= argc) break;
    if (a == "--state") options.state = argv[i + 1];
    if (a == "--member") options.member = argv[i + 1];
    if (a == "--tone") options.tone_hz = std::atof(argv[i + 1]);
    if (a == "--hear") options.hear_hz = std::atof(argv[i + 1]);
    if (a == "--listen") options.listen_hz = hz_list(argv[i + 1]);
    if (a == "--relay-port") options.relay_port = static_cast<uint16_t>(std::atoi(argv[i + 1]));
    ++i;
  }
  auto info_text = hv::read_file(options.state / "service.json", 4096);
  auto ca = hv::read_file(options.state / "ca.pem", 64 * 1024);
  auto info = nlohmann::json::parse(info_text.value_or(""), nullptr, false);
  if (!info_text || !ca || !info.is_object()) {
    std::fprintf(stderr,
                 "usage: hv-dev-session --state DIR --member NAME [--tone HZ] [--hear HZ] [--automation] "
                 "[--soak --listen HZ,HZ,...] [--relay-port N] (DIR from hv-dev-service --state)\n");
    return 2;
  }

  Page page;
  page.options = options;
  page.sid = info.value("sid", "");
  page.encrypted = info.contains("e2e_key");
  page.shell = std::make_shared<hv::platform::HeadlessShell>(
      hv::platform::HeadlessOptions{.close_main_on_signal = true, .last_event_only = true});
  page.audio = std::make_shared<hv::platform::NullAudioHost>(hv::platform::NullAudioHost::Pacing::kRealTime);
  hv::platform::NullDeviceSpec mic =
      hv::platform::null_device(kMic, hv::platform::AudioDirection::kInput, {48000, 1, hv::platform::SampleFormat::kF32});
  const double hz = options.tone_hz;
  mic.generator = [hz](uint64_t frame, uint16_t) { return hv::testing::speech_sample(frame, static_cast<float>(hz)); };
  page.audio->add_device(std::move(mic));
  hv::platform::NullDeviceSpec speakers =
      hv::platform::null_device(kSpeakers, hv::platform::AudioDirection::kOutput, {48000, 2, hv::platform::SampleFormat::kF32});
  speakers.record_frames = 48000;  // the last second: what is heard now, and a short WAV at the end
  page.audio->add_device(std::move(speakers));
  hv::platform::FakeKeys keys;

  // The program's own ports; only the loopback network, the null audio back
  // end, the key state and the shell (headless, or WebKitGTK open to WebKit
  // automation) differ.
  hv::shell::AppPorts bundle = hv::app::program_ports();
  bundle.audio = page.audio;
  bundle.keys = keys.source();
  const uint16_t relay_port = options.relay_port != 0 ? options.relay_port : info.value("relay_port", uint16_t(0));
  bundle.net = hv::testing::service_test_net(info.value("domain", "hv.test"), info.value("service_port", uint16_t(0)),
                                             relay_port, *ca, info.value("quic_port", uint16_t(0)));
  // An end-to-end service signs with its test key; the member trusts it as the build's keys are trusted.
  if (info.contains("e2e_key") && info["e2e_key"].is_string()) bundle.e2e_service_keys = info["e2e_key"].get<std::string>();

  if (options.automation) {
    // Only this test flavour lets WebKit automation drive the windows.
    bundle.load_shell = hv::app::program_shell_loader(/*webkit_automation=*/true);
    const int code = hv::shell::app_main({"hv-dev-session"}, std::move(bundle));
    std::fflush(nullptr);
    std::_Exit(code);
  }

  bundle.shell = page.shell;
  bundle.load_shell = {};
  int script_code = 1;
  std::thread script([&] { script_code = page.run(); });
  const int code = hv::shell::app_main({"hv-dev-session"}, std::move(bundle));
  page.program_ended.store(true);
  script.join();
  if (hv::platform::NullStream* out = page.audio->stream_of(kSpeakers)) {
    const fs::path wav = options.state / (options.member + ".wav");
    (void)hv::platform::wav_write(wav.string(), 48000, 2, out->recorded());
  }
  std::fflush(nullptr);
  std::_Exit(code != 0 ? code : script_code);
}
